// The output sink: every decompressed byte of a member passes through flush,
// which keeps the running CRC-32 and writes the bytes to the member's file or
// to standard output, converting line ends for members in text mode.
#include "pelko.h"
#include "extract/links.h"
#include "extract/parallel.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

enum { TEXT_TARGET_SIZE = 65536 };
// The attribute of a PKWARE VMS block that holds the record format, and
// the "VFAB" mark of a Kelo VMS block of file attributes.
enum { PKVMS_RECORD_ATTRIBUTES = 4 };
static const uint32_t KELOVMS_SIGNATURE = 0x42414656u;

// ---- The partial file ------------------------------------------------------
// A member is written to a new file beside its target and takes the
// member's name only once its data is complete: a failed or interrupted
// extraction then never leaves a partial file under a member's name and
// never costs an existing file. Whatever stood under the name (a file, a
// symbolic link, a hard link shared with other names, a named pipe, the
// archive being read) is replaced as a whole and left otherwise untouched.
//
// The host makes the partial file in the directory that the member's path
// led to when it was mapped, without a name where the file system allows
// it (so that not even a crash leaves it behind), and gives it its name
// there at the end. Only a decision to replace what stood under the name
// lets it replace a file: a file that appears under a name found free, or
// any name with -n, is left alone and the member is not extracted.
static TargetPartial *new_target_partial() {
    return (TargetPartial *)calloc(1, sizeof(TargetPartial));
}

static int replace_name = 1;  // extraction was decided over an existing file

void note_output_replace(int replace) { replace_name = replace; }

void remove_partial_output() { target_remove_all_partials(); }

static void report_cannot_create(const char *name, int error, int flags) {
    message(flags, "error:  cannot create %s\n        %s\n", shown(name), strerror(error));
}

int take_replace_decision() {
    int replace = replace_name;
    replace_name = 1;
    return replace;
}

int open_outfile(MemberWork *w, const char *name) {
    MemberOutput &out = w->out;
    out.replace_decided = take_replace_decision();
    out.partial_unnamed = 0;
    if (!out.partial) out.partial = new_target_partial();
    int fd = out.partial ? target_partial_create(out.partial, name, &out.partial_unnamed) : -1;
    FILE *f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        int e = out.partial ? errno : ENOMEM;
        if (fd >= 0) close(fd);
        if (out.partial) {
            target_partial_remove(out.partial);
            target_partial_release(out.partial);
        }
        out.partial_unnamed = 0;
        report_cannot_create(name, e, msg_warning);
        out.file = nullptr;
        return 1;
    }
    out.file = f;
    return 0;
}

int commit_outfile(MemberWork *w) {
    MemberOutput &out = w->out;
    int fd = out.file ? fileno(out.file) : -1;
    int e = target_partial_name(out.partial, fd, out.partial_unnamed, out.replace_decided);
    out.partial_unnamed = 0;
    if (out.file) {
        fclose(out.file);
        out.file = nullptr;
    }
    target_partial_release(out.partial);
    if (!e) return 0;
    return report_naming_error(w->m.filename, e, out.replace_decided);
}

int report_naming_error(const char *name, int e, int replace) {
    // The progress line of the member is out already, so the message
    // starts a line of its own.
    if (e == EEXIST && !replace) {
        message(msg_warning | msg_fresh_line,
                "warning:  %s not extracted (a file of that name appeared meanwhile)\n",
                shown(name));
        return COMMIT_NAME_TAKEN;
    }
    if (e == ESTALE) {
        message(msg_warning | msg_fresh_line,
                "error:  %s not extracted (its directory was replaced meanwhile)\n", shown(name));
        return COMMIT_DIR_CHANGED;
    }
    // A directory in the member's place, for instance.
    message(msg_warning | msg_fresh_line, "error:  cannot create %s\n        %s\n", shown(name),
            strerror(e));
    return COMMIT_FAILED;
}

void discard_outfile(MemberWork *w) {
    if (w == &G.work) discard_link_output();
    MemberOutput &out = w->out;
    if (out.file && out.file != stdout) fclose(out.file);
    out.file = nullptr;
    out.partial_unnamed = 0;
    if (out.partial) {
        target_partial_remove(out.partial);
        target_partial_release(out.partial);
    }
}

