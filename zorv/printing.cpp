// printing.cpp: the output side of the interpreter loop: decimal numbers, byte, Unicode and
// compressed strings (decoded through the game's string-decoding table), strings and
// functions embedded in compressed strings, and their resume stubs (DestType 10 to 14).

#include "printing.h"

#include "fatal.h"
#include "memory.h"
#include "vmstack.h"

namespace {

// The string being printed: the kind of string and the address of its next character (for a
// compressed string, of its current byte, with the bit number beside it).
enum class Kind { bytes, unicode, compressed };

// Decoding-table node types.
enum NodeType : glui32 {
    kNodeBranch = 0,
    kNodeEnd = 1,
    kNodeChar = 2,
    kNodeCString = 3,
    kNodeUniChar = 4,
    kNodeUniString = 5,
    kNodeObject = 8,
    kNodeIndirect = 9,
    kNodeObjectArgs = 10,
    kNodeIndirectArgs = 11,
};

void pushStub(PrintContext &c, glui32 destType, glui32 destAddr, glui32 resume) {
    if (c.stackEnd - c.sp < 4) [[unlikely]]
        fatalError(kErrStackOverflow);
    c.sp[0] = destType;
    c.sp[1] = destAddr;
    c.sp[2] = resume;
    c.sp[3] = c.framePtr;
    c.sp += 4;
}

// Hands the character to the filter function; its resume stub is already pushed.
PrintOutcome callFilter(PrintContext &c, glui32 ch) {
    c.args[0] = ch;
    c.function = c.ioRock;
    c.argCount = 1;
    return kPrintCall;
}

// One character of a compressed string under the null or Glk system (filter calls are made
// by the caller, which must push a stub first).
void emitChar(const PrintContext &c, glui32 ch, bool unicode) {
    if (c.ioSystem != kIoGlk) return;
    if (unicode) glk_put_char_uni(ch);
    else glk_put_char((unsigned char)ch);
}

// Prints from the given string until everything started here has ended (kPrintEnded) or a
// game function must run (kPrintCall). Strings nested in a compressed string push a type-10
// stub; when this run reaches the end of a string whose type-10 stub it pushed itself, it pops
// that stub and continues the outer string, exactly as the return sequence would.
PrintOutcome printFrom(PrintContext &c, Kind kind, glui32 address, glui32 bit) {
    glui32 nested = 0; // type-10 stubs pushed by this run and still on the stack
    for (;;) {
        switch (kind) {
        case Kind::bytes: {
            glui32 ch = memRead8(address);
            if (ch == 0 || c.ioSystem == kIoNull) break;
            if (c.ioSystem == kIoFilter) {
                pushStub(c, kDestByteString, 0, address + 1);
                return callFilter(c, ch);
            }
            do {
                glk_put_char((unsigned char)ch);
                address++;
                ch = memRead8(address);
            } while (ch != 0);
            break;
        }
        case Kind::unicode: {
            glui32 ch = memRead32(address);
            if (ch == 0 || c.ioSystem == kIoNull) break;
            if (c.ioSystem == kIoFilter) {
                pushStub(c, kDestUniString, 0, address + 4);
                return callFilter(c, ch);
            }
            do {
                glk_put_char_uni(ch);
                address += 4;
                ch = memRead32(address);
            } while (ch != 0);
            break;
        }
        case Kind::compressed: {
            // One decoded node per turn. The root is read afresh each time: a filter or
            // embedded function may have changed the table.
            for (;;) {
                glui32 node = memRead32(c.stringTable + 8);
                glui32 type = memRead8(node);
                // A leaf at the root consumes no bits and would print for ever; a filter
                // function may change the table, so only the other systems are stopped.
                if ((type == kNodeChar || type == kNodeCString) && c.ioSystem != kIoFilter)
                    [[unlikely]]
                    fatalError(kErrStringTableLoop);
                if (type == kNodeBranch) {
                    glui32 byte = memRead8(address);
                    do {
                        glui32 b = (byte >> bit) & 1;
                        if (++bit == 8) {
                            bit = 0;
                            address++;
                            byte = memRead8(address);
                        }
                        node = memRead32(node + 1 + 4 * b);
                        type = memRead8(node);
                    } while (type == kNodeBranch);
                }
                if (type == kNodeEnd) break;
                if (type == kNodeChar || type == kNodeUniChar) {
                    bool unicode = type == kNodeUniChar;
                    glui32 ch = unicode ? memRead32(node + 1) : memRead8(node + 1);
                    if (c.ioSystem == kIoFilter) {
                        pushStub(c, kDestString, bit, address);
                        return callFilter(c, ch);
                    }
                    emitChar(c, ch, unicode);
                    continue;
                }
                if (type == kNodeCString || type == kNodeUniString) {
                    pushStub(c, kDestString, bit, address);
                    nested++;
                    kind = type == kNodeCString ? Kind::bytes : Kind::unicode;
                    address = node + 1;
                    goto nextString;
                }
                if (type < kNodeObject || type > kNodeIndirectArgs) [[unlikely]]
                    fatalError(kErrStringNodeType);

                // An embedded object, found directly or through a word holding its address,
                // with arguments for the argument-carrying types.
                glui32 object = memRead32(node + 1);
                if (type == kNodeIndirect || type == kNodeIndirectArgs) object = memRead32(object);
                glui32 count = 0;
                if (type == kNodeObjectArgs || type == kNodeIndirectArgs) {
                    count = memRead32(node + 5);
                    // No call can take more arguments than the stack holds words.
                    if (count > c.argCapacity) [[unlikely]]
                        fatalError(kErrStackOverflow);
                    for (glui32 i = 0; i < count; i++)
                        c.args[count - 1 - i] = memRead32(node + 9 + 4 * i);
                }
                pushStub(c, kDestString, bit, address);
                switch (memRead8(object)) {
                case 0xC0:
                case 0xC1:
                    c.function = object;
                    c.argCount = count;
                    return kPrintCall;
                case 0xE0:
                    kind = Kind::bytes;
                    address = object + 1;
                    break;
                case 0xE1:
                    address = object + 1; // the same table, from bit 0
                    bit = 0;
                    break;
                case 0xE2:
                    kind = Kind::unicode;
                    address = object + 4;
                    break;
                default:
                    fatalError(kErrStringEmbeddedType);
                }
                nested++;
                goto nextString;
            }
            break;
        }
        }
        // The current string has ended: back to the compressed string it is nested in, or
        // to the loop when that string's stub lies beneath this run's.
        if (nested == 0) return kPrintEnded;
        nested--;
        c.sp -= 4;
        kind = Kind::compressed;
        bit = c.sp[1];
        address = c.sp[2];
    nextString:;
    }
}

} // namespace

