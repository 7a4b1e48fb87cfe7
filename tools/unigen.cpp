// unigen.cpp: builds the console library's Unicode tables (tamblinglk/tbunigen.h) from the
// Unicode Character Database: case blocks and special cases, canonical combining classes,
// full canonical decompositions and the pair-composition function.
// Usage: unigen UNICODE-DIR [OUTPUT]; writes to standard output when OUTPUT is absent.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Chars = std::vector<uint32_t>;

constexpr const char *kUnicodeVersion = "4.0.0";

// A block gets a 256-entry table for decompositions or combining classes once it holds this
// many code points with one; sparser blocks are served by a switch on the code point.
constexpr int kDenseBlock = 20;

constexpr uint32_t kSpecialMark = 0xFFFFFFFF;

// What UnicodeData.txt says about one code point; absent code points have none of it.
struct CharData {
    int combiningClass = 0;
    Chars canonical; // one-level canonical decomposition mapping, empty when none
    uint32_t upper = 0, lower = 0, title = 0; // simple mappings, 0 when none
};

struct SpecialCase {
    Chars upper, lower, title;
};

// sData and sSpecial are the parsed database; sOut collects the generated file.
std::map<uint32_t, CharData> sData;
std::map<uint32_t, SpecialCase> sSpecial;
std::ostringstream sOut;

[[noreturn]] void die(const std::string &msg) {
    fprintf(stderr, "unigen: %s\n", msg.c_str());
    exit(1);
}

std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::vector<std::string> splitFields(const std::string &line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ';')) fields.push_back(trim(field));
    if (!line.empty() && line.back() == ';') fields.push_back("");
    return fields;
}

uint32_t parseHex(const std::string &s, const std::string &where) {
    if (s.empty() || s.size() > 8 || s.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
        die("bad code point \"" + s + "\" in " + where);
    return uint32_t(strtoul(s.c_str(), nullptr, 16));
}

Chars parseChars(const std::string &s, const std::string &where) {
    Chars out;
    std::istringstream in(s);
    std::string word;
    while (in >> word) out.push_back(parseHex(word, where));
    return out;
}

// Calls fn(fields, where) for each line of the data file at path that is not blank, after
// dropping what follows a '#' in files that have comments; where names the file and line.
template <typename Fn> void forEachRecord(const std::string &path, bool hasComments, Fn fn) {
    std::ifstream in(path);
    if (!in) die("cannot read " + path);
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        lineno++;
        if (hasComments) {
            size_t hash = line.find('#');
            if (hash != std::string::npos) line.erase(hash);
        }
        if (trim(line).empty()) continue;
        fn(splitFields(line), path + ":" + std::to_string(lineno));
    }
}

void readUnicodeData(const std::string &path) {
    forEachRecord(path, false, [](const std::vector<std::string> &f, const std::string &where) {
        if (f.size() != 15) die("expected 15 fields in " + where);
        uint32_t cp = parseHex(f[0], where);
        CharData d;
        d.combiningClass = atoi(f[3].c_str());
        // Compatibility mappings carry a <tag>; only canonical ones are kept.
        if (!f[5].empty() && f[5][0] != '<') {
            d.canonical = parseChars(f[5], where);
            if (d.canonical.empty() || d.canonical.size() > 2) die("odd decomposition in " + where);
        }
        if (!f[12].empty()) d.upper = parseHex(f[12], where);
        if (!f[13].empty()) d.lower = parseHex(f[13], where);
        if (!f[14].empty()) d.title = parseHex(f[14], where);
        sData[cp] = d;
    });
}

// Only the unconditional entries: a fifth field holds a language or context condition.
void readSpecialCasing(const std::string &path) {
    forEachRecord(path, true, [](const std::vector<std::string> &f, const std::string &where) {
        if (f.size() < 5) die("expected at least 4 fields in " + where);
        if (f.size() > 5 || !f[4].empty()) return;
        uint32_t cp = parseHex(f[0], where);
        SpecialCase sc;
        sc.lower = parseChars(f[1], where);
        sc.title = parseChars(f[2], where);
        sc.upper = parseChars(f[3], where);
        if (sc.lower.empty() || sc.title.empty() || sc.upper.empty()) die("empty mapping in " + where);
        if (sSpecial.count(cp)) die("duplicate special case in " + where);
        sSpecial[cp] = sc;
    });
}

