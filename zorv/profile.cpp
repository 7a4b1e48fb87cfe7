// profile.cpp: the profile of a run: for each function its calls, Glulx instructions and times
// (on the monotonic clock's scale), with the frames the profile keeps in step with the VM stack, the
// call paths of the collapsed stacks, the names read from an Inform debug file (with expat),
// and the two files, written by an exit handler however the run ends.

#include "profile.h"

#include <errno.h>
#include <expat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#if defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#include <algorithm>
#include <deque>
#include <map>
#include <unordered_map>
#include <vector>

uint64_t gProfileOps = 0;
bool gProfiling = false;

namespace {

// What the profile says of one function (or pseudo-function).
struct FunctionRecord {
    uint64_t calls = 0, accelerated = 0;
    uint64_t totalOps = 0, selfOps = 0, totalTicks = 0, selfTicks = 0;
    glui32 maxDepth = 0, maxStackUse = 0;
    glui32 open = 0; // its frames not ended yet: only the outermost adds to the totals
};

// One activation on the profile's stack. Every frame's times and instructions lie within its
// parent's, so self figures never go below zero.
struct Frame {
    glui32 function;
    glui32 key;      // it ends when the stack pointer drops below this (profile.h)
    bool isFunction; // a Glulx function's frame, not an accelerated function, opcode or Glk call
    glui32 depth;    // the function frames below it
    glui32 path;     // its call path in sPaths, or kNoPath until something needs it
    FunctionRecord *record;
    uint64_t startOps, startTick; // gProfileOps and the clock when it began
    uint64_t childOps, childTicks; // what its ended children took
};

// A frame as a saved stack keeps it, so that a restore of that stack brings it back.
struct SavedFrame {
    glui32 function, key, path;
    bool isFunction;
};
struct Snapshot {
    uint64_t hash; // of the stack's words
    std::vector<SavedFrame> frames;
};
constexpr size_t kSnapshots = 256; // the newest saves and undo records remembered
constexpr glui32 kNoPath = 0xFFFFFFFF; // a frame's path not looked up yet

// A call path: the function at its end, the path it was called from, and the instructions run
// in that function on that path, outside its callees.
struct PathNode {
    glui32 parent, function;
    uint64_t selfOps;
};

std::unordered_map<glui32, FunctionRecord> sFunctions; // by address; records never move
// The records of recent functions, by address modulo the count: calls come every few
// instructions, and a lookup in sFunctions costs more than the rest of the call.
struct RecordSlot {
    glui32 address;
    FunctionRecord *record; // null while the slot is empty
};
constexpr glui32 kRecordSlots = 4096; // a power of two
RecordSlot sRecordSlots[kRecordSlots];
std::vector<Frame> sFrames;                           // the profile's stack, innermost last
bool sCountCalls = false;                            // --profcalls
std::unordered_map<uint64_t, uint64_t> sCalls;       // calls by caller << 32 | callee
// The counts of recent pairs, by a hash of the key (counts in sCalls never move).
struct CallSlot {
    uint64_t key;
    uint64_t *count; // null while the slot is empty
};
constexpr glui32 kCallSlots = 4096; // a power of two
CallSlot sCallSlots[kCallSlots];
bool sTracePaths = false;                            // whether stacks are written
std::vector<PathNode> sPaths;                        // node 0 is the root, above every path
std::unordered_map<uint64_t, glui32> sPathChildren;  // nodes by parent << 32 | function
// The same for recent paths, by a hash of the key.
struct PathSlot {
    uint64_t key; // parent << 32 | function; all ones while the slot is empty
    glui32 node;
};
constexpr glui32 kPathSlots = 16384; // a power of two
PathSlot sPathSlots[kPathSlots];
std::deque<Snapshot> sSnapshots;                     // the newest saved stacks, oldest first
std::unordered_map<glui32, std::string> sNames;      // function names from the debug file
FunctionRecord *sAccelerated;  // the accelerated function being called
uint64_t sAcceleratedStart;     // the clock when it was called
FILE *sProfileFile = nullptr, *sStacksFile = nullptr; // the files being written, or null
std::string sProfilePath, sStacksPath, sProgram;      // their names; the program's, for reports

// ---- The clock ----
// Times are counted in ticks of the processor's time-stamp counter where it runs at one rate
// whatever the core's speed or sleep (an invariant counter, which reads in less than half the
// time the monotonic clock takes: calls come every few instructions), else in nanoseconds of the
// monotonic clock. Ticks become seconds by the monotonic clock's time over the whole run. A
// reading never goes back, so that no interval is negative, even across cores.
bool sCounterClock = false;       // whether ticks are the time-stamp counter's
uint64_t sLastTick = 0;           // the latest reading
uint64_t sStartTick, sStartNs;    // both clocks when profiling began

uint64_t monotonicNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

bool invariantCounter() {
#if defined(__x86_64__)
    unsigned a, b, c, d;
    return __get_cpuid(0x80000007, &a, &b, &c, &d) && (d & (1u << 8)) != 0;
#else
    return false;
#endif
}

uint64_t now() {
#if defined(__x86_64__)
    uint64_t t = sCounterClock ? __rdtsc() : monotonicNs();
#else
    uint64_t t = monotonicNs();
#endif
    if (t < sLastTick) t = sLastTick;
    sLastTick = t;
    return t;
}

double secondsPerTick() {
    if (!sCounterClock) return 1e-9;
    const uint64_t ticks = now() - sStartTick, ns = monotonicNs() - sStartNs;
    return ticks != 0 ? double(ns) * 1e-9 / double(ticks) : 0;
}

FunctionRecord *recordOf(glui32 function) {
    RecordSlot &slot = sRecordSlots[function & (kRecordSlots - 1)];
    if (slot.record == nullptr || slot.address != function) slot = {function, &sFunctions[function]};
    return slot.record;
}

void countCall(glui32 caller, glui32 callee) {
    const uint64_t key = uint64_t(caller) << 32 | callee;
    CallSlot &slot = sCallSlots[(key * 0x9E3779B97F4A7C15u) >> 52];
    if (slot.count == nullptr || slot.key != key) slot = {key, &sCalls[key]};
    ++*slot.count;
}

glui32 childPath(glui32 parent, glui32 function) {
    const uint64_t key = uint64_t(parent) << 32 | function;
    PathSlot &slot = sPathSlots[(key * 0x9E3779B97F4A7C15u) >> 50];
    if (slot.key != key) {
        auto [it, added] = sPathChildren.try_emplace(key, glui32(sPaths.size()));
        if (added) sPaths.push_back(PathNode{parent, function, 0});
        slot = {key, it->second};
    }
    return slot.node;
}

// The path of frame i, looked up the first time it is needed (a frame that runs no
// instructions and calls nothing never needs it).
glui32 pathOfFrame(size_t i) {
    size_t known = i + 1; // the frames from `known` up to i need their paths
    while (known > 0 && sFrames[known - 1].path == kNoPath) known--;
    for (size_t j = known; j <= i; j++)
        sFrames[j].path = childPath(j == 0 ? 0 : sFrames[j - 1].path, sFrames[j].function);
    return sFrames[i].path;
}

// Begins a frame; `called` counts it as a call (a frame brought back by restore is not one).
void push(glui32 function, glui32 key, bool isFunction, bool called, const glui32 *path) {
    const Frame *parent = sFrames.empty() ? nullptr : &sFrames.back();
    Frame f{};
    f.function = function;
    f.key = key;
    f.isFunction = isFunction;
    f.depth = parent ? parent->depth + (parent->isFunction ? 1 : 0) : 0;
    f.record = recordOf(function);
    if (called) {
        f.record->calls++;
        if (sCountCalls && parent) countCall(parent->function, function);
    }
    f.record->maxDepth = std::max(f.record->maxDepth, f.depth);
    f.record->open++;
    f.path = path ? *path : kNoPath;
    f.startOps = gProfileOps;
    f.startTick = now();
    sFrames.push_back(f);
}

// Ends the innermost frame at time t.
void pop(uint64_t t) {
    const uint64_t ops = gProfileOps - sFrames.back().startOps;
    if (sTracePaths && ops != sFrames.back().childOps)
        sPaths[pathOfFrame(sFrames.size() - 1)].selfOps += ops - sFrames.back().childOps;
    const Frame f = sFrames.back();
    sFrames.pop_back();
    const uint64_t ticks = t - f.startTick;
    FunctionRecord &r = *f.record;
    r.selfOps += ops - f.childOps;
    r.selfTicks += ticks - f.childTicks;
    if (--r.open == 0) {
        r.totalOps += ops;
        r.totalTicks += ticks;
    }
    if (!sFrames.empty()) {
        sFrames.back().childOps += ops;
        sFrames.back().childTicks += ticks;
    }
}

uint64_t hashStack(const glui32 *base, const glui32 *sp) {
    uint64_t h = 14695981039346656037u; // FNV-1a over the words
    for (const glui32 *p = base; p < sp; p++) h = (h ^ *p) * 1099511628211u;
    return h ^ uint64_t(sp - base);
}

// The frame pointers (words) of the stack from base to sp, lowest first, found from the stub
// on top through each stub's FramePtr and the stub below each frame. A stack that breaks that
// chain gives the frames found up to the break.
std::vector<glui32> frameKeys(const glui32 *base, const glui32 *sp) {
    std::vector<glui32> keys;
    for (glui32 at = glui32(sp - base); at >= 4;) {
        const glui32 framePtr = base[at - 1];
        if (framePtr % 4 != 0 || framePtr / 4 + 3 > at - 4) break;
        at = framePtr / 4;
        keys.push_back(at);
        if (at == 0) break;
    }
    std::reverse(keys.begin(), keys.end());
    return keys;
}

// ---- Names, from the <routine> elements of an Inform debug file ----

struct NameReader {
    XML_Parser parser;
    int depth = 0;
    bool inRoutine = false, root = false;
    int field = 0; // 1 while in the routine's identifier, 2 in its address
    std::string text, identifier, address;
};

void XMLCALL startElement(void *data, const XML_Char *name, const XML_Char **) {
    NameReader &r = *static_cast<NameReader *>(data);
    r.depth++;
    if (r.depth == 1) {
        r.root = strcmp(name, "inform-story-file") == 0;
        if (!r.root) XML_StopParser(r.parser, XML_FALSE);
    } else if (r.depth == 2 && strcmp(name, "routine") == 0) {
        r.inRoutine = true;
        r.identifier.clear();
        r.address.clear();
    } else if (r.depth == 3 && r.inRoutine) {
        r.field = strcmp(name, "identifier") == 0 ? 1 : strcmp(name, "address") == 0 ? 2 : 0;
        r.text.clear();
    }
}

void XMLCALL characters(void *data, const XML_Char *s, int length) {
    NameReader &r = *static_cast<NameReader *>(data);
    if (r.field != 0) r.text.append(s, size_t(length));
}

void XMLCALL endElement(void *data, const XML_Char *) {
    NameReader &r = *static_cast<NameReader *>(data);
    if (r.depth == 3 && r.field == 1) r.identifier = r.text;
    if (r.depth == 3 && r.field == 2) r.address = r.text;
    if (r.depth == 3) r.field = 0;
    if (r.depth == 2 && r.inRoutine) {
        r.inRoutine = false;
        char *end;
        const unsigned long address = strtoul(r.address.c_str(), &end, 10);
        if (!r.identifier.empty() && end != r.address.c_str() && address <= 0xFFFFFFFFu)
            sNames[glui32(address)] = r.identifier;
    }
    r.depth--;
}

bool readNames(const char *path, std::string &error) {
    FILE *file = fopen(path, "rb");
    if (!file) {
        error = std::string("cannot read ") + path + ": " + strerror(errno);
        return false;
    }
    NameReader reader;
    reader.parser = XML_ParserCreate(nullptr);
    XML_SetUserData(reader.parser, &reader);
    XML_SetElementHandler(reader.parser, startElement, endElement);
    XML_SetCharacterDataHandler(reader.parser, characters);
    char buffer[65536];
    bool ok = true, done = false;
    while (ok && !done) {
        const size_t got = fread(buffer, 1, sizeof buffer, file);
        done = got < sizeof buffer;
        if (done && ferror(file)) {
            error = std::string("cannot read ") + path + ": " + strerror(errno);
            ok = false;
        } else if (XML_Parse(reader.parser, buffer, int(got), done) == XML_STATUS_ERROR) {
            ok = false;
            if (!reader.root) {
                error = std::string(path) + " is not an Inform debug file";
            } else {
                error = std::string(path) + ": line " +
                        std::to_string(XML_GetCurrentLineNumber(reader.parser)) + ": " +
                        XML_ErrorString(XML_GetErrorCode(reader.parser));
            }
        }
    }
    if (ok && !reader.root) {
        error = std::string(path) + " is not an Inform debug file";
        ok = false;
    }
    XML_ParserFree(reader.parser);
    fclose(file);
    return ok;
}

// A function's name in the stacks: its name from the debug file (with the characters the
// format gives a meaning, ';' and white space, made '_'), else its address in hexadecimal.
std::string nameOf(glui32 function) {
    static const char *const kOutput[] = {"@streamchar", "@streamunichar", "@streamnum",
                                          "@streamstr"};
    char text[32];
    if (function >= kProfileGlk) {
        snprintf(text, sizeof text, "@glk_%x", function - kProfileGlk);
        return text;
    }
    if (function >= kProfileStreamChar && function <= kProfileStreamStr)
        return kOutput[function - kProfileStreamChar];
    if (auto it = sNames.find(function); it != sNames.end()) {
        std::string name = it->second;
        for (char &c : name)
            if (c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r') c = '_';
        return name;
    }
    snprintf(text, sizeof text, "0x%x", function);
    return text;
}

// ---- Writing, at the end of the run ----

void finish(FILE *file, const std::string &path) {
    const bool failed = ferror(file) != 0;
    if (fclose(file) != 0 || failed)
        fprintf(stderr, "%s: cannot write %s: %s\n", sProgram.c_str(), path.c_str(),
                strerror(errno ? errno : EIO));
}

void writeProfile(FILE *out) {
    const double scale = secondsPerTick();
    std::vector<glui32> order;
    for (const auto &entry : sFunctions) order.push_back(entry.first);
    std::sort(order.begin(), order.end());
    fprintf(out, "<profile>\n");
    for (glui32 address : order) {
        const FunctionRecord &r = sFunctions[address];
        fprintf(out,
                "  <function addr=\"%x\" call_count=\"%llu\" accel_count=\"%llu\" "
                "total_ops=\"%llu\" total_time=\"%.6f\" self_ops=\"%llu\" "
                "self_time=\"%.6f\" max_depth=\"%u\" max_stack_use=\"%u\" />\n",
                address, (unsigned long long)r.calls, (unsigned long long)r.accelerated,
                (unsigned long long)r.totalOps, double(r.totalTicks) * scale,
                (unsigned long long)r.selfOps, double(r.selfTicks) * scale, r.maxDepth,
                r.maxStackUse);
    }
    std::map<uint64_t, uint64_t> calls(sCalls.begin(), sCalls.end());
    for (const auto &[pair, count] : calls)
        fprintf(out, "  <calls fromaddr=\"%x\" toaddr=\"%x\" count=\"%llu\" />\n",
                glui32(pair >> 32), glui32(pair), (unsigned long long)count);
    fprintf(out, "</profile>\n");
}

void writeStacks(FILE *out) {
    std::unordered_map<glui32, std::string> names; // each function's, made once
    std::map<std::string, uint64_t> lines;
    std::vector<glui32> path;
    for (glui32 node = 1; node < sPaths.size(); node++) {
        if (sPaths[node].selfOps == 0) continue;
        path.clear();
        for (glui32 n = node; n != 0; n = sPaths[n].parent) path.push_back(sPaths[n].function);
        std::string line;
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            if (!line.empty()) line += ';';
            auto [name, added] = names.try_emplace(*it);
            if (added) name->second = nameOf(*it);
            line += name->second;
        }
        lines[line] += sPaths[node].selfOps;
    }
    for (const auto &[line, count] : lines)
        fprintf(out, "%s %llu\n", line.c_str(), (unsigned long long)count);
}

// The exit handler: every frame still open ends now, then the files are written.
void writeAtExit() {
    profileEndAll();
    errno = 0;
    if (sProfileFile) {
        writeProfile(sProfileFile);
        finish(sProfileFile, sProfilePath);
    }
    errno = 0;
    if (sStacksFile) {
        writeStacks(sStacksFile);
        finish(sStacksFile, sStacksPath);
    }
}

FILE *openOutput(const char *path, std::string &error) {
    FILE *file = fopen(path, "w");
    if (!file) error = std::string("cannot write ") + path + ": " + strerror(errno);
    return file;
}

} // namespace