PrintOutcome printNumber(PrintContext &c, glui32 value) {
    if (c.ioSystem == kIoNull) return kPrintEnded;
    return resumePrinting(c, kDestNumber, 0, value);
}

PrintOutcome printString(PrintContext &c, glui32 address) {
    switch (memRead8(address)) {
    case 0xE0: return printFrom(c, Kind::bytes, address + 1, 0);
    case 0xE1: return printFrom(c, Kind::compressed, address + 1, 0);
    case 0xE2: return printFrom(c, Kind::unicode, address + 4, 0);
    default: fatalError(kErrNotAString);
    }
}

PrintOutcome resumePrinting(PrintContext &c, glui32 destType, glui32 destAddr, glui32 resume) {
    switch (destType) {
    case kDestString:
        // The bit number of a stub from a restored stack is not trusted.
        if (destAddr > 7) [[unlikely]]
            fatalError(kErrBadCallStub);
        return printFrom(c, Kind::compressed, resume, destAddr);
    case kDestByteString: return printFrom(c, Kind::bytes, resume, 0);
    case kDestUniString: return printFrom(c, Kind::unicode, resume, 0);
    case kDestNumber: break;
    default: fatalError(kErrBadCallStub);
    }

    // A number: its figures least significant first, then the sign; destAddr of them have
    // been printed, most significant first. The magnitude of -2147483648 is 2147483648.
    glui32 magnitude = glsi32(resume) < 0 ? 0u - resume : resume;
    char figures[11];
    glui32 length = 0;
    do {
        figures[length++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (glsi32(resume) < 0) figures[length++] = '-';
    if (destAddr >= length) return kPrintEnded;
    if (c.ioSystem == kIoGlk) {
        for (glui32 i = length - destAddr; i-- > 0;) glk_put_char((unsigned char)figures[i]);
    } else if (c.ioSystem == kIoFilter) {
        pushStub(c, kDestNumber, destAddr + 1, resume);
        return callFilter(c, glui32((unsigned char)figures[length - 1 - destAddr]));
    }
    return kPrintEnded;
}
