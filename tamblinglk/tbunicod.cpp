// tbunicod.cpp: the library's Unicode services: the UTF-8 encoder for console output and text
// files, the one UTF-8 decoder of keyboard input, text files and text resources, case
// conversion of character buffers, and canonical decomposition and composition, all from the
// Unicode 4.0 tables in tbunigen.h; and the columns a character takes on a terminal, from the
// current tables in tbwidthgen.h.

#include <stdlib.h>
#include <string.h>

#include "tamblinglk.h"
#include "tbunigen.h"
#include "tbwidthgen.h"

int gli_utf8_encodable(glui32 val) {
    return val <= 0x10FFFF && (val < 0xD800 || val > 0xDFFF);
}

int gli_putchar_utf8(glui32 val, FILE *fl) {
    // The results of the byte writes or'd together: negative once one of them was EOF.
    int result;
    if (!gli_utf8_encodable(val)) {
        result = putc('?', fl);
    } else if (val < 0x80) {
        result = putc(int(val), fl);
    } else if (val < 0x800) {
        result = putc(int(0xC0 | (val >> 6)), fl);
        result |= putc(int(0x80 | (val & 0x3F)), fl);
    } else if (val <= 0xFFFF) {
        result = putc(int(0xE0 | (val >> 12)), fl);
        result |= putc(int(0x80 | ((val >> 6) & 0x3F)), fl);
        result |= putc(int(0x80 | (val & 0x3F)), fl);
    } else {
        result = putc(int(0xF0 | (val >> 18)), fl);
        result |= putc(int(0x80 | ((val >> 12) & 0x3F)), fl);
        result |= putc(int(0x80 | ((val >> 6) & 0x3F)), fl);
        result |= putc(int(0x80 | (val & 0x3F)), fl);
    }
    return result < 0 ? EOF : 0;
}

// Whether ch lies in one of the count sorted ranges.
static bool inRanges(const glui32 (*ranges)[2], size_t count, glui32 ch) {
    size_t low = 0, high = count;
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (ch < ranges[mid][0]) high = mid;
        else if (ch > ranges[mid][1]) low = mid + 1;
        else return true;
    }
    return false;
}

int gli_char_width(glui32 ch) {
    if (ch < 0x300) return 1; // the tables begin at U+0300 (the soft hyphen shows)
    if (inRanges(unigen_width0_ranges, sizeof unigen_width0_ranges / sizeof *unigen_width0_ranges,
                 ch))
        return 0;
    if (inRanges(unigen_width2_ranges, sizeof unigen_width2_ranges / sizeof *unigen_width2_ranges,
                 ch))
        return 2;
    return 1;
}

// The well-formed sequences are those of the Unicode standard (its table of well-formed
// UTF-8 byte sequences): the lead byte fixes the number of continuation bytes and the range
// of the first of them, which shuts out overlong forms, surrogates and values above
// U+10FFFF; every later continuation byte lies in 80..BF.
glui32 gli_utf8_feed(gli_utf8_state_t *st, unsigned char byte, int *again) {
    *again = 0;
    if (st->needed == 0) {
        st->low = 0x80;
        st->high = 0xBF;
        if (byte < 0x80) return byte;
        if (byte >= 0xC2 && byte <= 0xDF) {
            st->needed = 1;
            st->value = byte & 0x1F;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            st->needed = 2;
            st->value = byte & 0x0F;
            if (byte == 0xE0) st->low = 0xA0;
            if (byte == 0xED) st->high = 0x9F;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            st->needed = 3;
            st->value = byte & 0x07;
            if (byte == 0xF0) st->low = 0x90;
            if (byte == 0xF4) st->high = 0x8F;
        } else {
            return GLI_UTF8_REPLACEMENT; // a continuation byte, C0, C1 or F5..FF as a lead
        }
        return GLI_UTF8_MORE;
    }
    if (byte < st->low || byte > st->high) {
        // The sequence so far is the maximal ill-formed part; this byte may begin the next.
        st->needed = 0;
        *again = 1;
        return GLI_UTF8_REPLACEMENT;
    }
    st->value = (st->value << 6) | (byte & 0x3F);
    st->low = 0x80;
    st->high = 0xBF;
    return --st->needed == 0 ? st->value : GLI_UTF8_MORE;
}

