// An archive that cannot be read at any position (a pipe, a FIFO, a socket,
// a terminal) is read through a copy in an unnamed temporary file. On AROS
// a pipe handler's file does not seek either; only this host layer knows how
// to make the copy.
#pragma once
#include <cstdint>

// 1 when the open descriptor can be positioned anywhere (a file, a disk),
// 0 when it can only be read from start to end.
int ArchiveIsSeekable(int fd);

// Where a copy failed.
enum { ARCHIVE_COPY_CREATE = 1, ARCHIVE_COPY_READ = 2, ARCHIVE_COPY_WRITE = 3 };

// Reads fd to its end into a temporary file in $TMPDIR (or /tmp when TMPDIR
// is unset or empty) that has no name, so that it goes when it is closed or
// the process ends, however it ends. On success returns 0, *copy is the
// temporary file's descriptor at position 0 and *length its size. Otherwise
// returns the error number, *stage tells what failed (ARCHIVE_COPY_...),
// and nothing is left behind.
int ArchiveCopy(int fd, int *copy, int64_t *length, int *stage);
