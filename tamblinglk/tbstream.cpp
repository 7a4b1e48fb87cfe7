// tbstream.cpp: the stream object and its four kinds (file, window, memory, resource): opening
// and closing, files written beside the ones they replace, the current stream, positions,
// reading with its UTF-8 decoding, and every write with its counting rules, the window's
// refusal during line input, its echo stream and the glk_put_ calls.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "gi_blorb.h"
#include "glkstart.h"
#include "tbfront.h"
#include "tbstate.h"

stream_t *gli_streamlist = nullptr; // every open stream, newest first
stream_t *gli_currentstr = nullptr; // the current output stream, or null

static constexpr const char *kByteArray = "&+#!Cn";    // typecode of a byte buffer
static constexpr const char *kUnicodeArray = "&+#!Iu"; // typecode of a glui32 buffer

// ---------------------------------------------------------------------------------------
// Files written beside the ones they replace
//
// A file opened for writing would lose its old contents at the open, so a write that then
// fails (a full disk) would leave neither the old file nor a whole new one: a good saved game
// would be gone. Such a file is written as a new file beside it, named after it with
// kPartialMark and six random characters, and put in its place only when every byte is
// written and synced (the commit: at the close, at the save opcode, at the end of the run);
// otherwise it is removed. Until then the name shows the old file, or none: a stream that
// reads it, and glk_fileref_does_file_exist, see the old one. A run that is killed leaves the
// new file under its marked name.
//
// A name that is a symbolic link stands for the file it leads to: the new file is made beside
// that one and renamed over it, so that the link stays. A file that a rename would change
// (one with other hard links, or another user's) keeps its inode: the new contents, once
// whole beside it, are copied over it.

static constexpr const char *kPartialMark = ".zorv-partial-";
// The most bytes of the final name kept in the new file's name, so that the mark and the
// random characters still fit within a file system's limit on a name.
static constexpr size_t kPartialBaseMax = 200;
// The most symbolic links followed from a name, as the system itself follows.
static constexpr int kMaxLinks = 40;

// The name of the file that path leads to through symbolic links (malloc'd): path itself when
// it is no link, or a link that leads nowhere yet names the file it would make. Null when
// memory ran out or the links run in a loop.
static char *followLinks(const char *path) {
    char *name = strdup(path);
    for (int hops = 0; name && hops < kMaxLinks; hops++) {
        struct stat st;
        if (lstat(name, &st) != 0 || !S_ISLNK(st.st_mode)) return name;
        char target[PATH_MAX];
        const ssize_t length = readlink(name, target, sizeof target - 1);
        if (length < 0) return name;
        target[length] = 0;
        // A relative target is taken from the link's own directory.
        const char *slash = strrchr(name, '/');
        const int dirLength = target[0] == '/' || !slash ? 0 : int(slash + 1 - name);
        char *next = nullptr;
        if (asprintf(&next, "%.*s%s", dirLength, name, target) < 0) next = nullptr;
        free(name);
        name = next;
    }
    free(name);
    return nullptr;
}