glui32 gli_utf8_end(gli_utf8_state_t *st) {
    if (st->needed == 0) return GLI_UTF8_MORE;
    st->needed = 0;
    return GLI_UTF8_REPLACEMENT;
}

glui32 gli_parse_utf8(const unsigned char *buf, glui32 buflen, glui32 *out, glui32 outlen) {
    gli_utf8_state_t st = {};
    glui32 pos = 0, count = 0;
    while (count < outlen && pos < buflen) {
        int again;
        const glui32 ch = gli_utf8_feed(&st, buf[pos], &again);
        if (!again) pos++;
        if (ch != GLI_UTF8_MORE) out[count++] = ch;
    }
    if (count < outlen) {
        const glui32 ch = gli_utf8_end(&st);
        if (ch != GLI_UTF8_MORE) out[count++] = ch;
    }
    return count;
}

glui32 gli_buffer_change_case(glui32 *buf, glui32 len, glui32 numchars, int destcase, int cond,
                              int changerest) {
    // The case wanted for the first character and for the rest, as the special-case table
    // (which has all three cases) is asked for it.
    int specialCaseFirst = destcase, specialCaseRest = destcase;
    if (cond == COND_LINESTART) specialCaseRest = changerest ? CASE_LOWER : CASE_IDENT;
    // The case blocks have no title half: a character whose title case differs from its upper
    // case is a special case, so upper case stands in for title case there.
    int blockFirst = specialCaseFirst == CASE_TITLE ? CASE_UPPER : specialCaseFirst;
    int blockRest = specialCaseRest == CASE_TITLE ? CASE_UPPER : specialCaseRest;

    // Until some character expands, the output never overtakes the input, so it goes straight
    // into buf; from the first expansion on it goes into outbuf.
    glui32 *outbuf = nullptr;
    glui32 count = 0;
    auto put = [&](glui32 ch) {
        if (count < len) (outbuf ? outbuf : buf)[count] = ch;
        count++;
    };

    for (glui32 ix = 0; ix < numchars; ix++) {
        glui32 ch = buf[ix];
        int blockTarget = ix == 0 ? blockFirst : blockRest;
        int specialCaseTarget = ix == 0 ? specialCaseFirst : specialCaseRest;
        glui32 res = ch;
        if (blockTarget != CASE_IDENT) {
            const gli_case_block_t *block = unigen_case_block(ch);
            if (block) res = blockTarget == CASE_UPPER ? block->upper : block->lower;
        }
        if (res != 0xFFFFFFFF || ch == 0xFFFFFFFF) {
            put(res);
            continue;
        }
        const gli_case_special_t *special = unigen_special(ch);
        if (!special) {
            gli_strict_warning("inconsistency in tbunigen");
            continue;
        }
        glui32 index = specialCaseTarget == CASE_UPPER   ? special->upper
                       : specialCaseTarget == CASE_LOWER ? special->lower
                                                         : special->title;
        const glui32 *result = &unigen_special_array[index];
        glui32 resultlen = result[0];
        if (resultlen == 1) {
            put(result[1]);
            continue;
        }
        if (!outbuf) {
            outbuf = static_cast<glui32 *>(malloc((size_t(len) + 1) * sizeof(glui32)));
            if (!outbuf) return 0;
            memcpy(outbuf, buf, size_t(count < len ? count : len) * sizeof(glui32));
        }
        for (glui32 jx = 0; jx < resultlen; jx++) put(result[1 + jx]);
    }

    if (outbuf) {
        memcpy(buf, outbuf, size_t(count < len ? count : len) * sizeof(glui32));
        free(outbuf);
    }
    return count;
}

