// codedump.h: readers of compiled code built on the one label table: a walker that splits
// code into labels with their operand words, a block and cache dumper, and a label histogram.

#ifndef ZORV_TEST_CODEDUMP_H
#define ZORV_TEST_CODEDUMP_H

#include <string>
#include <vector>

#include "compiler.h"

// One label of compiled code as text: its name and its operands in decimal, separated by
// single spaces ("L1_const_L2_local 5 2"), read alike from the packed and the wide form; a _by
// displacement is signed ("jz_by -7"). A word that is not a label word is "?N".
std::vector<std::string> decodeCode(const glui32 *code, const glui32 *end);

// The first operand of the label whose word is at code, in either form.
glui32 firstOperand(const glui32 *code);

// The code words of a block (between the header and the entry records).
const glui32 *blockCode(const BlockHeader *h);
const glui32 *blockCodeEnd(const BlockHeader *h);
// The labels of a block's code.
std::vector<std::string> decodeBlock(const BlockHeader *h);

// A block as text: header fields, one line per label with its word offset (a wide one marked
// "(wide)"), the entry records.
std::string dumpBlock(const BlockHeader *h);
// Every block in the cache, in address order.
std::vector<const BlockHeader *> cacheBlocks();
std::string dumpCache();

// How often each label occurs in the code of every block of the cache, indexed by label.
std::vector<unsigned> labelHistogram();
// The non-zero counts as "name count" lines, most frequent first.
std::string formatHistogram(const std::vector<unsigned> &counts);

// A game image loaded into the memory map with a fresh code cache, both torn down (and the
// compiler switches restored, the growth limit too) when it goes out of scope.
class CompilerSession {
public:
    explicit CompilerSession(std::vector<unsigned char> image, glui32 cacheSize = 0x40000);
    ~CompilerSession();
    CompilerSession(const CompilerSession &) = delete;
    CompilerSession &operator=(const CompilerSession &) = delete;

private:
    std::vector<unsigned char> image_; // gRom points into it
};

#endif
