// tbfref.cpp: file references: the list of references, the base directory, names cleaned for
// the file system or given in answer to the front end's prompt, the usage suffixes, temporary
// files and their removal, and the existence and deletion calls.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "glkstart.h"
#include "tbfront.h"

// Every live reference, newest first.
fileref_t *gli_filereflist = nullptr;

// The prompt that glk_fileref_create_by_prompt waits for, while it waits.
gli_prompt_t gli_prompt = {0, 0, 0};

// The directory that relative names are taken from; never longer than 255 characters.
char workingdir[256] = ".";

namespace {

// Room for the longest path built here: base directory, "/", a name of up to 255
// characters, a suffix, and the terminator.
constexpr size_t kPathSize = 256 + 1 + 256 + 16;

// The characters that cannot appear in a file name made from a game-supplied name.
bool isForbiddenNameChar(char ch) { return ch != 0 && strchr("\"*/:<>?\\|", ch) != nullptr; }

// The system's temporary directory: TMPDIR when it names something, else /tmp.
const char *tempDirectory() {
    const char *dir = getenv("TMPDIR");
    if (dir && *dir && strlen(dir) < kPathSize - 32)
        return dir;
    return "/tmp";
}

} // namespace

const char *gli_suffix_for_usage(glui32 usage) {
    switch (usage & fileusage_TypeMask) {
    case fileusage_Data: return ".glkdata";
    case fileusage_SavedGame: return ".glksave";
    case fileusage_Transcript:
    case fileusage_InputRecord: return ".txt";
    default: return "";
    }
}

fileref_t *gli_new_fileref(const char *filename, glui32 usage, glui32 rock) {
    fileref_t *fref = static_cast<fileref_t *>(malloc(sizeof(fileref_t)));
    if (!fref)
        return nullptr;
    fref->magicnum = MAGIC_FILEREF_NUM;
    fref->rock = rock;
    fref->filename = strdup(filename);
    if (!fref->filename) {
        free(fref);
        return nullptr;
    }
    fref->textmode = (usage & fileusage_TextMode) != 0;
    fref->filetype = usage & fileusage_TypeMask;
    fref->istemp = 0;

    fref->prev = nullptr;
    fref->next = gli_filereflist;
    gli_filereflist = fref;
    if (fref->next)
        fref->next->prev = fref;

    if (gli_register_obj)
        fref->disprock = gli_register_obj(fref, gidisp_Class_Fileref);
    else
        fref->disprock.ptr = nullptr;
    return fref;
}

// Whether a temporary reference other than fref still names fref's file.
static bool tempFileShared(const fileref_t *fref) {
    for (const fileref_t *other = gli_filereflist; other; other = other->next) {
        if (other != fref && other->istemp && strcmp(other->filename, fref->filename) == 0)
            return true;
    }
    return false;
}

void gli_delete_fileref(fileref_t *fref) {
    // A temporary file is the library's own: it goes with the last reference that names it.
    // A stream still open on it keeps working on the removed file until it is closed.
    if (fref->istemp && !tempFileShared(fref))
        unlink(fref->filename);
    if (gli_unregister_obj) {
        gli_unregister_obj(fref, gidisp_Class_Fileref, fref->disprock);
        fref->disprock.ptr = nullptr;
    }
    fref->magicnum = 0;
    free(fref->filename);
    fref->filename = nullptr;

    if (fref->prev)
        fref->prev->next = fref->next;
    else
        gli_filereflist = fref->next;
    if (fref->next)
        fref->next->prev = fref->prev;
    free(fref);
}

void gli_filerefs_at_exit(void) {
    // A later run may go on from the autosave, with these references.
    if (gli_autosave.resumable) return;
    for (const fileref_t *fref = gli_filereflist; fref; fref = fref->next) {
        if (fref->istemp)
            unlink(fref->filename);
    }
}

void glk_fileref_destroy(frefid_t fref) {
    if (!fref) {
        gli_strict_warning("fileref_destroy: invalid ref");
        return;
    }
    gli_delete_fileref(fref);
}

// The file is created here, empty and readable by its owner only, so that no other process
// can take the name between its choice and the game's first open (a bare generated name
// could be claimed in between). The path carries no suffix. The file is removed when the
// last reference to it is destroyed, or at the end of the run.
frefid_t glk_fileref_create_temp(glui32 usage, glui32 rock) {
    char filename[kPathSize];
    snprintf(filename, sizeof(filename), "%s/glktempXXXXXX", tempDirectory());
    const int fd = mkstemp(filename);
    if (fd < 0) {
        gli_strict_warning("fileref_create_temp: unable to create fileref.");
        return nullptr;
    }
    close(fd);

    fileref_t *fref = gli_new_fileref(filename, usage, rock);
    if (!fref) {
        unlink(filename);
        gli_strict_warning("fileref_create_temp: unable to create fileref.");
        return nullptr;
    }
    fref->istemp = 1;
    gli_install_exit_hook();
    return fref;
}