glui32 *gli_buffer_canon_decompose_uni(glui32 *buf, glui32 *numcharsref) {
    size_t numchars = *numcharsref;
    size_t destsize = 2 * (numchars + 8), destlen = 0;
    glui32 *dest = static_cast<glui32 *>(malloc(destsize * sizeof(glui32)));
    if (!dest) return nullptr;
    auto grow = [&](size_t newsize) {
        glui32 *bigger = static_cast<glui32 *>(realloc(dest, newsize * sizeof(glui32)));
        if (!bigger) {
            free(dest);
            dest = nullptr;
            return false;
        }
        dest = bigger;
        destsize = newsize;
        return true;
    };

    bool anyMarks = false;
    for (size_t ix = 0; ix < numchars; ix++) {
        glui32 ch = buf[ix];
        glui32 count, pos;
        unigen_decomp(ch, &count, &pos);
        if (count == 0) {
            if (combining_class(ch)) anyMarks = true;
            if (destlen >= destsize && !grow(destsize * 2)) return nullptr;
            dest[destlen++] = ch;
        } else {
            anyMarks = true;
            if (destlen + count >= destsize && !grow(destsize * 2 + count)) return nullptr;
            memcpy(dest + destlen, &unigen_decomp_data[pos], size_t(count) * sizeof(glui32));
            destlen += count;
        }
    }

    // Canonical order: each run of consecutive combining marks sorted by class, stably, so that
    // marks of equal class keep their order.
    if (anyMarks) {
        size_t ix = 0;
        while (ix < destlen) {
            if (!combining_class(dest[ix])) {
                ix++;
                continue;
            }
            size_t end = ix;
            while (end < destlen && combining_class(dest[end])) end++;
            for (bool swapped = end - ix > 1; swapped;) {
                swapped = false;
                for (size_t jx = ix; jx + 1 < end; jx++) {
                    if (combining_class(dest[jx]) > combining_class(dest[jx + 1])) {
                        glui32 tmp = dest[jx];
                        dest[jx] = dest[jx + 1];
                        dest[jx + 1] = tmp;
                        swapped = true;
                    }
                }
            }
            ix = end;
        }
    }

    *numcharsref = glui32(destlen);
    return dest;
}

glui32 gli_buffer_canon_compose_uni(glui32 *buf, glui32 len) {
    if (len == 0) return 0;
    // The output never overtakes the input. The current starter stays out of buf until it is
    // replaced, since characters may still compose onto it.
    glui32 starter = buf[0], starterpos = 0, outlen = 1;
    // A leading combining mark is given a class above every real one, so nothing composes
    // onto it.
    glui32 lastclass = combining_class(starter) ? 999 : 0;
    for (glui32 ix = 1; ix < len; ix++) {
        glui32 ch = buf[ix];
        glui32 cls = combining_class(ch);
        glui32 composed = check_composition(starter, ch);
        if (composed && (lastclass == 0 || lastclass < cls)) {
            starter = composed;
            continue;
        }
        if (cls == 0) {
            buf[starterpos] = starter;
            starterpos = outlen;
            starter = ch;
        }
        buf[outlen++] = ch;
        lastclass = cls;
    }
    buf[starterpos] = starter;
    return outlen;
}

// A caller's numchars beyond len would read past the end of its buffer: the buffer holds
// len characters, so no more than that are taken as input.
static glui32 inputLength(glui32 len, glui32 numchars) { return numchars < len ? numchars : len; }

glui32 glk_buffer_to_lower_case_uni(glui32 *buf, glui32 len, glui32 numchars) {
    return gli_buffer_change_case(buf, len, inputLength(len, numchars), CASE_LOWER, COND_ALL, 1);
}

glui32 glk_buffer_to_upper_case_uni(glui32 *buf, glui32 len, glui32 numchars) {
    return gli_buffer_change_case(buf, len, inputLength(len, numchars), CASE_UPPER, COND_ALL, 1);
}

glui32 glk_buffer_to_title_case_uni(glui32 *buf, glui32 len, glui32 numchars, glui32 lowerrest) {
    return gli_buffer_change_case(buf, len, inputLength(len, numchars), CASE_TITLE,
                                  COND_LINESTART, lowerrest != 0);
}

glui32 glk_buffer_canon_decompose_uni(glui32 *buf, glui32 len, glui32 numchars) {
    glui32 destlen = inputLength(len, numchars);
    glui32 *dest = gli_buffer_canon_decompose_uni(buf, &destlen);
    if (!dest) return 0;
    memcpy(buf, dest, size_t(destlen < len ? destlen : len) * sizeof(glui32));
    free(dest);
    return destlen;
}

glui32 glk_buffer_canon_normalize_uni(glui32 *buf, glui32 len, glui32 numchars) {
    glui32 destlen = inputLength(len, numchars);
    glui32 *dest = gli_buffer_canon_decompose_uni(buf, &destlen);
    if (!dest) return 0;
    destlen = gli_buffer_canon_compose_uni(dest, destlen);
    memcpy(buf, dest, size_t(destlen < len ? destlen : len) * sizeof(glui32));
    free(dest);
    return destlen;
}