// The write-error question: asked at once by the main thread, or, for a
// member worked on by a worker, by the main thread in the member's turn.
static int report_write_error(MemberWork *w) {
    message(msg_warning | msg_fresh_line, "%s:  write error (disk full?).  Continue? (y/n/^C) ",
            shown(w->m.filename));
    char answer[sizeof G.answer];
    answer[0] = 0;
    if (w->held && thread_messages() != &G.messages) {
        held_answer(w->held, answer, sizeof answer);
    } else {
        // The main thread asks at once, once the members before are out;
        // what the member says from here on goes out at once too.
        if (w->held) {
            parallel_settle_before_current();
            w->held = nullptr;
        }
        read_answer_line(answer, sizeof answer);
    }
    w->out.disk_full = answer[0] == 'y' ? 1 : 2;
    return RC_DISK;
}

int report_standard_output_error() {
    int e = standard_output_error();
    message(msg_warning, "error:  write error on standard output\n        %s\n",
            strerror(e ? e : EIO));
    return RC_DISK;
}

// Writes size bytes to the member's destination: 0, or 50 after a write error.
static int write_out(MemberWork *w, const uch *bytes, uint64_t size) {
    if (G.opt_to_stdout) {
        if (w->held) {
            // Out in the member's turn; a failure there is reported then.
            if (hold_output(w->held, bytes, (unsigned long)size, 0, HELD_DATA) == 0) return 0;
            w->out.disk_full = 2;
            return RC_DISK;
        }
        if (G.message_sink(&G, bytes, (unsigned long)size, 0) == 0) return 0;
        // Standard output took less than it was given (a full disk behind a
        // redirection, a closed pipe, a descriptor closed before the start):
        // nothing later can reach it either, so the run stops with a write
        // error instead of ending as a success. Nor did the bytes end a line
        // anywhere: the message starts its own line without a fresh-line
        // break.
        report_standard_output_error();
        w->out.disk_full = 2;
        return RC_DISK;
    }
    // A symbolic link's target is gathered in memory until its CRC is known.
    if (collecting_link(w)) {
        collect_link_bytes(bytes, size);
        return 0;
    }
    int fd = fileno(w->out.file);
    uint64_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return report_write_error(w);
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
        if (b.tag == EF_PKVMS && b.length >= 4) {
            if ((uint32_t)makelong(b.data) == crc32(0, b.data + 4, b.length - 4)) {
                // After the CRC-32: attributes laid out as blocks are.
                ExtraBlocks attributes = extra_blocks(b.data + 4, b.length - 4);
                ExtraBlock a;
                while (next_extra_block(&attributes, &a) == EXTRA_BLOCK)
                    if (a.tag == PKVMS_RECORD_ATTRIBUTES && a.length > 0) format = a.data[0] & 0x0F;
            } else {
                message(msg_warning, "[Warning: CRC error, discarding PKWARE extra field]\n");
            }
        } else if (b.tag == EF_KELOVMS && b.length >= 4 && makelong(b.data) == KELOVMS_SIGNATURE) {
            unsigned expanded = 0;
            uch *x = extract_kelovms_block(b.data, b.length, &expanded, nullptr, 0);
            if (x) {
                if (expanded > 31) format = x[31] & 0x0F;
                free(x);
            }
        }
    }
    return format;
}

// Where text-mode output is converted into: unshrink hands over out_buffer
// itself, so its output goes to the second buffer. Null without memory.
static uch *text_target(MemberOutput *out, const uch *buf, int from_unshrink) {
    if (from_unshrink || buf == out->buffer) {
        if (!out->buffer2) out->buffer2 = (uch *)malloc(TEXT_TARGET_SIZE);
        return out->buffer2;
    }
    if (!out->buffer) out->buffer = (uch *)malloc(TEXT_TARGET_SIZE + 1);
    return out->buffer;
}

// The text conversion state at a member's first buffer: VMS variable-length
// records (record_state 0) or line ends (-1).
static void begin_text_member(MemberWork *w) {
    MemberOutput &out = w->out;
    out.record_state = -1;
    if (w->m.entry.host_system == 2 && w->m.extra_field && w->m.local.extra_length &&
        vms_record_format(w->m.extra_field, w->m.local.extra_length) == 2)
        out.record_state = 0;
    out.new_member = 0;
    out.last_was_cr = 0;
}

enum { CONVERTED = -1 };