frefid_t glk_fileref_create_from_fileref(glui32 usage, frefid_t oldfref, glui32 rock) {
    if (!oldfref) {
        gli_strict_warning("fileref_create_from_fileref: invalid ref");
        return nullptr;
    }
    fileref_t *fref = gli_new_fileref(oldfref->filename, usage, rock);
    if (!fref) {
        gli_strict_warning("fileref_create_from_fileref: unable to create fileref.");
        return nullptr;
    }
    // A reference made from a temporary one shares its file, which lasts as long as either.
    fref->istemp = oldfref->istemp;
    return fref;
}

// The name is cut at its first dot and at 255 kept characters; the characters that file
// systems or shells treat specially are dropped; an empty result becomes "null".
frefid_t glk_fileref_create_by_name(glui32 usage, const char *name, glui32 rock) {
    char buf[256];
    size_t len = 0;
    for (const char *cx = name; *cx && *cx != '.' && len < 255; cx++) {
        if (isForbiddenNameChar(*cx))
            continue;
        buf[len++] = *cx;
    }
    buf[len] = 0;
    if (len == 0)
        strcpy(buf, "null");

    char filename[kPathSize];
    snprintf(filename, sizeof(filename), "%s/%s%s", workingdir, buf, gli_suffix_for_usage(usage));

    fileref_t *fref = gli_new_fileref(filename, usage, rock);
    if (!fref) {
        gli_strict_warning("fileref_create_by_name: unable to create fileref.");
        return nullptr;
    }
    return fref;
}

void gli_fileref_reply_path(const char *reply, glui32 usage, char *path, size_t size) {
    if (reply[0] == '/')
        snprintf(path, size, "%s", reply);
    else
        snprintf(path, size, "%s/%s", workingdir, reply);

    bool hasSuffix = false;
    for (size_t ix = strlen(path); ix > 0 && path[ix - 1] != '/'; ix--) {
        if (path[ix - 1] == '.') {
            hasSuffix = true;
            break;
        }
    }
    if (!hasSuffix) {
        const size_t used = strlen(path);
        snprintf(path + used, size - used, "%s", gli_suffix_for_usage(usage));
    }
}

// The front end asks and waits for the answer; gli_prompt holds the request meanwhile.
frefid_t glk_fileref_create_by_prompt(glui32 usage, glui32 fmode, glui32 rock) {
    char filename[kPathSize];
    gli_prompt = {1, usage, fmode};
    const int answered = gli_frontend->prompt(usage, fmode, filename, sizeof filename);
    gli_prompt = {};
    if (!answered)
        return nullptr;

    fileref_t *fref = gli_new_fileref(filename, usage, rock);
    if (!fref) {
        gli_strict_warning("fileref_create_by_prompt: unable to create fileref.");
        return nullptr;
    }
    return fref;
}

frefid_t glk_fileref_iterate(frefid_t fref, glui32 *rockptr) {
    fileref_t *next = fref ? fref->next : gli_filereflist;
    if (rockptr)
        *rockptr = next ? next->rock : 0;
    return next;
}

glui32 glk_fileref_get_rock(frefid_t fref) {
    if (!fref) {
        gli_strict_warning("fileref_get_rock: invalid ref.");
        return 0;
    }
    return fref->rock;
}

glui32 glk_fileref_does_file_exist(frefid_t fref) {
    if (!fref) {
        gli_strict_warning("fileref_does_file_exist: invalid ref");
        return 0;
    }
    struct stat info;
    if (stat(fref->filename, &info) != 0)
        return 0;
    return S_ISREG(info.st_mode) ? 1 : 0;
}

void glk_fileref_delete_file(frefid_t fref) {
    if (!fref) {
        gli_strict_warning("fileref_delete_file: invalid ref");
        return;
    }
    unlink(fref->filename); // a file that cannot be removed is left as it is
}

void glkunix_set_base_file(char *filename) {
    const char *slash = strrchr(filename, '/');
    if (!slash)
        return;
    size_t len = (size_t)(slash - filename);
    if (len > 255)
        len = 255;
    memcpy(workingdir, filename, len);
    workingdir[len] = 0;
}
