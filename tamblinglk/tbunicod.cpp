// tbunicod.cpp: the library's Unicode services: the UTF-8 encoder for console output and the
// UTF-8 parser for keyboard input.

#include "tamblinglk.h"

void gli_putchar_utf8(glui32 val, FILE *fl) {
    if (val < 0x80) {
        putc(int(val), fl);
    } else if (val < 0x800) {
        putc(int(0xC0 | (val >> 6)), fl);
        putc(int(0x80 | (val & 0x3F)), fl);
    } else if (val <= 0xFFFF) {
        putc(int(0xE0 | (val >> 12)), fl);
        putc(int(0x80 | ((val >> 6) & 0x3F)), fl);
        putc(int(0x80 | (val & 0x3F)), fl);
    } else if (val <= 0x1FFFFF) {
        putc(int(0xF0 | (val >> 18)), fl);
        putc(int(0x80 | ((val >> 12) & 0x3F)), fl);
        putc(int(0x80 | ((val >> 6) & 0x3F)), fl);
        putc(int(0x80 | (val & 0x3F)), fl);
    } else {
        putc('?', fl);
    }
}

static bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

glui32 gli_parse_utf8(const unsigned char *buf, glui32 buflen, glui32 *out, glui32 outlen) {
    glui32 pos = 0, count = 0;
    while (count < outlen && pos < buflen) {
        glui32 lead = buf[pos];
        if (lead < 0x80) {
            out[count++] = lead;
            pos++;
        } else if ((lead & 0xE0) == 0xC0) {
            if (buflen - pos < 2) {
                gli_strict_warning("incomplete two-byte character");
                break;
            }
            if (!isContinuation(buf[pos + 1])) {
                gli_strict_warning("malformed two-byte character");
                break;
            }
            out[count++] = ((lead & 0x1F) << 6) | (buf[pos + 1] & 0x3F);
            pos += 2;
        } else if ((lead & 0xF0) == 0xE0) {
            if (buflen - pos < 3) {
                gli_strict_warning("incomplete three-byte character");
                break;
            }
            if (!isContinuation(buf[pos + 1]) || !isContinuation(buf[pos + 2])) {
                gli_strict_warning("malformed three-byte character");
                break;
            }
            out[count++] = ((lead & 0x0F) << 12) | ((buf[pos + 1] & 0x3F) << 6) |
                           (buf[pos + 2] & 0x3F);
            pos += 3;
        } else if ((lead & 0xF8) == 0xF0) {
            if (buflen - pos < 4) {
                gli_strict_warning("incomplete four-byte character");
                break;
            }
            if (!isContinuation(buf[pos + 1]) || !isContinuation(buf[pos + 2]) ||
                !isContinuation(buf[pos + 3])) {
                gli_strict_warning("malformed four-byte character");
                break;
            }
            out[count++] = ((lead & 0x07) << 18) | ((buf[pos + 1] & 0x3F) << 12) |
                           ((buf[pos + 2] & 0x3F) << 6) | (buf[pos + 3] & 0x3F);
            pos += 4;
        } else if (lead >= 0xF8) {
            gli_strict_warning("malformed four-byte character");
            break;
        } else {
            // A stray continuation byte: report it and go on with the next byte.
            gli_strict_warning("malformed character");
            pos++;
        }
    }
    return count;
}
