// glkstart.h: the start-up convention for command-line platforms: the interpreter's argument
// table, the filtered argument list, its start-up hook and the path openers that work only
// while that hook runs.

#ifndef TAMBLIN_GLKSTART_H
#define TAMBLIN_GLKSTART_H

#include "glk.h"

#define glkunix_arg_End (0)
#define glkunix_arg_ValueFollows (1)
#define glkunix_arg_NoValue (2)
#define glkunix_arg_ValueCanFollow (3)
#define glkunix_arg_NumberValue (4)

typedef struct glkunix_argumentlist_struct {
    const char *name; // "" stands for any bare argument
    int argtype;
    const char *desc;
} glkunix_argumentlist_t;

typedef struct glkunix_startup_struct {
    int argc;
    char **argv;
} glkunix_startup_t;

// What the long options of the command line (--help lists them) ask of the interpreter. main
// fills it in before the start-up hook runs; every field left at zero means "as without the
// option".
typedef struct glkunix_settings_struct {
    glui32 rngseed;   // --rngseed N: the seed used wherever the clock would seed the generator
    glui32 cachesize; // --cache-size BYTES: the code cache's fixed size in bytes (it never grows)
    int fataldetail;  // --fatal-detail: a fatal error also says where in the game it happened
    const char *profile;       // --profile FILE: the profile of the run, written at its end
    int profcalls;             // --profcalls: the profile counts the calls between functions
    const char *profilestacks; // --profile-stacks FILE: collapsed stacks, written at the end
    const char *profilenames;  // --profile-names FILE: the debug file that names the stacks
} glkunix_settings_t;

#ifdef __cplusplus
extern "C" {
#endif

// Written by the interpreter.
extern glkunix_argumentlist_t glkunix_arguments[];
// Returns non-zero to go on to glk_main; zero when the arguments name nothing to play, after
// which main shows the usage listing on standard output and the run ends with status 0.
int glkunix_startup_code(glkunix_startup_t *data);
// The interpreter's name and version and what it implements, for --version.
const char *glkunix_program_version(void);

// Written by the library.
extern glkunix_settings_t glkunix_settings;
// Null outside the start-up hook, or when the file cannot be opened, errno then saying why
// (EISDIR for a directory opened for reading).
strid_t glkunix_stream_open_pathname_gen(char *pathname, glui32 writemode, glui32 textmode,
                                         glui32 rock);
strid_t glkunix_stream_open_pathname(char *pathname, glui32 textmode, glui32 rock);
void glkunix_set_base_file(char *filename);

#ifdef __cplusplus
}
#endif

#endif