bool profileStart(const ProfileRequest &request, std::string &error) {
    if (!request.profile && !request.stacks) return true;
    if (request.names && !readNames(request.names, error)) return false;
    if (request.profile && !(sProfileFile = openOutput(request.profile, error))) return false;
    if (request.stacks && !(sStacksFile = openOutput(request.stacks, error))) return false;
    sProfilePath = request.profile ? request.profile : "";
    sStacksPath = request.stacks ? request.stacks : "";
    sProgram = request.program ? request.program : "zorv";
    sCountCalls = request.calls;
    sTracePaths = request.stacks != nullptr;
    sPaths.assign(1, PathNode{0, 0, 0});
    for (PathSlot &slot : sPathSlots) slot = {~uint64_t(0), 0};
    sCounterClock = invariantCounter();
    sStartNs = monotonicNs();
    sStartTick = now();
    atexit(writeAtExit);
    gProfiling = true;
    return true;
}

void profileEnter(glui32 function, glui32 fp) {
    if (!sFrames.empty()) {
        Frame &caller = sFrames.back();
        // The caller's frame held what lies below the stub pushed for this call.
        if (caller.isFunction && fp >= caller.key + 4)
            caller.record->maxStackUse = std::max(caller.record->maxStackUse, fp - 4 - caller.key);
    }
    push(function, fp, true, true, nullptr);
}

