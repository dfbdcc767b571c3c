// The temporary copy of an archive read from a pipe, with the Linux
// facilities it needs: O_TMPFILE, and an at once unlinked file where the
// file system refuses that.
#include "host/archive_copy.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int ArchiveIsSeekable(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return 1;  // let the reads report the trouble
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return 0;
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return 1;
    return lseek(fd, 0, SEEK_CUR) >= 0 || errno != ESPIPE;
}

static const char *temporary_directory() {
    const char *dir = getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// A file open for reading and writing that no name leads to: -1 with errno
// set when none can be made.
static int unnamed_file() {
    const char *dir = temporary_directory();
#ifdef O_TMPFILE
    int fd = open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) return fd;
    // Only a kernel or file system without O_TMPFILE gets the named file.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
#endif
    size_t size = strlen(dir) + sizeof "/pelkoXXXXXX";
    char *name = (char *)malloc(size);
    if (!name) {
        errno = ENOMEM;
        return -1;
    }
    snprintf(name, size, "%s/pelkoXXXXXX", dir);
    int named = mkstemp(name);
    if (named >= 0) {
        unlink(name);
        fcntl(named, F_SETFD, FD_CLOEXEC);
    }
    int saved = errno;
    free(name);
    errno = saved;
    return named;
}

static int write_all(int fd, const char *data, size_t count) {
    while (count > 0) {
        ssize_t n = write(fd, data, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return -1;
        }
        data += n;
        count -= (size_t)n;
    }
    return 0;
}

int ArchiveCopy(int fd, int *copy, int64_t *length, int *stage) {
    *copy = -1;
    *length = 0;
    int out = unnamed_file();
    if (out < 0) {
        *stage = ARCHIVE_COPY_CREATE;
        return errno ? errno : EIO;
    }
    enum { BLOCK = 65536 };
    char *block = (char *)malloc(BLOCK);
    if (!block) {
        close(out);
        *stage = ARCHIVE_COPY_CREATE;
        return ENOMEM;
    }
    int64_t total = 0;
    int error = 0;
    for (;;) {
        ssize_t n = read(fd, block, BLOCK);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            *stage = ARCHIVE_COPY_READ;
            break;
        }
        if (n == 0) break;
        if (write_all(out, block, (size_t)n) != 0) {
            error = errno;
            *stage = ARCHIVE_COPY_WRITE;
            break;
        }
        total += n;
    }
    free(block);
    if (!error && lseek(out, 0, SEEK_SET) != 0) {
        error = errno;
        *stage = ARCHIVE_COPY_WRITE;
    }
    if (error) {
        close(out);
        return error;
    }
    *copy = out;
    *length = total;
    return 0;
}