// Makes the new file for the file that path leads to, in that file's directory, with the
// permissions that writing in place would have left: the old file's, or a fresh file's under
// the umask. Returns it open for writing, with its name in *partialOut and the name it is to
// take in *targetOut (both malloc'd), and *copyOut set when it is to be copied over the old
// file rather than renamed. Otherwise null, with *inPlace set when path is to be written in
// place as before (the file it leads to is not a plain file, or its directory takes no new
// file) and clear when the open must fail (no new file could be made for want of room, where
// writing in place would lose the old file).
static FILE *openPartial(const char *path, bool textmode, char **partialOut, char **targetOut,
                         bool *copyOut, bool *inPlace) {
    *partialOut = *targetOut = nullptr;
    *inPlace = true;
    char *target = followLinks(path);
    if (!target) return nullptr;
    struct stat old;
    const bool exists = lstat(target, &old) == 0;
    if ((!exists && errno != ENOENT) || (exists && !S_ISREG(old.st_mode))) {
        free(target);
        return nullptr;
    }
    *copyOut = exists && (old.st_nlink != 1 || old.st_uid != geteuid());

    const char *slash = strrchr(target, '/');
    const size_t dirLength = slash ? size_t(slash + 1 - target) : 0;
    size_t baseLength = strlen(target + dirLength);
    if (baseLength > kPartialBaseMax) baseLength = kPartialBaseMax;
    char *partial = nullptr;
    if (asprintf(&partial, "%.*s%sXXXXXX", int(dirLength + baseLength), target, kPartialMark) <
        0) {
        free(target);
        *inPlace = false;
        return nullptr;
    }
    const int fd = mkstemp(partial);
    if (fd < 0) {
        *inPlace = errno == EACCES || errno == EPERM || errno == ENAMETOOLONG;
        free(partial);
        free(target);
        return nullptr;
    }
    if (exists && !*copyOut) {
        // The old file's group where this user may give it, then its mode (a change of group
        // may clear mode bits). Writing clears the set-ID bits of a file, so they are not kept.
        if (fchown(fd, (uid_t)-1, old.st_gid) != 0) {
            // the new file keeps the group it was made with
        }
        fchmod(fd, old.st_mode & 0777);
    } else if (!exists) {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    FILE *fl = fdopen(fd, textmode ? "w" : "wb");
    if (!fl) {
        close(fd);
        unlink(partial);
        free(partial);
        free(target);
        *inPlace = false;
        return nullptr;
    }
    *partialOut = partial;
    *targetOut = target;
    *inPlace = false;
    return fl;
}

// Syncs the directory that holds path, so that a rename into it lasts; a failure changes
// nothing that could still be undone.
static void syncDirectoryOf(const char *path) {
    const char *slash = strrchr(path, '/');
    char *dir = slash ? strndup(path, size_t(slash - path) + 1) : strdup(".");
    if (!dir) return;
    const int fd = open(dir, O_RDONLY | O_DIRECTORY);
    free(dir);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// How copying a new file over its old one ended.
enum CopyOutcome { kCopied, kOldFileUntouched, kOldFileOverwritten };

// Copies the whole of the new file fd over the file named target, in place, and syncs it.
// The room is asked for before a byte of the old file is overwritten, so that a full disk
// mostly leaves it untouched.
static CopyOutcome copyOver(int fd, const char *target) {
    struct stat st;
    if (fstat(fd, &st) != 0) return kOldFileUntouched;
    const int out = open(target, O_WRONLY);
    if (out < 0) return kOldFileUntouched;
    const off_t length = st.st_size;
    const int room = length > 0 ? posix_fallocate(out, 0, length) : 0;
    if (room != 0 && room != EINVAL && room != EOPNOTSUPP) {
        close(out);
        errno = room;
        return kOldFileUntouched;
    }
    bool whole = true;
    char buffer[65536];
    for (off_t at = 0; whole && at < length;) {
        const ssize_t got = pread(fd, buffer, sizeof buffer, at);
        whole = got > 0;
        for (ssize_t put = 0; whole && put < got;) {
            const ssize_t n = pwrite(out, buffer + put, size_t(got - put), at + put);
            whole = n > 0;
            if (whole) put += n;
        }
        if (whole) at += got;
    }
    whole = whole && ftruncate(out, length) == 0 && fsync(out) == 0;
    if (close(out) != 0) whole = false;
    return whole ? kCopied : kOldFileOverwritten;
}

// Forgets a file stream's new file, removing it unless keepFile is set.
static void dropPartial(stream_t *str, bool keepFile) {
    if (!keepFile) unlink(str->partialpath);
    free(str->partialpath);
    free(str->targetpath);
    str->partialpath = str->targetpath = nullptr;
}

// Puts a file stream's new file in its place; the stream stays open on it, written in place
// from then on. Returns false when a write, the sync or the move failed: the new file is then
// removed and the old one left as it was, except when the copy over the old file failed part
// of the way, which leaves the new file whole under its marked name.
static bool commitPartial(stream_t *str) {
    if (gli_stream_write_failed(str)) {
        dropPartial(str, false);
        return false;
    }
    if (!str->copyover) {
        if (rename(str->partialpath, str->targetpath) != 0) {
            dropPartial(str, false);
            return false;
        }
        syncDirectoryOf(str->targetpath);
        dropPartial(str, true);
        return true;
    }
    const CopyOutcome copied = copyOver(fileno(str->file), str->targetpath);
    if (copied != kCopied) {
        dropPartial(str, copied == kOldFileOverwritten);
        return false;
    }
    // Later writes go to the old file itself, at the same position, when it can be opened
    // again; else they go on beside it, and the next commit copies them too.
    FILE *fl = fopen(str->targetpath, str->isbinary ? "r+b" : "r+");
    if (!fl) return true;
    fseek(fl, ftell(str->file), SEEK_SET);
    fclose(str->file);
    str->file = fl;
    str->lastop = 0;
    dropPartial(str, false);
    return true;
}

// Writes all length bytes to fd, as far as the system takes them.
static bool writeAll(int fd, const unsigned char *bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

bool gli_state_replace_file(const char *path, const void *bytes, size_t length) {
    // For the tests of what a killed run leaves: the run is killed once this many bytes of the
    // new file are written, or, beyond its length, once it has its name.
    const char *killAt = getenv("ZORV_TEST_AUTOSAVE_KILL");
    const unsigned long long killAfter = killAt ? strtoull(killAt, nullptr, 10) : ~0ULL;

    char *partial = nullptr;
    if (asprintf(&partial, "%s%sXXXXXX", path, kPartialMark) < 0) return false;
    const int fd = mkstemp(partial);
    if (fd < 0) {
        free(partial);
        return false;
    }
    // The permissions of the file it replaces, or a new file's under the umask.
    struct stat old;
    if (stat(path, &old) == 0) {
        fchmod(fd, old.st_mode & 0777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    const unsigned char *data = static_cast<const unsigned char *>(bytes);
    if (killAfter <= length) {
        (void)writeAll(fd, data, size_t(killAfter));
        raise(SIGKILL);
    }
    bool done = writeAll(fd, data, length) && fsync(fd) == 0;
    if (close(fd) != 0) done = false;
    if (done && rename(partial, path) != 0) done = false;
    if (!done) {
        const int err = errno;
        unlink(partial);
        errno = err;
    }
    free(partial);
    if (done && killAfter != ~0ULL) raise(SIGKILL);
    if (done) syncDirectoryOf(path);
    return done;
}

// Closes a file stream's file. A file written beside an older one takes its place when keep
// is set and every write, the flush, the sync and the move succeed, and is removed otherwise.
static void closeFile(stream_t *str, bool keep) {
    if (!str->file) return;
    if (str->partialpath) {
        if (keep) commitPartial(str);
        else dropPartial(str, false);
    }
    // The last buffered bytes go out at the close; a transcript says when they could not.
    if (str->lastop == filemode_Write && fflush(str->file) != 0) gli_stream_note_failure(str);
    if (fclose(str->file) != 0) gli_stream_note_failure(str);
    str->file = nullptr;
    if (str->partialpath) dropPartial(str, false); // a commit that moved nothing
    free(str->reportname);
    str->reportname = nullptr;
}

int gli_stream_commit(stream_t *str) {
    if (!str || str->type != strtype_File || !str->file) return 0;
    if (str->partialpath) return commitPartial(str) ? 0 : 1;
    return gli_stream_write_failed(str);
}

void gli_stream_note_failure(stream_t *str) {
    if (!str->reportname || str->reported) return;
    str->reported = 1;
    fprintf(stderr, "%s: cannot write to %s: %s\n", gli_program_name, str->reportname,
            strerror(errno ? errno : EIO));
}

void gli_streams_flush(void) {
    for (stream_t *str = gli_streamlist; str; str = str->next) {
        // Only output may be flushed: after a read the buffer holds input.
        if (str->type == strtype_File && str->file && str->lastop == filemode_Write &&
            fflush(str->file) != 0)
            gli_stream_note_failure(str);
    }
}

void gli_streams_mark_startup(void) {
    for (stream_t *str = gli_streamlist; str; str = str->next) str->startup = 1;
}

int gli_streams_commit(void) {
    int failed = 0;
    for (stream_t *str = gli_streamlist; str; str = str->next)
        if (str->type == strtype_File && str->writable) failed |= gli_stream_commit(str);
    return failed;
}

void gli_streams_at_exit(int gameEnded) {
    for (stream_t *str = gli_streamlist; str; str = str->next) {
        if (str->type != strtype_File || !str->partialpath) continue;
        // A saved game takes its name through the save opcode or its close; one still being
        // written when the run is cut short holds no whole save.
        if (gameEnded || !str->savedgame) commitPartial(str);
        else dropPartial(str, false);
    }
    gli_streams_flush();
}

// ---------------------------------------------------------------------------------------
// Creation and deletion

stream_t *gli_new_stream(int type, int readable, int writable, glui32 rock) {
    stream_t *str = new (std::nothrow) stream_t{};
    if (!str) return nullptr;
    str->magicnum = MAGIC_STREAM_NUM;
    str->type = type;
    str->rock = rock;
    str->readable = readable;
    str->writable = writable;
    str->prev = nullptr;
    str->next = gli_streamlist;
    if (gli_streamlist) gli_streamlist->prev = str;
    gli_streamlist = str;
    if (gli_register_obj) str->disprock = gli_register_obj(str, gidisp_Class_Stream);
    else str->disprock.ptr = nullptr;
    return str;
}

void gli_delete_stream(stream_t *str) {
    if (str == gli_currentstr) gli_currentstr = nullptr;
    gli_windows_stream_closed(str);
    gli_blorb_stream_closed(str);
    str->magicnum = 0;

    switch (str->type) {
    case strtype_File:
        closeFile(str, true);
        str->lastop = 0;
        break;
    case strtype_Memory:
        // Also for a stream opened without a buffer, which hands back null and length 0.
        if (gli_unregister_arr) {
            if (str->unicode)
                gli_unregister_arr(str->ubuf, str->buflen, kUnicodeArray, str->arrayrock);
            else
                gli_unregister_arr(str->buf, str->buflen, kByteArray, str->arrayrock);
        }
        break;
    default:
        break;
    }

    free(str->path);
    str->path = nullptr;
    if (gli_unregister_obj) {
        gli_unregister_obj(str, gidisp_Class_Stream, str->disprock);
        str->disprock.ptr = nullptr;
    }

    if (str->prev) str->prev->next = str->next;
    else gli_streamlist = str->next;
    if (str->next) str->next->prev = str->prev;
    delete str;
}

void gli_stream_fill_result(stream_t *str, stream_result_t *result) {
    if (!result) return;
    result->readcount = str->readcount;
    result->writecount = str->writecount;
}

void glk_stream_close(strid_t str, stream_result_t *result) {
    if (!str) {
        gli_strict_warning("stream_close: invalid ref.");
        return;
    }
    if (str->type == strtype_Window) {
        gli_strict_warning("stream_close: cannot close window stream");
        return;
    }
    gli_stream_fill_result(str, result);
    gli_delete_stream(str);
}

// ---------------------------------------------------------------------------------------
// Opening

static bool isMemoryMode(glui32 fmode) {
    return fmode == filemode_Write || fmode == filemode_Read || fmode == filemode_ReadWrite;
}

strid_t glk_stream_open_memory(char *buf, glui32 buflen, glui32 fmode, glui32 rock) {
    if (!isMemoryMode(fmode)) {
        gli_strict_warning("stream_open_memory: illegal filemode");
        return nullptr;
    }
    stream_t *str =
        gli_new_stream(strtype_Memory, fmode != filemode_Write, fmode != filemode_Read, rock);
    if (!str) {
        gli_strict_warning("stream_open_memory: unable to create stream.");
        return nullptr;
    }
    if (buf && buflen) {
        str->buf = str->bufptr = (unsigned char *)buf;
        str->buflen = buflen;
        str->bufend = str->buf + buflen;
        str->bufeof = fmode == filemode_Write ? str->buf : str->bufend;
        if (gli_register_arr) str->arrayrock = gli_register_arr(buf, buflen, kByteArray);
    }
    return str;
}

strid_t glk_stream_open_memory_uni(glui32 *buf, glui32 buflen, glui32 fmode, glui32 rock) {
    if (!isMemoryMode(fmode)) {
        gli_strict_warning("stream_open_memory_uni: illegal filemode");
        return nullptr;
    }
    stream_t *str =
        gli_new_stream(strtype_Memory, fmode != filemode_Write, fmode != filemode_Read, rock);
    if (!str) {
        gli_strict_warning("stream_open_memory_uni: unable to create stream.");
        return nullptr;
    }
    str->unicode = 1;
    if (buf && buflen) {
        str->ubuf = str->ubufptr = buf;
        str->buflen = buflen;
        str->ubufend = buf + buflen;
        str->ubufeof = fmode == filemode_Write ? buf : str->ubufend;
        if (gli_register_arr) str->arrayrock = gli_register_arr(buf, buflen, kUnicodeArray);
    }
    return str;
}

strid_t glk_stream_open_file(frefid_t fref, glui32 fmode, glui32 rock) {
    if (!fref) {
        gli_strict_warning("stream_open_file: invalid fileref id.");
        return nullptr;
    }
    const char *modestr;
    switch (fmode) {
    case filemode_Write:
        modestr = "w";
        break;
    case filemode_Read:
        modestr = "r";
        break;
    case filemode_ReadWrite:
    case filemode_WriteAppend:
        modestr = "r+";
        break;
    default:
        gli_strict_warning("stream_open_file: illegal filemode");
        return nullptr;
    }

    if (fmode == filemode_ReadWrite || fmode == filemode_WriteAppend) {
        // "r+" needs an existing file: create it empty first when it is missing.
        FILE *fl = fopen(fref->filename, "ab");
        if (!fl) {
            gli_strict_warning("stream_open_file: unable to open file.");
            return nullptr;
        }
        fclose(fl);
    }

    // Saved games and data files opened for writing are written beside the file they replace.
    // Transcripts and command records are written in place, where they can be read as they
    // grow; temporary files are the game's scratch, with nothing to keep.
    FILE *fl = nullptr;
    char *partial = nullptr;
    char *target = nullptr;
    bool copyover = false;
    const bool record = fref->filetype == fileusage_Transcript ||
                        fref->filetype == fileusage_InputRecord;
    const bool beside = fmode == filemode_Write && !fref->istemp && !record;
    bool inPlace = !beside;
    if (beside)
        fl = openPartial(fref->filename, fref->textmode != 0, &partial, &target, &copyover,
                         &inPlace);
    // A transcript or command record names its file when a write to it fails.
    char *reportname = record ? strdup(fref->filename) : nullptr;
    char *path = strdup(fref->filename);
    if (inPlace) {
        char mode[4];
        snprintf(mode, sizeof mode, "%s%s", modestr, fref->textmode ? "" : "b");
        fl = fopen(fref->filename, mode);
    }
    if (!fl) {
        free(reportname);
        free(path);
        gli_strict_warning("stream_open_file: unable to open file.");
        return nullptr;
    }
    if (fmode == filemode_WriteAppend) fseek(fl, 0, SEEK_END);

    stream_t *str = gli_new_stream(strtype_File,
                                   fmode == filemode_Read || fmode == filemode_ReadWrite,
                                   fmode != filemode_Read, rock);
    if (!str || (record && !reportname) || !path) {
        gli_strict_warning("stream_open_file: unable to create stream.");
        fclose(fl);
        if (partial) unlink(partial);
        free(partial);
        free(target);
        free(reportname);
        free(path);
        if (str) gli_delete_stream(str);
        return nullptr;
    }
    str->file = fl;
    str->lastop = 0;
    str->isbinary = !fref->textmode;
    str->partialpath = partial;
    str->targetpath = target;
    str->copyover = copyover;
    str->savedgame = fref->filetype == fileusage_SavedGame;
    str->reportname = reportname;
    str->path = path;
    str->fmode = fmode;
    if (partial) gli_install_exit_hook();
    return str;
}

strid_t glk_stream_open_file_uni(frefid_t fref, glui32 fmode, glui32 rock) {
    strid_t str = glk_stream_open_file(fref, fmode, rock);
    if (str) str->unicode = 1;
    return str;
}

int gli_inittime = 0; // set only while the start-up hook runs; the path openers need it

strid_t glkunix_stream_open_pathname_gen(char *pathname, glui32 writemode, glui32 textmode,
                                         glui32 rock) {
    if (!gli_inittime) return nullptr;
    return gli_stream_open_pathname(pathname, writemode != 0, textmode != 0, rock);
}

strid_t glkunix_stream_open_pathname(char *pathname, glui32 textmode, glui32 rock) {
    if (!gli_inittime) return nullptr;
    return gli_stream_open_pathname(pathname, 0, textmode != 0, rock);
}

strid_t gli_stream_open_pathname(char *pathname, int writemode, int textmode, glui32 rock) {
    char mode[4];
    snprintf(mode, sizeof mode, "%s%s", writemode ? "w" : "r", textmode ? "" : "b");
    FILE *fl = fopen(pathname, mode);
    if (!fl) return nullptr;
    // A directory opens for reading but holds no bytes to read: refused as the open would be.
    struct stat st;
    if (!writemode && fstat(fileno(fl), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(fl);
        errno = EISDIR;
        return nullptr;
    }
    stream_t *str = gli_new_stream(strtype_File, !writemode, writemode != 0, rock);
    char *path = str ? strdup(pathname) : nullptr;
    if (!path) {
        fclose(fl);
        if (str) gli_delete_stream(str);
        return nullptr;
    }
    str->file = fl;
    str->lastop = 0;
    str->isbinary = !textmode;
    str->path = path;
    str->fmode = writemode ? filemode_Write : filemode_Read;
    return str;
}

// A resource stream reads chunk bytes that the resource map owns; it registers no array.
static strid_t openResource(glui32 filenum, glui32 rock, int unicode, const char *nomem) {
    giblorb_map_t *map = giblorb_get_resource_map();
    if (!map) return nullptr;
    giblorb_result_t res;
    if (giblorb_load_resource(map, giblorb_method_Memory, &res, giblorb_ID_Data, filenum) !=
        giblorb_err_None)
        return nullptr;
    int isbinary;
    if (res.chunktype == giblorb_ID_TEXT) isbinary = 0;
    else if (res.chunktype == giblorb_ID_BINA || res.chunktype == giblorb_ID_FORM) isbinary = 1;
    else return nullptr;

    stream_t *str = gli_new_stream(strtype_Resource, 1, 0, rock);
    if (!str) {
        gli_strict_warning(nomem);
        return nullptr;
    }
    str->unicode = unicode;
    str->isbinary = isbinary;
    str->resnum = filenum;
    if (res.data.ptr && res.length) {
        str->buf = str->bufptr = (unsigned char *)res.data.ptr;
        str->buflen = res.length;
        str->bufend = str->bufeof = str->buf + res.length;
    }
    return str;
}

strid_t glk_stream_open_resource(glui32 filenum, glui32 rock) {
    return openResource(filenum, rock, 0, "stream_open_resource: unable to create stream.");
}

strid_t glk_stream_open_resource_uni(glui32 filenum, glui32 rock) {
    return openResource(filenum, rock, 1, "stream_open_resource_uni: unable to create stream.");
}

// ---------------------------------------------------------------------------------------
// The current stream, iteration, rocks

void gli_stream_set_current(stream_t *str) { gli_currentstr = str; }

void glk_stream_set_current(strid_t str) { gli_stream_set_current(str); }

strid_t glk_stream_get_current(void) { return gli_currentstr; }

strid_t glk_stream_iterate(strid_t str, glui32 *rockptr) {
    strid_t next = str ? str->next : gli_streamlist;
    if (rockptr) *rockptr = next ? next->rock : 0;
    return next;
}

glui32 glk_stream_get_rock(strid_t str) {
    if (!str) {
        gli_strict_warning("stream_get_rock: invalid ref.");
        return 0;
    }
    return str->rock;
}

// ---------------------------------------------------------------------------------------
// Positions

// stdio demands a seek between a read and a write on the same file; seeking to the current
// position satisfies it without moving.
void gli_stream_ensure_op(stream_t *str, glui32 op) {
    if (str->lastop != 0 && str->lastop != op) fseek(str->file, ftell(str->file), SEEK_SET);
    str->lastop = op;
}

int gli_stream_write_failed(stream_t *str) {
    if (!str || str->type != strtype_File || !str->file) return 0;
    // fflush is defined only after output; any earlier failure is in the error flag.
    if (str->lastop == filemode_Write && fflush(str->file) != 0) return 1;
    if (ferror(str->file)) return 1;
    // A file that is to replace an older one must be on the disk before it does.
    if (str->partialpath && !str->syncfailed && fsync(fileno(str->file)) != 0)
        str->syncfailed = 1;
    return str->syncfailed;
}

// A unicode file of binary data holds 4 bytes per character, and its positions count
// characters; a unicode file of text holds UTF-8, and its positions count bytes.
static bool isFourByteFile(const stream_t *str) { return str->unicode && str->isbinary; }

// Memory and resource positions move within the valid data: [0, end of valid data].
template <typename T>
static void setBufferPosition(T *start, T *&ptr, T *eof, glsi32 pos, glui32 seekmode) {
    long long target = pos;
    if (seekmode == seekmode_Current) target += ptr - start;
    else if (seekmode == seekmode_End) target += eof - start;
    long long limit = eof - start;
    if (target < 0) target = 0;
    if (target > limit) target = limit;
    ptr = start + target;
}

void glk_stream_set_position(strid_t str, glsi32 pos, glui32 seekmode) {
    if (!str) {
        gli_strict_warning("stream_set_position: invalid ref");
        return;
    }
    switch (str->type) {
    case strtype_File: {
        str->lastop = 0;
        int whence = seekmode == seekmode_Current ? SEEK_CUR
                     : seekmode == seekmode_End   ? SEEK_END
                                                  : SEEK_SET;
        long offset = isFourByteFile(str) ? long(pos) * 4 : long(pos);
        fseek(str->file, offset, whence);
        break;
    }
    case strtype_Memory:
    case strtype_Resource:
        if (str->type == strtype_Memory && str->unicode)
            setBufferPosition(str->ubuf, str->ubufptr, str->ubufeof, pos, seekmode);
        else
            setBufferPosition(str->buf, str->bufptr, str->bufeof, pos, seekmode);
        break;
    default:
        break;
    }
}

glui32 glk_stream_get_position(strid_t str) {
    if (!str) {
        gli_strict_warning("stream_get_position: invalid ref");
        return 0;
    }
    switch (str->type) {
    case strtype_File: {
        long pos = ftell(str->file);
        return glui32(isFourByteFile(str) ? pos / 4 : pos);
    }
    case strtype_Memory:
    case strtype_Resource:
        if (str->type == strtype_Memory && str->unicode) return glui32(str->ubufptr - str->ubuf);
        return glui32(str->bufptr - str->buf);
    default:
        return 0;
    }
}

int gli_stream_get_size(stream_t *str, unsigned long long *size) {
    if (!str) return 0;
    switch (str->type) {
    case strtype_File: {
        // Output still in the stream's buffer is part of the file.
        if (str->lastop == filemode_Write) fflush(str->file);
        struct stat st;
        if (fstat(fileno(str->file), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
        const unsigned long long bytes = (unsigned long long)st.st_size;
        *size = isFourByteFile(str) ? bytes / 4 : bytes;
        return 1;
    }
    case strtype_Memory:
    case strtype_Resource:
        if (str->type == strtype_Memory && str->unicode) *size = size_t(str->ubufeof - str->ubuf);
        else *size = size_t(str->bufeof - str->buf);
        return 1;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------
// Reading

// The next byte of a file, or false at its end.
static bool takeFileByte(FILE *fl, glui32 *out) {
    const int byte = getc(fl);
    if (byte == EOF) return false;
    *out = glui32(byte);
    return true;
}

// The next byte of a byte-quartet buffer, or false at the end of capacity.
static bool takeByte(stream_t *str, glui32 *out) {
    if (str->bufptr >= str->bufend) return false;
    *out = *str->bufptr++;
    return true;
}

// One character of a unicode file or resource stream: four bytes big-endian in binary data,
// one UTF-8 sequence in text, through the library's one decoder: an ill-formed sequence reads
// as U+FFFD, and a byte that ends one without belonging to it is handed back by unread(), to
// begin the next character. The bytes come from next(&byte), false at the end of the data;
// false when no character is left there.
template <typename NextByte, typename UnreadByte>
static bool readUnicodeChar(const stream_t *str, NextByte next, UnreadByte unread, glui32 *out) {
    glui32 byte;
    if (str->isbinary) {
        glui32 ch = 0;
        for (int ix = 0; ix < 4; ix++) {
            if (!next(&byte)) return false;
            ch = (ch << 8) | byte;
        }
        *out = ch;
        return true;
    }
    gli_utf8_state_t state = {};
    for (;;) {
        glui32 ch;
        if (!next(&byte)) {
            ch = gli_utf8_end(&state);
            if (ch == GLI_UTF8_MORE) return false;
        } else {
            int again;
            ch = gli_utf8_feed(&state, (unsigned char)byte, &again);
            if (again) unread(byte);
        }
        if (ch != GLI_UTF8_MORE) {
            *out = ch;
            return true;
        }
    }
}

// The next character of a stream read character by character, without counting it.
static bool readOne(stream_t *str, glui32 *out) {
    switch (str->type) {
    case strtype_File: {
        gli_stream_ensure_op(str, filemode_Read);
        FILE *fl = str->file;
        if (str->unicode)
            return readUnicodeChar(
                str, [fl](glui32 *byte) { return takeFileByte(fl, byte); },
                [fl](glui32 byte) { ungetc(int(byte), fl); }, out);
        return takeFileByte(fl, out);
    }
    case strtype_Memory:
        if (str->unicode) {
            if (str->ubufptr >= str->ubufend) return false;
            *out = *str->ubufptr++;
            return true;
        }
        return takeByte(str, out);
    case strtype_Resource:
        if (str->unicode)
            return readUnicodeChar(
                str, [str](glui32 *byte) { return takeByte(str, byte); },
                [str](glui32) { str->bufptr--; }, out);
        return takeByte(str, out);
    default:
        return false;
    }
}

static unsigned char narrow(glui32 ch) { return ch > 255 ? '?' : (unsigned char)ch; }

glsi32 gli_get_char(stream_t *str, int want_unicode) {
    if (!str || !str->readable) return -1;
    glui32 ch;
    if (!readOne(str, &ch)) return -1;
    str->readcount++;
    if (!want_unicode && ch > 255) return '?';
    return glsi32(ch);
}

// Streams whose elements can be moved in bulk: memory streams and byte resource streams.
static bool isBulkBuffer(const stream_t *str) {
    return str->type == strtype_Memory || (str->type == strtype_Resource && !str->unicode);
}

// Elements left before the end of capacity of a bulk buffer.
static glui32 bulkLeft(const stream_t *str) {
    if (str->type == strtype_Memory && str->unicode) return glui32(str->ubufend - str->ubufptr);
    return glui32(str->bufend - str->bufptr);
}

// Copies count elements from a bulk buffer's position into cbuf or ubuf and advances.
static void bulkCopy(stream_t *str, char *cbuf, glui32 *ubuf, glui32 count) {
    if (count == 0) return;
    if (str->type == strtype_Memory && str->unicode) {
        if (ubuf) memcpy(ubuf, str->ubufptr, count * sizeof(glui32));
        else
            for (glui32 ix = 0; ix < count; ix++) cbuf[ix] = (char)narrow(str->ubufptr[ix]);
        str->ubufptr += count;
    } else {
        if (cbuf) memcpy(cbuf, str->bufptr, count);
        else
            for (glui32 ix = 0; ix < count; ix++) ubuf[ix] = str->bufptr[ix];
        str->bufptr += count;
    }
}

glui32 gli_get_buffer(stream_t *str, char *cbuf, glui32 *ubuf, glui32 len) {
    if (!str || !str->readable) return 0;
    glui32 count = 0;
    if (isBulkBuffer(str)) {
        count = len < bulkLeft(str) ? len : bulkLeft(str);
        bulkCopy(str, cbuf, ubuf, count);
    } else if (str->type == strtype_File && !str->unicode && cbuf) {
        gli_stream_ensure_op(str, filemode_Read);
        count = glui32(fread(cbuf, 1, len, str->file));
    } else {
        glui32 ch;
        while (count < len && readOne(str, &ch)) {
            if (cbuf) cbuf[count] = (char)narrow(ch);
            else ubuf[count] = ch;
            count++;
        }
    }
    str->readcount += count;
    return count;
}

glui32 gli_get_line(stream_t *str, char *cbuf, glui32 *ubuf, glui32 len) {
    if (!str || !str->readable || len == 0) return 0;
    glui32 count = 0;
    if (isBulkBuffer(str)) {
        glui32 avail = len - 1 < bulkLeft(str) ? len - 1 : bulkLeft(str);
        if (str->type == strtype_Memory && str->unicode) {
            while (count < avail && str->ubufptr[count] != '\n') count++;
        } else {
            while (count < avail && str->bufptr[count] != '\n') count++;
        }
        if (count < avail) count++; // the newline itself
        bulkCopy(str, cbuf, ubuf, count);
    } else if (str->type == strtype_File && !str->unicode && cbuf) {
        gli_stream_ensure_op(str, filemode_Read);
        int size = len > glui32(INT_MAX) ? INT_MAX : int(len);
        if (fgets(cbuf, size, str->file)) count = glui32(strlen(cbuf));
    } else {
        glui32 ch;
        while (count < len - 1 && readOne(str, &ch)) {
            if (cbuf) cbuf[count] = (char)narrow(ch);
            else ubuf[count] = ch;
            count++;
            if (ch == '\n') break;
        }
    }
    if (cbuf) cbuf[count] = '\0';
    else ubuf[count] = 0;
    str->readcount += count;
    return count;
}

glsi32 glk_get_char_stream(strid_t str) {
    if (!str) {
        gli_strict_warning("get_char_stream: invalid ref");
        return -1;
    }
    return gli_get_char(str, 0);
}

glsi32 glk_get_char_stream_uni(strid_t str) {
    if (!str) {
        gli_strict_warning("get_char_stream_uni: invalid ref");
        return -1;
    }
    return gli_get_char(str, 1);
}

glui32 glk_get_buffer_stream(strid_t str, char *buf, glui32 len) {
    if (!str) {
        gli_strict_warning("get_buffer_stream: invalid ref");
        return 0xFFFFFFFF;
    }
    return gli_get_buffer(str, buf, nullptr, len);
}

glui32 glk_get_buffer_stream_uni(strid_t str, glui32 *buf, glui32 len) {
    if (!str) {
        gli_strict_warning("get_buffer_stream_uni: invalid ref");
        return 0xFFFFFFFF;
    }
    return gli_get_buffer(str, nullptr, buf, len);
}

glui32 glk_get_line_stream(strid_t str, char *buf, glui32 len) {
    if (!str) {
        gli_strict_warning("get_line_stream: invalid ref");
        return 0xFFFFFFFF;
    }
    return gli_get_line(str, buf, nullptr, len);
}

glui32 glk_get_line_stream_uni(strid_t str, glui32 *buf, glui32 len) {
    if (!str) {
        gli_strict_warning("get_line_stream_uni: invalid ref");
        return 0xFFFFFFFF;
    }
    return gli_get_line(str, nullptr, buf, len);
}

// ---------------------------------------------------------------------------------------
// Writing

static bool sEchoing = false; // a window's text is being echoed into another window's stream

// The echo stream of the window that owns window stream str. A window's echo never goes
// back into its own stream, nor into a window stream while one window already echoes into
// another: windows that echo into each other would repeat without end.
static stream_t *echoOf(stream_t *str) {
    stream_t *echo = str->win->echostr;
    if (echo == str || (echo && echo->type == strtype_Window && sEchoing)) return nullptr;
    return echo;
}

// Runs write, which echoes into the stream echo, marking a window's echo into another window.
template <typename Write> static void echoInto(stream_t *echo, Write write) {
    const bool windowEcho = echo->type == strtype_Window;
    if (windowEcho) sEchoing = true;
    write();
    if (windowEcho) sEchoing = false;
}

// Writes one character to a file stream: a byte file takes the byte ch (below 256); a unicode
// file of binary data takes 4 bytes, most significant first; one of text takes UTF-8. A
// failed write is noted (gli_stream_note_failure).
static void putFileChar(stream_t *str, glui32 ch) {
    FILE *fl = str->file;
    int result;
    if (str->unicode && !str->isbinary) {
        result = gli_putchar_utf8(ch, fl);
    } else {
        result = 0;
        if (str->unicode) {
            result |= putc(int((ch >> 24) & 0xFF), fl);
            result |= putc(int((ch >> 16) & 0xFF), fl);
            result |= putc(int((ch >> 8) & 0xFF), fl);
        }
        result |= putc(int(ch & 0xFF), fl);
    }
    if (result < 0) [[unlikely]] gli_stream_note_failure(str);
}

// Stores one element at a memory stream's position; a full buffer drops it.
static void putMemory(stream_t *str, glui32 ch) {
    if (str->unicode) {
        if (str->ubufptr >= str->ubufend) return;
        *str->ubufptr++ = ch;
        if (str->ubufptr > str->ubufeof) str->ubufeof = str->ubufptr;
    } else {
        if (str->bufptr >= str->bufend) return;
        *str->bufptr++ = (unsigned char)ch;
        if (str->bufptr > str->bufeof) str->bufeof = str->bufptr;
    }
}

void gli_put_char(stream_t *str, unsigned char ch) {
    if (!str || !str->writable) return;
    str->writecount++;
    switch (str->type) {
    case strtype_File:
        gli_stream_ensure_op(str, filemode_Write);
        putFileChar(str, ch);
        break;
    case strtype_Window:
        if (str->win->line_request) {
            gli_strict_warning("put_char: window has pending line request");
            return;
        }
        gli_window_put_char(str->win, ch);
        if (stream_t *echo = echoOf(str)) echoInto(echo, [&] { gli_put_char(echo, ch); });
        break;
    case strtype_Memory:
        putMemory(str, ch);
        break;
    default:
        break;
    }
}

void gli_put_char_uni(stream_t *str, glui32 ch) {
    if (!str || !str->writable) return;
    str->writecount++;
    switch (str->type) {
    case strtype_File:
        gli_stream_ensure_op(str, filemode_Write);
        putFileChar(str, str->unicode ? ch : narrow(ch));
        break;
    case strtype_Window:
        if (str->win->line_request) {
            gli_strict_warning("put_char_uni: window has pending line request");
            return;
        }
        gli_window_put_char(str->win, ch);
        if (stream_t *echo = echoOf(str)) echoInto(echo, [&] { gli_put_char_uni(echo, ch); });
        break;
    case strtype_Memory:
        putMemory(str, str->unicode ? ch : narrow(ch));
        break;
    default:
        break;
    }
}

void gli_put_buffer(stream_t *str, const unsigned char *buf, glui32 len) {
    if (!str || !str->writable) return;
    str->writecount += len;
    switch (str->type) {
    case strtype_File:
        gli_stream_ensure_op(str, filemode_Write);
        if (str->unicode) {
            for (glui32 ix = 0; ix < len; ix++) putFileChar(str, buf[ix]);
        } else if (len && fwrite(buf, 1, len, str->file) != len) [[unlikely]] {
            gli_stream_note_failure(str);
        }
        break;
    case strtype_Window:
        if (str->win->line_request) {
            gli_strict_warning("put_buffer: window has pending line request");
            return;
        }
        gli_window_put_bytes(str->win, buf, len);
        if (stream_t *echo = echoOf(str)) echoInto(echo, [&] { gli_put_buffer(echo, buf, len); });
        break;
    case strtype_Memory: {
        // What does not fit is dropped; the count above still holds the full length.
        if (str->unicode) {
            glui32 room = str->ubufptr < str->ubufend ? glui32(str->ubufend - str->ubufptr) : 0;
            glui32 count = len < room ? len : room;
            for (glui32 ix = 0; ix < count; ix++) str->ubufptr[ix] = buf[ix];
            str->ubufptr += count;
            if (str->ubufptr > str->ubufeof) str->ubufeof = str->ubufptr;
        } else {
            glui32 room = str->bufptr < str->bufend ? glui32(str->bufend - str->bufptr) : 0;
            glui32 count = len < room ? len : room;
            if (count) memcpy(str->bufptr, buf, count);
            str->bufptr += count;
            if (str->bufptr > str->bufeof) str->bufeof = str->bufptr;
        }
        break;
    }
    default:
        break;
    }
}

void gli_stream_echo_line(stream_t *str, const char *buf, glui32 len) {
    gli_put_buffer(str, (const unsigned char *)buf, len);
    gli_put_char(str, '\n');
}

void gli_stream_echo_line_uni(stream_t *str, const glui32 *buf, glui32 len) {
    for (glui32 ix = 0; ix < len; ix++) gli_put_char_uni(str, buf[ix]);
    gli_put_char(str, '\n');
}

// ---------------------------------------------------------------------------------------
// The glk_put_ calls

void glk_put_char(unsigned char ch) { gli_put_char(gli_currentstr, ch); }

void glk_put_char_stream(strid_t str, unsigned char ch) {
    if (!str) {
        gli_strict_warning("put_char_stream: invalid ref");
        return;
    }
    gli_put_char(str, ch);
}

void glk_put_string(const char *s) {
    gli_put_buffer(gli_currentstr, (const unsigned char *)s, glui32(strlen(s)));
}

void glk_put_string_stream(strid_t str, const char *s) {
    if (!str) {
        gli_strict_warning("put_string_stream: invalid ref");
        return;
    }
    gli_put_buffer(str, (const unsigned char *)s, glui32(strlen(s)));
}

void glk_put_buffer(const char *buf, glui32 len) {
    gli_put_buffer(gli_currentstr, (const unsigned char *)buf, len);
}

void glk_put_buffer_stream(strid_t str, const char *buf, glui32 len) {
    if (!str) {
        gli_strict_warning("put_string_stream: invalid ref");
        return;
    }
    gli_put_buffer(str, (const unsigned char *)buf, len);
}

void glk_put_char_uni(glui32 ch) { gli_put_char_uni(gli_currentstr, ch); }

void glk_put_char_stream_uni(strid_t str, glui32 ch) {
    if (!str) {
        gli_strict_warning("put_char_stream: invalid ref");
        return;
    }
    gli_put_char_uni(str, ch);
}

void glk_put_string_uni(const glui32 *s) {
    for (; *s; s++) gli_put_char_uni(gli_currentstr, *s);
}

void glk_put_string_stream_uni(strid_t str, const glui32 *s) {
    if (!str) {
        gli_strict_warning("put_string_stream: invalid ref");
        return;
    }
    for (; *s; s++) gli_put_char_uni(str, *s);
}

void glk_put_buffer_uni(const glui32 *buf, glui32 len) {
    for (glui32 ix = 0; ix < len; ix++) gli_put_char_uni(gli_currentstr, buf[ix]);
}

void glk_put_buffer_stream_uni(strid_t str, const glui32 *buf, glui32 len) {
    if (!str) {
        gli_strict_warning("put_string_stream: invalid ref");
        return;
    }
    for (glui32 ix = 0; ix < len; ix++) gli_put_char_uni(str, buf[ix]);
}

void glk_set_style(glui32 styl) { gli_stream_set_style(gli_currentstr, styl); }

void glk_set_style_stream(strid_t str, glui32 styl) {
    if (!str) {
        gli_strict_warning("set_style_stream: invalid ref");
        return;
    }
    gli_stream_set_style(str, styl);
}