void profileEnterNative(glui32 function, glui32 key) { push(function, key, false, true, nullptr); }

void profileAccelerating(glui32 function) {
    FunctionRecord *r = recordOf(function);
    r->calls++;
    r->accelerated++;
    if (!sFrames.empty()) {
        const Frame &caller = sFrames.back();
        r->maxDepth = std::max(r->maxDepth, caller.depth + (caller.isFunction ? 1 : 0));
        if (sCountCalls) countCall(caller.function, function);
    }
    sAccelerated = r;
    sAcceleratedStart = now();
}

void profileAccelerated() {
    const uint64_t ticks = now() - sAcceleratedStart;
    sAccelerated->selfTicks += ticks;
    if (sAccelerated->open == 0) sAccelerated->totalTicks += ticks;
    if (!sFrames.empty()) sFrames.back().childTicks += ticks;
}

void profileLeave() {
    if (!sFrames.empty()) pop(now());
}

void profileReturning(glui32 words) {
    if (sFrames.empty() || !sFrames.back().isFunction) return;
    FunctionRecord &r = *sFrames.back().record;
    r.maxStackUse = std::max(r.maxStackUse, words);
}

void profileCut(glui32 sp) {
    if (sFrames.empty() || sFrames.back().key <= sp) return;
    const uint64_t t = now();
    while (!sFrames.empty() && sFrames.back().key > sp) pop(t);
}