uint32_t simpleUpper(uint32_t cp) {
    auto it = sData.find(cp);
    return it != sData.end() && it->second.upper ? it->second.upper : cp;
}
uint32_t simpleLower(uint32_t cp) {
    auto it = sData.find(cp);
    return it != sData.end() && it->second.lower ? it->second.lower : cp;
}
// UnicodeData.txt leaves the titlecase field empty where it equals the uppercase one.
uint32_t simpleTitle(uint32_t cp) {
    auto it = sData.find(cp);
    return it != sData.end() && it->second.title ? it->second.title : simpleUpper(cp);
}

// The letters whose titlecase differs from their uppercase (the digraphs) become special
// cases too, so that the case blocks can serve title case through their uppercase half.
void addTitleSpecials() {
    for (const auto &[cp, d] : sData) {
        if (sSpecial.count(cp) || simpleTitle(cp) == simpleUpper(cp)) continue;
        sSpecial[cp] = SpecialCase{{simpleUpper(cp)}, {simpleLower(cp)}, {simpleTitle(cp)}};
    }
}

std::string hex(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

void emitHeader() {
    sOut << "// Automatically generated file - do not edit.\n"
         << "// Generated by tools/unigen.cpp from the Unicode Character Database " << kUnicodeVersion
         << "\n// (UnicodeData-" << kUnicodeVersion << ".txt, SpecialCasing-" << kUnicodeVersion
         << ".txt); included by tbunicod.cpp and its tests.\n\n"
         << "#ifndef TBUNIGEN_H\n#define TBUNIGEN_H\n\n#include \"tamblinglk.h\"\n\n";
}

// Case blocks hold the simple (upper, lower) pair of every code point in each block that has
// any mapping, special or simple; a special code point is marked in both halves.
void emitCaseBlocks() {
    std::set<uint32_t> blocks;
    for (const auto &[cp, d] : sData)
        if (simpleUpper(cp) != cp || simpleLower(cp) != cp || simpleTitle(cp) != cp)
            blocks.insert(cp >> 8);
    for (const auto &entry : sSpecial) blocks.insert(entry.first >> 8);

    sOut << "// Simple case mappings (upper, lower) by block; 0xFFFFFFFF marks a special case.\n";
    for (uint32_t block : blocks) {
        sOut << "static const gli_case_block_t unigen_case_block_" << hex(block) << "[256] = {\n";
        for (uint32_t low = 0; low < 256; low++) {
            uint32_t cp = (block << 8) | low;
            uint32_t up = simpleUpper(cp), lo = simpleLower(cp);
            if (sSpecial.count(cp)) up = lo = kSpecialMark;
            sOut << (low % 4 == 0 ? "    " : " ") << "{" << hex(up) << ", " << hex(lo) << "},"
                 << (low % 4 == 3 ? "\n" : "");
        }
        sOut << "};\n\n";
    }
    sOut << "// The case block of ch, or null when ch maps to itself in every case.\n"
         << "static inline const gli_case_block_t *unigen_case_block(glui32 ch) {\n"
         << "    switch (ch >> 8) {\n";
    for (uint32_t block : blocks)
        sOut << "    case " << hex(block) << ": return &unigen_case_block_" << hex(block)
             << "[ch & 0xFF];\n";
    sOut << "    default: return nullptr;\n    }\n}\n\n";
}

// Each special case is three indices into unigen_special_array, where a count is followed by
// that many characters: the uppercase, lowercase and titlecase results in that order.
void emitSpecialCases() {
    Chars array;
    std::map<uint32_t, std::array<uint32_t, 3>> index;
    for (const auto &[cp, sc] : sSpecial) {
        const Chars *parts[3] = {&sc.upper, &sc.lower, &sc.title};
        for (int i = 0; i < 3; i++) {
            index[cp][i] = uint32_t(array.size());
            array.push_back(uint32_t(parts[i]->size()));
            array.insert(array.end(), parts[i]->begin(), parts[i]->end());
        }
    }
    sOut << "// " << sSpecial.size() << " special cases: a count, then that many characters.\n"
         << "static const glui32 unigen_special_array[" << array.size() << "] = {\n";
    for (auto it = index.begin(); it != index.end(); ++it) {
        auto next = std::next(it);
        size_t end = next == index.end() ? array.size() : next->second[0];
        sOut << "   ";
        for (size_t pos = it->second[0]; pos < end; pos++) sOut << " " << hex(array[pos]) << ",";
        sOut << " // " << hex(it->first) << "\n";
    }
    sOut << "};\n\n";
    for (const auto &[cp, idx] : index)
        sOut << "static const gli_case_special_t unigen_special_" << hex(cp) << " = {" << idx[0]
             << ", " << idx[1] << ", " << idx[2] << "};\n";
    sOut << "\n// The special case of ch, or null when ch has none.\n"
         << "static inline const gli_case_special_t *unigen_special(glui32 ch) {\n"
         << "    switch (ch) {\n";
    for (const auto &entry : index)
        sOut << "    case " << hex(entry.first) << ": return &unigen_special_" << hex(entry.first)
             << ";\n";
    sOut << "    default: return nullptr;\n    }\n}\n\n";
}

void emitCombiningClasses() {
    std::map<uint32_t, std::map<uint32_t, int>> blocks; // block -> code point -> class
    for (const auto &[cp, d] : sData)
        if (d.combiningClass) blocks[cp >> 8][cp] = d.combiningClass;
    sOut << "// Canonical combining classes of the blocks dense in combining marks.\n";
    for (const auto &[block, classes] : blocks) {
        if (int(classes.size()) < kDenseBlock) continue;
        sOut << "static const unsigned char unigen_class_block_" << hex(block) << "[256] = {\n";
        for (uint32_t low = 0; low < 256; low++) {
            auto it = classes.find((block << 8) | low);
            sOut << (low % 16 == 0 ? "    " : " ") << (it == classes.end() ? 0 : it->second) << ","
                 << (low % 16 == 15 ? "\n" : "");
        }
        sOut << "};\n\n";
    }
    sOut << "// The canonical combining class of ch; 0 for a code point the database omits.\n"
         << "static inline glui32 combining_class(glui32 ch) {\n"
         << "    switch (ch >> 8) {\n";
    for (const auto &[block, classes] : blocks) {
        sOut << "    case " << hex(block) << ":\n";
        if (int(classes.size()) >= kDenseBlock) {
            sOut << "        return unigen_class_block_" << hex(block) << "[ch & 0xFF];\n";
            continue;
        }
        sOut << "        switch (ch) {\n";
        for (const auto &[cp, cls] : classes)
            sOut << "        case " << hex(cp) << ": return " << cls << ";\n";
        sOut << "        default: return 0;\n        }\n";
    }
    sOut << "    default: return 0;\n    }\n}\n\n";
}

void fullDecomposition(uint32_t cp, Chars &out, int depth) {
    if (depth > 16) die("decomposition loop at " + hex(cp));
    auto it = sData.find(cp);
    if (it == sData.end() || it->second.canonical.empty()) {
        out.push_back(cp);
        return;
    }
    for (uint32_t part : it->second.canonical) fullDecomposition(part, out, depth + 1);
}

// Full canonical decompositions, recursively applied, stored one after another in
// unigen_decomp_data; each code point gets a (count, position) pair.
void emitDecompositions() {
    Chars data;
    std::map<uint32_t, std::map<uint32_t, std::pair<uint32_t, uint32_t>>> blocks;
    for (const auto &[cp, d] : sData) {
        if (d.canonical.empty()) continue;
        Chars full;
        fullDecomposition(cp, full, 0);
        blocks[cp >> 8][cp] = {uint32_t(full.size()), uint32_t(data.size())};
        data.insert(data.end(), full.begin(), full.end());
    }
    sOut << "// Full canonical decompositions, one after another in code point order.\n"
         << "static const glui32 unigen_decomp_data[" << data.size() << "] = {\n";
    for (size_t i = 0; i < data.size(); i++)
        sOut << (i % 8 == 0 ? "    " : " ") << hex(data[i]) << ","
             << (i % 8 == 7 || i + 1 == data.size() ? "\n" : "");
    sOut << "};\n\n// (count, position in unigen_decomp_data) for the blocks dense in "
            "decompositions.\n";
    for (const auto &[block, entries] : blocks) {
        if (int(entries.size()) < kDenseBlock) continue;
        sOut << "static const gli_decomp_block_t unigen_decomp_block_" << hex(block)
             << "[256] = {\n";
        for (uint32_t low = 0; low < 256; low++) {
            auto it = entries.find((block << 8) | low);
            uint32_t count = 0, pos = 0;
            if (it != entries.end()) std::tie(count, pos) = it->second;
            sOut << (low % 8 == 0 ? "    " : " ") << "{" << count << ", " << pos << "},"
                 << (low % 8 == 7 ? "\n" : "");
        }
        sOut << "};\n\n";
    }
    sOut << "// Sets *count and *pos to the canonical decomposition of ch in unigen_decomp_data;\n"
         << "// a count of 0 means that ch does not decompose.\n"
         << "static inline void unigen_decomp(glui32 ch, glui32 *count, glui32 *pos) {\n"
         << "    const gli_decomp_block_t *block = nullptr;\n"
         << "    switch (ch >> 8) {\n";
    for (const auto &[block, entries] : blocks)
        if (int(entries.size()) >= kDenseBlock)
            sOut << "    case " << hex(block) << ": block = unigen_decomp_block_" << hex(block)
                 << "; break;\n";
    sOut << "    default: break;\n    }\n"
         << "    if (block) {\n"
         << "        *count = block[ch & 0xFF].count;\n"
         << "        *pos = block[ch & 0xFF].pos;\n"
         << "        return;\n    }\n"
         << "    *pos = 0;\n"
         << "    switch (ch) {\n";
    for (const auto &[block, entries] : blocks) {
        if (int(entries.size()) >= kDenseBlock) continue;
        for (const auto &[cp, entry] : entries)
            sOut << "    case " << hex(cp) << ": *count = " << entry.first
                 << "; *pos = " << entry.second << "; return;\n";
    }
    sOut << "    default: *count = 0; return;\n    }\n}\n\n";
}

// Every two-character canonical mapping, composition exclusions included; singletons and
// Hangul (which the database does not list one by one) are absent.
void emitComposition() {
    std::map<uint32_t, std::map<uint32_t, uint32_t>> pairs;
    for (const auto &[cp, d] : sData) {
        if (d.canonical.size() != 2) continue;
        uint32_t &slot = pairs[d.canonical[0]][d.canonical[1]];
        if (slot) die("two code points decompose to the pair at " + hex(cp));
        slot = cp;
    }
    sOut << "// The code point whose canonical mapping is exactly ch1 ch2, or 0.\n"
         << "static inline glui32 check_composition(glui32 ch1, glui32 ch2) {\n"
         << "    switch (ch1) {\n";
    for (const auto &[first, seconds] : pairs) {
        sOut << "    case " << hex(first) << ":\n        switch (ch2) {\n";
        for (const auto &[second, result] : seconds)
            sOut << "        case " << hex(second) << ": return " << hex(result) << ";\n";
        sOut << "        default: return 0;\n        }\n";
    }
    sOut << "    default: return 0;\n    }\n}\n\n";
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: unigen UNICODE-DIR [OUTPUT]\n");
        return 2;
    }
    std::string dir = argv[1];
    readUnicodeData(dir + "/UnicodeData-" + kUnicodeVersion + ".txt");
    readSpecialCasing(dir + "/SpecialCasing-" + kUnicodeVersion + ".txt");
    addTitleSpecials();

    emitHeader();
    emitCaseBlocks();
    emitSpecialCases();
    emitCombiningClasses();
    emitDecompositions();
    emitComposition();
    sOut << "#endif\n";

    if (argc == 2) {
        fputs(sOut.str().c_str(), stdout);
        return ferror(stdout) ? 1 : 0;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << sOut.str();
    out.close();
    if (!out) die(std::string("cannot write ") + argv[2]);
    return 0;
}
