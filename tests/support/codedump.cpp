// codedump.cpp: the compiled-code walker, block dumper and label histogram, all driven by
// gLabelNames and kLabelOperandWords so that they follow the label list.

#include "codedump.h"

#include <algorithm>
#include <cstdio>

#include "memory.h"

// Turns the compiled code in the cache into text and counts how often each label occurs. The
// walkers share one step: read a label word, then skip or print the operand words that belong to
// it. Whole-cache functions first collect the block headers, then walk each block between its
// header and its entry table. CompilerSession sets up the global memory and compiler state that
// these functions read.
static bool isDisplacement(glui32 label) {
    return label >= label_jump_by && label <= label_jfne_by;
}

// A word that is no label is printed with a question mark and skipped alone, so decoding resumes
// at the next word.
std::vector<std::string> decodeCode(const glui32 *code, const glui32 *end) {
    std::vector<std::string> out;
    while (code < end) {
        const glui32 word = *code++;
        if (!isLabelWord(word)) {
            out.push_back("?" + std::to_string(word));
            continue;
        }
        const Label label = labelOfWord(word);
        std::string text = gLabelNames[label];
        for (int i = 0; i < kLabelOperandWords[label]; i++) {
            // A label with two operands takes two words when narrow, the first operand sharing the
            // label's word, and three when wide.
            const bool packed = i == 0 && !isWideWord(word); // the first operand in the word
            if (!packed && code == end) break;
            const glui32 w = packed ? inlineOperand(word) : *code++;
            text += " ";
            // Displacements can be negative: 4294967292 is printed as -4.
            text += isDisplacement(label) ? std::to_string(int32_t(w)) : std::to_string(w);
        }
        out.push_back(text);
    }
    return out;
}

// The word at code must be a label that has an operand.
glui32 firstOperand(const glui32 *code) { return isWideWord(*code) ? code[1] : inlineOperand(*code); }

const glui32 *blockCode(const BlockHeader *h) {
    return reinterpret_cast<const glui32 *>(h) + kBlockHeaderWords;
}
// compiledSize counts the whole block in words, header and entry table included, so taking off the
// table at the tail leaves the end of the code.
const glui32 *blockCodeEnd(const BlockHeader *h) {
    return reinterpret_cast<const glui32 *>(h) + h->compiledSize -
           kEntryPointWords * h->numEntryPoints;
}
std::vector<std::string> decodeBlock(const BlockHeader *h) {
    return decodeCode(blockCode(h), blockCodeEnd(h));
}

std::string dumpBlock(const BlockHeader *h) {
    char line[160];
    snprintf(line, sizeof line, "block: %u entries, %u words, %u Glulx bytes, run %u\n",
             unsigned(h->numEntryPoints), unsigned(h->compiledSize), unsigned(h->glulxSize),
             unsigned(h->runCounter));
    std::string out = line;
    const glui32 *base = reinterpret_cast<const glui32 *>(h);
    const glui32 *p = blockCode(h), *end = blockCodeEnd(h);
    while (p < end) {
        const int words = isLabelWord(*p) ? 1 + wordsAfterLabel(*p) : 1;
        snprintf(line, sizeof line, "  %5d  ", int(p - base));
        out += line;
        // The slice holds one instruction, and at least one word since p < end, so element 0
        // exists. The clamp keeps an instruction that claims too many operands from reading into
        // the entry table.
        out += decodeCode(p, std::min(p + words, end))[0];
        out += isLabelWord(*p) && isWideWord(*p) ? " (wide)\n" : "\n";
        p += words;
    }
    const EntryPoint *e = reinterpret_cast<const EntryPoint *>(end);
    for (int i = 0; i < h->numEntryPoints; i++) {
        snprintf(line, sizeof line, "  entry 0x%x: code %d, header %d\n", unsigned(e[i].address),
                 int(e[i].codeOffset), int(e[i].headerOffset));
        out += line;
    }
    return out;
}

// The pointers lead into the cache itself, not to copies, so they hold only as long as its blocks
// stay in place.
std::vector<const BlockHeader *> cacheBlocks() {
    std::vector<const BlockHeader *> blocks;
    CacheLayout c = cacheLayout();
    for (const glui32 *p = c.codeStart; p < c.codeTop;) {
        const BlockHeader *h = reinterpret_cast<const BlockHeader *>(p);
        blocks.push_back(h);
        if (h->compiledSize == 0) break; // a broken cache; stop rather than loop
        p += h->compiledSize;
    }
    return blocks;
}

std::string dumpCache() {
    std::string out;
    for (const BlockHeader *h : cacheBlocks()) out += dumpBlock(h);
    return out;
}

std::vector<unsigned> labelHistogram() {
    std::vector<unsigned> counts(kNumLabels, 0);
    for (const BlockHeader *h : cacheBlocks()) {
        const glui32 *p = blockCode(h), *end = blockCodeEnd(h);
        while (p < end) {
            const glui32 word = *p++;
            if (!isLabelWord(word)) continue;
            counts[labelOfWord(word)]++;
            p += wordsAfterLabel(word);
        }
    }
    return counts;
}

std::string formatHistogram(const std::vector<unsigned> &counts) {
    std::vector<int> order;
    for (int i = 0; i < int(counts.size()); i++)
        if (counts[i] != 0) order.push_back(i);
    // Stability keeps equal counts in label order: counts 2, 0, 5, 2 list labels 2, 0, 3.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return counts[a] > counts[b]; });
    std::string out;
    for (int i : order) out += std::string(gLabelNames[i]) + " " + std::to_string(counts[i]) + "\n";
    return out;
}

CompilerSession::CompilerSession(std::vector<unsigned char> image, glui32 cacheSize)
    : image_(std::move(image)) {
    // Memory is set up from image_, not from the parameter, which has been moved from.
    initMemory(image_.data(), glui32(image_.size()));
    initCompiler(cacheSize);
    gPeephole = 1;
    gDebug = 0;
}

CompilerSession::~CompilerSession() {
    // Shuts down in the reverse order of the constructor; image_ is still alive here, as members
    // are destroyed after this body.
    shutdownCompiler();
    shutdownMemory();
    gPeephole = 1;
    gDebug = 0;
    // The constructor does not set these two, so values chosen before a session apply to it and
    // are reset here for the next.
    gCacheRAM = 0;
    gCacheGrowthLimit = kGrowWithTheGame;
}
