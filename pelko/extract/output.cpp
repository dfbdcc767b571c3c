// The output sink: every decompressed byte of a member passes through flush,
// which keeps the running CRC-32 and writes the bytes to the member's file or
// to standard output, converting line ends for members in text mode.
#include "pelko.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

enum { TEXT_TARGET_SIZE = 65536 };
// The attribute of a PKWARE VMS block that holds the record format, and
// the "VFAB" mark of a Kelo VMS block of file attributes.
enum { PKVMS_RECORD_ATTRIBUTES = 4 };
static const uint32_t KELOVMS_SIGNATURE = 0x42414656u;

// Opens name for writing without following a symbolic link in its place and
// without writing through a hard link into a file that other names share:
// such a link is replaced by a new file, what it pointed to is left alone.
// A named pipe or a device in the file's place is replaced the same way (a
// pipe without a reader would otherwise hold the open for ever).
static int open_replacing_links(const char *name) {
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW;
    // The usual case: a new name, nothing to look at.
    int fd = open(name, flags | O_EXCL, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    struct stat st;
    if (lstat(name, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) &&
        !S_ISDIR(st.st_mode)) {
        unlink(name);
        return open(name, flags | O_EXCL, 0666);
    }
    fd = open(name, flags | O_NONBLOCK, 0666);
    if (fd < 0 && errno == ELOOP && lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) {
        unlink(name);
        fd = open(name, flags | O_NONBLOCK, 0666);
    }
    if (fd < 0) return -1;
    int fl = fcntl(fd, F_GETFL);
    if (fl != -1) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        // Something other than a file took the name between the looks.
        close(fd);
        unlink(name);
        return open(name, flags | O_EXCL, 0666);
    }
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // The archive being read is replaced, not truncated under the reader:
        // the members still to come are read from the old file.
        struct stat archive;
        int is_archive = G.archive_fd >= 0 && fstat(G.archive_fd, &archive) == 0 &&
                         archive.st_dev == st.st_dev && archive.st_ino == st.st_ino;
        if (st.st_nlink > 1 || is_archive) {
            close(fd);
            unlink(name);
            return open(name, flags | O_EXCL, 0666);
        }
        if (st.st_size > 0 && ftruncate(fd, 0) != 0) {
            int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
    }
    return fd;
}

int open_outfile() {
    int fd = open_replacing_links(G.filename);
    FILE *f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        int e = errno;
        if (fd >= 0) close(fd);
        message(0x401, "error:  cannot create %s\n        %s\n",
                shown(G.filename), strerror(e));
        G.outfile = nullptr;
        return 1;
    }
    G.outfile = f;
    return 0;
}

static int report_write_error() {
    message(0x421, "%s:  write error (disk full?).  Continue? (y/n/^C) ",
            shown(G.filename));
    G.answer[0] = 0;
    read_answer_line(G.answer, sizeof G.answer);
    G.disk_full = G.answer[0] == 'y' ? 1 : 2;
    return RC_DISK;
}

// Writes size bytes to the member's destination: 0, or 50 after a write error.
static int write_out(const uch *bytes, uint64_t size) {
    if (G.opt_to_stdout) {
        if (G.message_sink(&G, bytes, (unsigned long)size, 0) == 0) return 0;
        // Standard output took less than it was given (a full disk behind a
        // redirection, a closed pipe): nothing later can reach it either, so
        // the run stops with a write error instead of ending as a success.
        G.disk_full = 2;
        return RC_DISK;
    }
    int fd = fileno(G.outfile);
    uint64_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return report_write_error();
        done += (uint64_t)n;
    }
    return 0;
}

// Record format of a VMS member from its local extra field: 2 means
// variable-length records.
static int vms_record_format(const uch *ef, unsigned len) {
    int format = 0;
    ExtraBlocks blocks = extra_blocks(ef, len);
    ExtraBlock b;
    while (next_extra_block(&blocks, &b) == EXTRA_BLOCK) {
        const uch *data = b.data;
        unsigned blen = b.length;
        if (b.tag == EF_PKVMS && blen >= 4) {
            if ((uint32_t)makelong(data) == crc32(0, data + 4, blen - 4)) {
                // After the CRC-32: attributes laid out as blocks are.
                ExtraBlocks attributes = extra_blocks(data + 4, blen - 4);
                ExtraBlock a;
                while (next_extra_block(&attributes, &a) == EXTRA_BLOCK)
                    if (a.tag == PKVMS_RECORD_ATTRIBUTES && a.length > 0) format = a.data[0] & 0x0F;
            } else {
                // Straight to the sink: the buffer being flushed may be window,
                // which message() would format over.
                static const char warning[] = "[Warning: CRC error, discarding PKWARE extra field]\n";
                G.message_sink(&G, (const uch *)warning, sizeof warning - 1, 0x401);
            }
        } else if (b.tag == EF_KELOVMS && blen >= 4 && makelong(data) == KELOVMS_SIGNATURE) {
            unsigned expanded = 0;
            uch *x = extract_kelovms_block(data, blen, &expanded, nullptr, 0);
            if (x) {
                if (expanded > 31) format = x[31] & 0x0F;
                free(x);
            }
        }
    }
    return format;
}