void profileTailcall(glui32 fp) {
    if (!sFrames.empty() && sFrames.back().isFunction && sFrames.back().key == fp) pop(now());
}

void profileEndAll() {
    const uint64_t t = now();
    while (!sFrames.empty()) pop(t);
}

void profileSaved(const glui32 *base, const glui32 *sp) {
    Snapshot s{hashStack(base, sp), {}};
    for (size_t i = 0; i < sFrames.size(); i++) {
        const Frame &f = sFrames[i];
        s.frames.push_back({f.function, f.key, sTracePaths ? pathOfFrame(i) : 0, f.isFunction});
    }
    sSnapshots.push_back(std::move(s));
    if (sSnapshots.size() > kSnapshots) sSnapshots.pop_front();
}

// The frames of a restored stack: those saved with it when this run saved it (the newest save
// of the same words). Of a stack saved elsewhere only the function frames at the bottom that the
// running stack shares, frame for frame, are known: the functions above them, whose addresses
// no stack holds, are counted in the innermost of those until they return.
void profileRestored(const glui32 *base, const glui32 *sp) {
    std::vector<SavedFrame> target;
    const uint64_t hash = hashStack(base, sp);
    auto saved = std::find_if(sSnapshots.rbegin(), sSnapshots.rend(),
                              [hash](const Snapshot &s) { return s.hash == hash; });
    if (saved != sSnapshots.rend()) {
        target = saved->frames;
    } else {
        const std::vector<glui32> keys = frameKeys(base, sp);
        for (size_t i = 0; i < sFrames.size(); i++) {
            const Frame &f = sFrames[i];
            if (!f.isFunction || !std::binary_search(keys.begin(), keys.end(), f.key)) break;
            target.push_back({f.function, f.key, sTracePaths ? pathOfFrame(i) : 0, f.isFunction});
        }
    }
    size_t kept = 0;
    while (kept < sFrames.size() && kept < target.size() &&
           sFrames[kept].function == target[kept].function &&
           sFrames[kept].key == target[kept].key &&
           sFrames[kept].isFunction == target[kept].isFunction &&
           (!sTracePaths || pathOfFrame(kept) == target[kept].path))
        kept++;
    const uint64_t t = now();
    while (sFrames.size() > kept) pop(t);
    for (size_t i = kept; i < target.size(); i++)
        push(target[i].function, target[i].key, target[i].isFunction, false, &target[i].path);
}
