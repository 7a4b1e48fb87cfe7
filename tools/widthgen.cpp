// widthgen.cpp: builds the table of character widths (tamblinglk/tbwidthgen.h) that the word
// wrap counts columns with: the code points a terminal shows in two columns (East Asian Wide
// and Fullwidth) and those it shows in none (combining marks, format characters, conjoining
// Hangul vowels and final consonants), from Debian's unicode-data (/usr/share/unicode).
// Usage: widthgen UCD-DIR [OUTPUT]; writes to standard output when OUTPUT is absent.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kCodeSpace = 0x110000;

// sWidth holds every code point's width while the files are read.
std::vector<unsigned char> sWidth(kCodeSpace, 1);

[[noreturn]] void die(const std::string &msg) {
    fprintf(stderr, "widthgen: %s\n", msg.c_str());
    exit(1);
}

std::string trim(const std::string &s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The first and last code point of "XXXX" or "XXXX..YYYY".
void parseRange(const std::string &text, uint32_t *first, uint32_t *last) {
    const size_t dots = text.find("..");
    *first = uint32_t(strtoul(text.substr(0, dots).c_str(), nullptr, 16));
    *last = dots == std::string::npos ? *first
                                      : uint32_t(strtoul(text.substr(dots + 2).c_str(), nullptr, 16));
    if (*first > *last || *last >= kCodeSpace) die("bad range " + text);
}

void setWidth(uint32_t first, uint32_t last, unsigned char width) {
    for (uint32_t ch = first; ch <= last; ch++) sWidth[ch] = width;
}

std::ifstream openData(const std::string &dir, const char *name) {
    std::ifstream in(dir + "/" + name);
    if (!in) die("cannot read " + dir + "/" + name);
    return in;
}

// The version in the first line, "# EastAsianWidth-15.0.0.txt".
std::string readEastAsianWidth(const std::string &dir) {
    std::ifstream in = openData(dir, "EastAsianWidth.txt");
    std::string line, version;
    // Unlisted code points in these blocks are Wide, as the file's header says.
    setWidth(0x3400, 0x4DBF, 2);
    setWidth(0x4E00, 0x9FFF, 2);
    setWidth(0xF900, 0xFAFF, 2);
    setWidth(0x20000, 0x2FFFD, 2);
    setWidth(0x30000, 0x3FFFD, 2);
    while (std::getline(in, line)) {
        if (version.empty() && line.rfind("# EastAsianWidth-", 0) == 0)
            version = line.substr(17, line.find(".txt") - 17);
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        const size_t semi = line.find(';');
        if (semi == std::string::npos) die("bad line " + line);
        uint32_t first, last;
        parseRange(trim(line.substr(0, semi)), &first, &last);
        const std::string value = trim(line.substr(semi + 1));
        setWidth(first, last, value == "W" || value == "F" ? 2 : 1);
    }
    if (version.empty()) die("EastAsianWidth.txt names no version");
    return version;
}

// Marks (Mn, Me) and format characters (Cf, but the soft hyphen, which shows) take no column.
void readUnicodeData(const std::string &dir) {
    std::ifstream in = openData(dir, "UnicodeData.txt");
    std::string line;
    uint32_t rangeStart = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, ';')) fields.push_back(field);
        if (fields.size() < 3) continue;
        const uint32_t ch = uint32_t(strtoul(fields[0].c_str(), nullptr, 16));
        if (ch >= kCodeSpace) die("bad code point " + fields[0]);
        // A range is given by its first and last rows.
        uint32_t first = ch;
        if (fields[1].find(", First>") != std::string::npos) {
            rangeStart = ch;
            continue;
        }
        if (fields[1].find(", Last>") != std::string::npos) first = rangeStart;
        const std::string &category = fields[2];
        if (category == "Mn" || category == "Me" || (category == "Cf" && ch != 0x00AD))
            setWidth(first, ch, 0);
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) die("usage: widthgen UCD-DIR [OUTPUT]");
    const std::string dir = argv[1];
    const std::string version = readEastAsianWidth(dir);
    readUnicodeData(dir);
    // Conjoining Hangul vowels and final consonants join the syllable's leading consonant.
    setWidth(0x1160, 0x11FF, 0);
    setWidth(0xD7B0, 0xD7FF, 0);

    std::ostringstream out;
    out << "// Automatically generated file - do not edit.\n"
        << "// Made by tools/widthgen.cpp from the Unicode " << version
        << " data (EastAsianWidth.txt, UnicodeData.txt).\n"
        << "// The code points shown in no column and in two, as sorted ranges of first and last.\n\n"
        << "#ifndef TAMBLIN_TBWIDTHGEN_H\n#define TAMBLIN_TBWIDTHGEN_H\n\n"
        << "#define TAMBLIN_WIDTH_UNICODE_VERSION \"" << version << "\"\n";
    for (const unsigned char width : {0, 2}) {
        out << "\nstatic const glui32 unigen_width" << int(width) << "_ranges[][2] = {\n";
        int count = 0;
        for (uint32_t ch = 0; ch < kCodeSpace; ch++) {
            if (sWidth[ch] != width) continue;
            uint32_t last = ch;
            while (last + 1 < kCodeSpace && sWidth[last + 1] == width) last++;
            char row[40];
            snprintf(row, sizeof row, "{0x%05X, 0x%05X},", ch, last);
            out << (count % 4 == 0 ? "    " : " ") << row;
            if (++count % 4 == 0) out << "\n";
            ch = last;
        }
        if (count % 4 != 0) out << "\n";
        out << "};\n";
    }
    out << "\n#endif\n";

    if (argc == 3) {
        std::ofstream file(argv[2]);
        file << out.str();
        if (!file) die(std::string("cannot write ") + argv[2]);
    } else {
        fputs(out.str().c_str(), stdout);
    }
    return 0;
}
