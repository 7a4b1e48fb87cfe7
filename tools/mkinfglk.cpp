// mkinfglk.cpp: writes infglk.h, the Inform 6 header through which a Glulx game compiled with
// the standard library reaches Glk: a Constant per named Glk constant and a wrapper routine
// per dispatchable Glk function, both taken from the dispatch layer's own lists, so that the
// header cannot disagree with the function numbers and prototypes the interpreter serves.
// Usage: mkinfglk OUTPUT

#include <stdio.h>

#include <string>
#include <vector>

#include "gi_dispa.h"
#include "gi_dispa_tables.h"
#include "glk.h"

namespace {

struct Constant {
    const char *name;
    glui32 val;
};

struct Function {
    glui32 id;
    const char *name;
    const char *prototype;
};

const Constant kConstants[] = {
#define MK_CONSTANT(name) {#name, (glui32)(name)},
    GIDISPATCH_INTCONSTANTS(MK_CONSTANT)
#undef MK_CONSTANT
};

const Function kFunctions[] = {
#define MK_FUNCTION(id, name, proto) {id, #name, proto},
#define MK_NO_FUNCTION(id, name)
    GIDISPATCH_FUNCTIONS(MK_FUNCTION, MK_NO_FUNCTION)
#undef MK_NO_FUNCTION
#undef MK_FUNCTION
};

// The number of VM arguments a game passes for a prototype: one per description except the
// return value, two for an array (its address and its element count). Returns -1 for text
// that is not a prototype.
int vmArgumentCount(const char *p) {
    const glui32 count = gidispatch_read_count(p);
    int args = 0;
    for (glui32 k = 0; k < count; k++) {
        gidispatch_argdesc_t d;
        if (!gidispatch_read_arg(p, d))
            return -1;
        if (!d.retval)
            args += d.array ? 2 : 1;
    }
    if (*p == ':')
        p++;
    return *p ? -1 : args;
}

// A wrapper takes its arguments as locals, pushes them last first (the glk opcode pops the
// first argument from the top of the stack) and returns the call's result, which is 0 for a
// function without one.
std::string wrapper(const Function &f, int args) {
    char line[160];
    std::string out;
    snprintf(line, sizeof(line), "[ glk_%s", f.name);
    out += line;
    for (int i = 1; i <= args; i++) {
        snprintf(line, sizeof(line), " a%d", i);
        out += line;
    }
    snprintf(line, sizeof(line), " res;\n    ! prototype %s\n", f.prototype);
    out += line;
    for (int i = args; i >= 1; i--) {
        snprintf(line, sizeof(line), "    @copy a%d sp;\n", i);
        out += line;
    }
    snprintf(line, sizeof(line), "    @glk $%04X %d res;\n    return res;\n];\n", f.id, args);
    out += line;
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: mkinfglk OUTPUT\n");
        return 2;
    }

    std::string text;
    text += "! infglk.h: the Glk constants and a wrapper routine per Glk function, for Inform 6\n"
            "! games compiled for Glulx.\n"
            "! Automatically generated file - do not edit. Generator: tools/mkinfglk.cpp, from\n"
            "! the dispatch layer's lists (tamblinglk/gi_dispa_tables.h), Glk API 0.7.4.\n\n"
            "System_file;\n\n";
    for (const Constant &c : kConstants) {
        char line[160];
        // Keycodes stand near the top of the 32-bit range, written in hexadecimal.
        if (c.val < 0x10000)
            snprintf(line, sizeof(line), "Constant %s = %u;\n", c.name, (unsigned)c.val);
        else
            snprintf(line, sizeof(line), "Constant %s = $%X;\n", c.name, (unsigned)c.val);
        text += line;
    }
    text += "\n";
    for (const Function &f : kFunctions) {
        const int args = vmArgumentCount(f.prototype);
        if (args < 0) {
            fprintf(stderr, "mkinfglk: bad prototype %s for glk_%s\n", f.prototype, f.name);
            return 1;
        }
        text += wrapper(f, args);
        text += "\n";
    }

    FILE *out = fopen(argv[1], "w");
    if (!out) {
        perror(argv[1]);
        return 1;
    }
    const bool written = fwrite(text.data(), 1, text.size(), out) == text.size();
    if (fclose(out) != 0 || !written) {
        fprintf(stderr, "mkinfglk: cannot write %s\n", argv[1]);
        remove(argv[1]);
        return 1;
    }
    return 0;
}