// VMS variable-length records (a 2-byte length, the bytes, a pad byte after
// an odd length) as lines into target, writing it whenever it fills;
// *converted is what is left in it. CONVERTED, or flush's result.
static int convert_records(MemberWork *w, const uch *buf, uint64_t size, uch *target,
                           uint64_t *converted) {
    MemberOutput &out = w->out;
    uint64_t tn = 0, i = 0;
    while (i < size) {
        switch (out.record_state) {
        case 0:
            out.record_length = 0;
            if (size - i == 1) {
                out.record_length = buf[i++];
                out.record_state = 1;
            } else {
                out.record_length = buf[i] | (unsigned)buf[i + 1] << 8;
                i += 2;
                out.record_state = 2;
            }
            out.record_pad = out.record_length & 1;
            break;
        case 1:
            out.record_length += (unsigned)buf[i++] * 256;
            out.record_state = 2;
            break;
        case 2: {
            uint64_t n = size - i;
            if (out.record_length < n) {
                n = out.record_length;
                out.record_state = 3;
            }
            if (n >= TEXT_TARGET_SIZE - tn) {
                uint64_t fit = TEXT_TARGET_SIZE - tn;
                memcpy(target + tn, buf + i, fit);
                i += fit;
                n -= fit;
                out.record_length -= (unsigned)fit;
                int r = write_out(w, target, TEXT_TARGET_SIZE);
                if (r) return r == RC_DISK ? RC_DISK : 0;
                tn = 0;
            }
            memcpy(target + tn, buf + i, n);
            tn += n;
            i += n;
            out.record_length -= (unsigned)n;
            break;
        }
        case 3:
            if (tn > TEXT_TARGET_SIZE - 1) {
                int r = write_out(w, target, tn);
                if (r) return r == RC_DISK ? RC_DISK : 0;
                tn = 0;
            }
            target[tn++] = '\n';
            out.record_state = out.record_pad ? 4 : 0;
            break;
        default:  // 4: the pad byte after an odd-length record
            i++;
            out.record_state = 0;
            break;
        }
    }
    *converted = tn;
    return CONVERTED;
}

// Line ends CR LF and CR to LF, and Ctrl-Z dropped, into target (which
// holds a whole buffer); an LF after a CR that ended the last buffer goes.
// Returns the bytes converted.
static uint64_t convert_line_ends(MemberOutput &out, const uch *buf, uint64_t size, int was_new,
                                  uch *target) {
    uint64_t tn = 0, i = 0;
    if (!was_new && buf[0] == '\n' && out.last_was_cr) {
        out.last_was_cr = 0;
        if (size == 1) return 0;
        i = 1;
    } else {
        out.last_was_cr = 0;
    }
    for (; i < size; i++) {
        uch c = buf[i];
        if (c == '\r') {
            target[tn++] = '\n';
            if (i == size - 1)
                out.last_was_cr = 1;
            else if (buf[i + 1] == '\n')
                i++;
        } else if (c != 0x1A) {
            target[tn++] = c;
        }
    }
    return tn;
}

static int flush_within_size(MemberWork *w, uch *buf, uint64_t size, int from_unshrink) {
    MemberOutput &out = w->out;
    out.crc = crc32((uint32_t)out.crc, buf, size);
    if (G.opt_test || size == 0) return 0;
    if (out.disk_full) return RC_DISK;

    uch *target = w->m.entry.text_mode ? text_target(&out, buf, from_unshrink) : nullptr;
    if (!target || size > TEXT_TARGET_SIZE) {
        // Binary data, or nowhere to convert into (no memory, or a caller
        // breaking the size limit): the bytes are written as they are.
        int r = write_out(w, buf, size);
        return r == RC_DISK ? RC_DISK : 0;
    }

    int was_new = out.new_member;
    if (out.new_member) begin_text_member(w);
    uint64_t tn;
    if (out.record_state >= 0) {
        int r = convert_records(w, buf, size, target, &tn);
        if (r != CONVERTED) return r;
    } else {
        tn = convert_line_ends(out, buf, size, was_new, target);
    }
    if (tn) {
        int r = write_out(w, target, tn);
        if (r == RC_DISK) return RC_DISK;
    }
    return 0;
}

// What the member may produce: its declared size, counted against every
// byte handed to flush before any conversion. No limit outside a member.
void limit_member_output(MemberWork *w, uint64_t declared_size) {
    w->out.limit = declared_size;
    w->out.given = 0;
}

uint64_t member_output_count(const MemberWork *w) { return w->out.given; }

int flush(MemberWork *w, uch *buf, uint64_t size, int from_unshrink) {
    // Bytes beyond the declared size are neither counted into the CRC nor
    // written: the member stops there as damaged, and a small member that
    // decodes to gigabytes costs no more than its declared size.
    MemberOutput &out = w->out;
    int beyond = size > out.limit - out.given;
    if (beyond) size = out.limit - out.given;
    out.given += size;
    int r = flush_within_size(w, buf, size, from_unshrink);
    return beyond && r == 0 ? FLUSH_BEYOND_SIZE : r;
}