int flush(uch *buf, uint64_t size, int from_unshrink) {
    G.crc_value = crc32((uint32_t)G.crc_value, buf, size);
    if (G.opt_test || size == 0) return 0;
    if (G.disk_full) return RC_DISK;

    if (!G.current_entry->text_mode) {
        int r = write_out(buf, size);
        return r == RC_DISK ? RC_DISK : 0;
    }

    // Text mode. unshrink hands over out_buffer itself, so its output is
    // converted into the second buffer.
    uch *target;
    if (from_unshrink || buf == G.out_buffer) {
        if (!G.out_buffer2) G.out_buffer2 = (uch *)malloc(TEXT_TARGET_SIZE);
        target = G.out_buffer2;
    } else {
        if (!G.out_buffer) G.out_buffer = (uch *)malloc(TEXT_TARGET_SIZE + 1);
        target = G.out_buffer;
    }
    if (!target || size > TEXT_TARGET_SIZE) {
        // Nowhere to convert into (no memory, or a caller breaking the size
        // limit): write the bytes unconverted rather than lose them.
        int r = write_out(buf, size);
        return r == RC_DISK ? RC_DISK : 0;
    }

    int was_new = G.new_member;
    if (G.new_member) {
        G.record_state = -1;
        if (G.current_entry->host_system == 2 && G.extra_field && G.local_header.extra_length &&
            vms_record_format(G.extra_field, G.local_header.extra_length) == 2)
            G.record_state = 0;
        G.new_member = 0;
        G.last_was_cr = 0;
    }

    uint64_t tn = 0, i = 0;
    if (G.record_state >= 0) {
        while (i < size) {
            switch (G.record_state) {
            case 0:
                G.record_length = 0;
                if (size - i == 1) {
                    G.record_length = buf[i++];
                    G.record_state = 1;
                } else {
                    G.record_length = buf[i] | (unsigned)buf[i + 1] << 8;
                    i += 2;
                    G.record_state = 2;
                }
                G.record_pad = G.record_length & 1;
                break;
            case 1:
                G.record_length += (unsigned)buf[i++] * 256;
                G.record_state = 2;
                break;
            case 2: {
                uint64_t n = size - i;
                if (G.record_length < n) {
                    n = G.record_length;
                    G.record_state = 3;
                }
                if (n >= TEXT_TARGET_SIZE - tn) {
                    uint64_t fit = TEXT_TARGET_SIZE - tn;
                    memcpy(target + tn, buf + i, fit);
                    i += fit;
                    n -= fit;
                    G.record_length -= (unsigned)fit;
                    int r = write_out(target, TEXT_TARGET_SIZE);
                    if (r) return r == RC_DISK ? RC_DISK : 0;
                    tn = 0;
                }
                memcpy(target + tn, buf + i, n);
                tn += n;
                i += n;
                G.record_length -= (unsigned)n;
                break;
            }
            case 3:
                if (tn > TEXT_TARGET_SIZE - 1) {
                    int r = write_out(target, tn);
                    if (r) return r == RC_DISK ? RC_DISK : 0;
                    tn = 0;
                }
                target[tn++] = '\n';
                G.record_state = G.record_pad ? 4 : 0;
                break;
            default:  // 4: the pad byte after an odd-length record
                i++;
                G.record_state = 0;
                break;
            }
        }
    } else {
        if (!was_new && buf[0] == '\n' && G.last_was_cr) {
            G.last_was_cr = 0;
            if (size == 1) return 0;
            i = 1;
        } else {
            G.last_was_cr = 0;
        }
        for (; i < size; i++) {
            uch c = buf[i];
            if (c == '\r') {
                target[tn++] = '\n';
                if (i == size - 1)
                    G.last_was_cr = 1;
                else if (buf[i + 1] == '\n')
                    i++;
            } else if (c != 0x1A) {
                target[tn++] = c;
            }
        }
    }
    if (tn) {
        int r = write_out(target, tn);
        if (r == RC_DISK) return RC_DISK;
    }
    return 0;
}
