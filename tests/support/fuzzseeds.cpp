// fuzzseeds.cpp: the seed inputs of the fuzz targets.

#include "fuzzseeds.h"

#include "fuzzentries.h"
#include "glulxasm.h"
#include "iff.h"

namespace {

std::vector<std::string> loaderSeeds() {
    std::vector<std::string> seeds;
    seeds.push_back(makeMinimalGame());
    GlulxAsm flat; // RAMSTART = EXTSTART = ENDMEM: no RAM beyond the copied part
    flat.endMem = 0x100;
    seeds.push_back(makeMinimalGame(flat));
    GlulxAsm withRam; // initialised RAM, then zeroed RAM
    withRam.ramStart = 0x100;
    withRam.extStart = 0x200;
    withRam.endMem = 0x400;
    withRam.startFunction = 0x24;
    for (int i = 0; i < 300; i++) withRam.byte(0x5A);
    seeds.push_back(asFile(withRam.build()));
    GlulxAsm old;
    old.version = 0x00020000;
    seeds.push_back(makeMinimalGame(old));
    return seeds;
}

std::vector<std::string> blorbSeeds() {
    std::vector<std::string> seeds;
    seeds.push_back(makeGlulxBlorb(makeMinimalGame()));
    BlorbBuilder data;
    data.addResource("Exec", 0, "GLUL", makeMinimalGame());
    data.addResource("Data", 1, "TEXT", "h\xC3\xA9llo\nworld\n");
    data.addResource("Data", 2, "BINA", std::string("\0\0\x01\x52\x41", 5));
    data.addResource("Data", 3, "FORM", "TEST" + iffChunk("ABCD", "xyz"));
    data.addResource("Pict", 1, "PNG ", "..");
    seeds.push_back(data.build());
    BlorbBuilder bare; // no index: a map without resources
    bare.withIndex = false;
    bare.addChunk("AUTH", "odd");
    bare.addChunk("TEXT", "");
    seeds.push_back(bare.build());
    return seeds;
}

std::vector<std::string> utf8Seeds() {
    // The first byte is the decoder's output limit, and picks the line buffer's length
    // (its upper seven bits) and kind (its low bit: odd for a Unicode buffer).
    return {
        std::string("\x21") + "take lamp\n",
        std::string("\xFF") + "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\r\n",
        std::string("\x06") + "\xC3(\xE2\x82\n",
        std::string("\x01") + "\x80\x80\xF4\x90\x80\x80",
        std::string("\x40") + std::string(300, 'x') + "\n",
        // Overlong forms, surrogates, a value beyond U+10FFFF and an old five-byte form.
        std::string("\x15") + "\xC0\xAF\xE0\x80\xAF\xED\xA0\x80\xF4\x90\x80\x80\xF8\x88\x80\x80\x80\n",
        std::string("\x0B") + "bad\xFF\xFEtail\r\nnext\n",
    };
}

} // namespace

std::vector<std::string> fuzzSeeds(const std::string &target) {
    if (target == "loader") return loaderSeeds();
    if (target == "blorb") return blorbSeeds();
    if (target == "utf8") return utf8Seeds();
    if (target == "restore") return fuzzRestoreSeeds();
    if (target == "autosave") return fuzzAutosaveSeeds();
    return {};
}
