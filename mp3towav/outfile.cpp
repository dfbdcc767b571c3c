// The WAV output. The samples go to a new file in the target's directory,
// which takes the target's name only when the whole file is written: an
// input that cannot be read or holds no audio, a full disk or any other
// failure leaves an existing target as it was and no partial file behind.
//
// Where the file system allows it the new file has no name at all
// (O_TMPFILE) until it is linked in at the end, so that not even a killed
// run leaves it behind; elsewhere it gets a name of its own that no other
// file has (created exclusively) and is renamed over the target.
//
// A target that is no regular file (a device such as /dev/null or
// /dev/full, a pipe, a dangling link) or that is standard output or
// standard error itself (mp3towav IN /dev/stdout > OUT) is written in
// place: there a rename would replace the name, not fill the file.
#include "outfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The directory part of path with its final slash; empty for a name in
// the current directory.
std::string directory_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool is_file_of(const struct stat &st, int fd) {
    struct stat other;
    return fstat(fd, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
}

#ifdef O_TMPFILE
// Gives the unnamed file open on fd the name path. Linking the descriptor
// itself needs a privilege; its entry under /proc serves everyone else.
int link_unnamed(int fd, const char *path) {
    if (linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return -1;
    char proc_path[40];
    snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, proc_path, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
}
#endif

// Puts a new name beside the target into out->temp: with unnamed_fd below
// 0 by creating a file with the given mode (the descriptor is returned),
// otherwise by linking the unnamed file open there (0 is returned). -1 with
// errno set when it fails.
int take_temp_name(OutputFile *out, int unnamed_fd, mode_t mode) {
    static unsigned serial;
    const std::string dir = directory_of(out->target);
    // A name left by a run that was killed is passed over.
    for (int attempt = 0; attempt < 100; attempt++) {
        char name[64];
        snprintf(name, sizeof name, ".mp3towav-%lx.%x.tmp", static_cast<unsigned long>(getpid()),
                 serial++);
        const std::string path = dir + name;
        int r;
        if (unnamed_fd < 0) {
            r = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        } else {
#ifdef O_TMPFILE
            r = link_unnamed(unnamed_fd, path.c_str());
#else
            errno = EINVAL;
            r = -1;
#endif
        }
        if (r >= 0) {
            out->temp = path;
            return r;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

void remove_temp(OutputFile *out) {
    if (!out->temp.empty()) {
        const int saved = errno;
        unlink(out->temp.c_str());
        errno = saved;
        out->temp.clear();
    }
}

}  // namespace

int open_output(const char *name, OutputFile *out) {
    out->f = nullptr;
    out->direct = out->unnamed = out->replaces = false;
    out->target = name;
    out->temp.clear();

    struct stat link_st, st;
    if (lstat(name, &link_st) != 0) {
        // Nothing there yet; any other failure (a file in a directory's
        // place, say) is the output's.
        if (errno != ENOENT) return -1;
    } else if (stat(name, &st) != 0 || !S_ISREG(st.st_mode) || is_file_of(st, STDOUT_FILENO) ||
               is_file_of(st, STDERR_FILENO)) {
        out->direct = true;
        out->f = fopen(name, "wb");
        return out->f ? 0 : -1;
    } else {
        // A symbolic link stays a link: the file it leads to is replaced.
        if (S_ISLNK(link_st.st_mode)) {
            char *real = realpath(name, nullptr);
            if (!real) return -1;
            out->target = real;
            free(real);
        }
        // A file that could not be written in place is not replaced either.
        if (access(out->target.c_str(), W_OK) != 0) return -1;
        out->replaces = true;
    }

    int fd = -1;
#ifdef O_TMPFILE
    const std::string dir = directory_of(out->target);
    fd = open(dir.empty() ? "." : dir.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd >= 0)
        out->unnamed = true;
    else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return -1;
#endif
    if (fd < 0) fd = take_temp_name(out, -1, out->replaces ? 0600 : 0666);
    if (fd < 0) return -1;
    if (out->replaces) {
        // The new file takes the place of the old one with its permissions,
        // and its owner where this process may give a file away.
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {
        }
        fchmod(fd, st.st_mode & 07777);
    }
    out->f = fdopen(fd, "wb");
    if (!out->f) {
        const int saved = errno;
        close(fd);
        remove_temp(out);
        errno = saved;
        return -1;
    }
    return 0;
}

int commit_output(OutputFile *out) {
    FILE *f = out->f;
    out->f = nullptr;
    if (out->direct) return fclose(f) == 0 ? 0 : -1;

    if (out->unnamed) {
        // The file is closed first, so that a failure to write its last
        // bytes is met before it has a name; a second descriptor keeps it
        // for the link.
        const int keep = dup(fileno(f));
        if (fclose(f) != 0 || keep < 0) {
            const int saved = errno;
            if (keep >= 0) close(keep);
            errno = saved;
            return -1;
        }
        int r = -1;
#ifdef O_TMPFILE
        // Where nothing stood, the file is linked under the target's name
        // at once; where something stands (or has come since), it is
        // linked under a name of its own and renamed over it.
        if (!out->replaces) {
            r = link_unnamed(keep, out->target.c_str());
            if (r != 0 && errno == EEXIST) r = take_temp_name(out, keep, 0);
        } else {
            r = take_temp_name(out, keep, 0);
        }
#endif
        const int saved = errno;
        close(keep);
        errno = saved;
        if (r != 0) return -1;
        if (out->temp.empty()) return 0;
    } else if (fclose(f) != 0) {
        remove_temp(out);
        return -1;
    }

    if (rename(out->temp.c_str(), out->target.c_str()) != 0) {
        remove_temp(out);
        return -1;
    }
    out->temp.clear();
    return 0;
}

void discard_output(OutputFile *out) {
    if (out->f) {
        fclose(out->f);
        out->f = nullptr;
    }
    remove_temp(out);
}
