// The archive input buffer, string fields, field readers, number formatting
// and printable names.
#include "pelko.h"
#include "extract/aes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Code page 850 <-> ISO 8859-1, entry i being the image of byte 0x80 + i.
static const uch oem2iso_850[128] = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7,  // 80-87
    0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,  // 88-8F
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9,  // 90-97
    0xFF, 0xD6, 0xDC, 0xF8, 0xA3, 0xD8, 0xD7, 0x83,  // 98-9F
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA,  // A0-A7
    0xBF, 0xAE, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,  // A8-AF
    0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xC1, 0xC2, 0xC0,  // B0-B7
    0xA9, 0xA6, 0xA6, 0x2B, 0x2B, 0xA2, 0xA5, 0x2B,  // B8-BF
    0x2B, 0x2D, 0x2D, 0x2B, 0x2D, 0x2B, 0xE3, 0xC3,  // C0-C7
    0x2B, 0x2B, 0x2D, 0x2D, 0xA6, 0x2D, 0x2B, 0xA4,  // C8-CF
    0xF0, 0xD0, 0xCA, 0xCB, 0xC8, 0x69, 0xCD, 0xCE,  // D0-D7
    0xCF, 0x2B, 0x2B, 0xA6, 0x5F, 0xA6, 0xCC, 0xAF,  // D8-DF
    0xD3, 0xDF, 0xD4, 0xD2, 0xF5, 0xD5, 0xB5, 0xFE,  // E0-E7
    0xDE, 0xDA, 0xDB, 0xD9, 0xFD, 0xDD, 0xAF, 0xB4,  // E8-EF
    0xAD, 0xB1, 0x3D, 0xBE, 0xB6, 0xA7, 0xF7, 0xB8,  // F0-F7
    0xB0, 0xA8, 0xB7, 0xB9, 0xB3, 0xB2, 0xA6, 0xA0,  // F8-FF
};

static const uch iso2oem_850[128] = {
    0x3F, 0x3F, 0x27, 0x9F, 0x22, 0x2E, 0xC5, 0xCE,  // 80-87
    0x5E, 0x25, 0x53, 0x3C, 0x4F, 0x3F, 0x3F, 0x3F,  // 88-8F
    0x3F, 0x27, 0x27, 0x22, 0x22, 0x07, 0x2D, 0x2D,  // 90-97
    0x7E, 0x54, 0x73, 0x3E, 0x6F, 0x3F, 0x3F, 0x59,  // 98-9F
    0xFF, 0xAD, 0xBD, 0x9C, 0xCF, 0xBE, 0xDD, 0xF5,  // A0-A7
    0xF9, 0xB8, 0xA6, 0xAE, 0xAA, 0xF0, 0xA9, 0xEE,  // A8-AF
    0xF8, 0xF1, 0xFD, 0xFC, 0xEF, 0xE6, 0xF4, 0xFA,  // B0-B7
    0xF7, 0xFB, 0xA7, 0xAF, 0xAC, 0xAB, 0xF3, 0xA8,  // B8-BF
    0xB7, 0xB5, 0xB6, 0xC7, 0x8E, 0x8F, 0x92, 0x80,  // C0-C7
    0xD4, 0x90, 0xD2, 0xD3, 0xDE, 0xD6, 0xD7, 0xD8,  // C8-CF
    0xD1, 0xA5, 0xE3, 0xE0, 0xE2, 0xE5, 0x99, 0x9E,  // D0-D7
    0x9D, 0xEB, 0xE9, 0xEA, 0x9A, 0xED, 0xE8, 0xE1,  // D8-DF
    0x85, 0xA0, 0x83, 0xC6, 0x84, 0x86, 0x91, 0x87,  // E0-E7
    0x8A, 0x82, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B,  // E8-EF
    0xD0, 0xA4, 0x95, 0xA2, 0x93, 0xE4, 0x94, 0xF6,  // F0-F7
    0x9B, 0x97, 0xA3, 0x96, 0x81, 0xEC, 0xE7, 0x98,  // F8-FF
};

// oem_to_iso and str2oem test these pointers before use, so a null pointer turns that direction
// into a plain copy.
const uch *oem2iso = oem2iso_850;
const uch *iso2oem = iso2oem_850;

static const char read_error_text[] = "error:  zipfile read error\n";
static const char advice_text[] =
    "  (please check that you have transferred or created the zipfile in the\n"
    "  appropriate BINARY mode and that you have compiled Pelko properly)\n";

const char *seek_advice_text() { return advice_text; }

// Reads from the archive at an offset of the reader's own (the descriptor's
// file offset is never used, so that several readers can share it),
// retrying interrupted calls.
static ssize_t read_archive_at(void *buffer, size_t count, zoff_t at) {
    if (at < 0) {
        errno = EINVAL;
        return -1;
    }
    ssize_t n;
    do {
        n = pread(G.archive_fd, buffer, count, (off_t)at);
    } while (n < 0 && errno == EINTR);
    return n;
}

int open_input_file() {
    // Without O_NONBLOCK a named pipe with no writer would hold the open.
    G.archive_fd = open(G.archive_name, O_RDONLY | O_NONBLOCK);
    if (G.archive_fd >= 0) {
        int flags = fcntl(G.archive_fd, F_GETFL);
        if (flags != -1) fcntl(G.archive_fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    if (G.archive_fd < 0) {
        int err = errno;
        message(msg_warning, "error:  cannot open zipfile [ %s ]\n        %s\n",
                shown(G.archive_name), strerror(err));
        G.archive_fd = -1;
        return 1;
    }
    return 0;
}

unsigned readbuf(char *destination, unsigned count) {
    unsigned wanted = count;
    while (wanted > 0) {
        if (G.work.in.count <= 0) {
            ssize_t n = read_archive_at(G.work.in.buffer, INPUT_BUFFER_SIZE,
                                        G.work.in.buffer_start + INPUT_BUFFER_SIZE);
            if (n == 0) return count - wanted;
            if (n < 0) {
                G.work.in.count = 0;
                message(msg_warning, "%s", read_error_text);
                return 0;
            }
            G.work.in.count = (int)n;
            G.work.in.buffer_start += INPUT_BUFFER_SIZE;
            G.work.in.ptr = G.work.in.buffer;
        }
        unsigned take = wanted < (unsigned)G.work.in.count ? wanted : (unsigned)G.work.in.count;
        memcpy(destination, G.work.in.ptr, take);
        destination += take;
        G.work.in.ptr += take;
        G.work.in.count -= (int)take;
        wanted -= take;
    }
    return count;
}

uch *new_input_buffer() {
    uch *block = (uch *)calloc(INPUT_HEADROOM + INPUT_BUFFER_SIZE + 4, 1);
    return block ? block + INPUT_HEADROOM : nullptr;
}

void free_input_buffer(uch *buffer) {
    if (buffer) free(buffer - INPUT_HEADROOM);
}

// The next block of the archive into the reader's buffer, fenced to the
// member's data and decrypted. False at the end of the file (count 0); a
// read error ends the run.
static bool read_next_block(MemberWork *w) {
    MemberInput *in = &w->in;
    ssize_t n =
        read_archive_at(in->buffer, INPUT_BUFFER_SIZE, in->buffer_start + INPUT_BUFFER_SIZE);
    if (n == 0) {
        in->count = 0;
        return false;
    }
    if (n < 0) {
        if (w->held) {
            // A worker's member: the run ends in the member's turn, after
            // what came before it, as it would on one thread.
            hold_output(w->held, (const uch *)read_error_text, sizeof read_error_text - 1,
                        msg_warning, HELD_FATAL);
            in->count = 0;
            in->compressed_unread = 0;
            return false;
        }
        message(msg_warning, "%s", read_error_text);
        exit(RC_BADERR);
    }
    in->count = (int)n;
    in->buffer_start += INPUT_BUFFER_SIZE;
    in->ptr = in->buffer;
    defer_leftover_input(in);

    if (in->decrypting) decrypt_input(in->crypt, in->ptr, in->count);
    return true;
}

int readbyte(MemberWork *w) {
    MemberInput *in = &w->in;
    if (w->in_memory) return -1;
    if (in->compressed_unread <= 0) {
        in->compressed_unread--;
        in->count = 0;
        return -1;
    }
    if (!read_next_block(w)) return -1;
    if (in->count <= 0) {
        in->count = 0;
        return -1;
    }
    in->count--;
    return *in->ptr++;
}

int refill_keeping_input(MemberWork *w) {
    MemberInput *in = &w->in;
    int keep = in->count;
    if (w->in_memory || in->compressed_unread <= 0 || keep < 0 || keep > INPUT_HEADROOM)
        return in->count;
    uch kept[INPUT_HEADROOM];
    memcpy(kept, in->ptr, (size_t)keep);
    uch *before = in->ptr;
    if (!read_next_block(w)) {
        in->ptr = before;
        in->count = keep;
        return keep;
    }
    in->ptr -= keep;
    memcpy(in->ptr, kept, (size_t)keep);
    in->count += keep;
    return in->count;
}

zoff_t archive_position(zoff_t recorded) {
    zoff_t position;
    if (!__builtin_add_overflow(recorded, G.extra_bytes, &position)) return position;
    return recorded < 0 ? INT64_MIN : INT64_MAX;
}

int seek_zipf(zoff_t offset) {
    zoff_t request = archive_position(offset);
    if (request < 0) {
        message(msg_error, "error [%s]:  attempt to seek before beginning of zipfile\n%s",
                shown(G.archive_name), advice_text);
        return RC_BADERR;
    }
    return seek_block(request);
}

int seek_block(zoff_t at) {
    zoff_t in_block = at % INPUT_BUFFER_SIZE;
    zoff_t block = at - in_block;
    if (block == G.work.in.buffer_start && G.work.in.buffer) {
        G.work.in.count += (int)((G.work.in.ptr - G.work.in.buffer) - in_block);
        G.work.in.ptr = G.work.in.buffer + in_block;
        return 0;
    }
    ssize_t n = block >= 0 ? read_archive_at(G.work.in.buffer, INPUT_BUFFER_SIZE, block) : -1;
    if (n < 0) {
        // A failed read leaves nothing buffered that any later seek may reuse.
        G.work.in.buffer_start = -1;
        G.work.in.count = 0;
        G.work.in.ptr = G.work.in.buffer;
        return RC_EOF;
    }
    G.work.in.buffer_start = block;
    if (n == 0) {
        G.work.in.count = (int)n;
        G.work.in.ptr = G.work.in.buffer;
        return RC_EOF;
    }
    G.work.in.count = (int)(n - in_block);
    G.work.in.ptr = G.work.in.buffer + in_block;
    return 0;
}

InputPosition input_position() {
    InputPosition at = {G.work.in.buffer_start,
                        G.work.in.buffer ? (long)(G.work.in.ptr - G.work.in.buffer) : 0,
                        G.work.in.count};
    return at;
}

int return_to_position(const InputPosition *at) {
    if (!G.work.in.buffer) return 0;
    long wanted = at->offset + (at->count > 0 ? at->count : 0);
    ssize_t n = read_archive_at(G.work.in.buffer, INPUT_BUFFER_SIZE, at->block);
    if (n < wanted) {
        G.work.in.buffer_start = -1;
        G.work.in.count = 0;
        G.work.in.ptr = G.work.in.buffer;
        message(msg_warning, "%s", read_error_text);
        return RC_BADERR;
    }
    G.work.in.buffer_start = at->block;
    G.work.in.ptr = G.work.in.buffer + at->offset;
    G.work.in.count = at->count;
    return 0;
}

void defer_leftover_input(MemberInput *in) {
    if ((zoff_t)in->count > in->compressed_unread) {
        if (in->compressed_unread < 0) in->compressed_unread = 0;
        in->leftover_ptr = in->ptr + in->compressed_unread;
        in->leftover_count = in->count - (int)in->compressed_unread;
        in->count = (int)in->compressed_unread;
        in->compressed_unread = 0;
    } else {
        in->leftover_count = 0;
        in->compressed_unread -= in->count;
    }
}

void undefer_input(MemberInput *in) {
    if (in->count > 0) in->compressed_unread += in->count;
    if (in->leftover_count > 0) {
        in->count = in->leftover_count + (int)in->compressed_unread;
        in->ptr = in->leftover_ptr - in->compressed_unread;
        in->leftover_count = 0;
    } else if (in->count < 0) {
        in->count = 0;
    }
}

// Move the input forward by count bytes from the current position.
static void skip_bytes(zoff_t count) {
    seek_zipf(G.work.in.buffer_start - G.extra_bytes + (G.work.in.ptr - G.work.in.buffer) + count);
}

// Whether the current entry's names are in the OEM code page; from_local
// allows the local-header exception of some MS-DOS archivers.
static int name_is_oem(int from_local) {
    const EntryInfo *e = G.current_entry;
    if (!e) return 0;
    switch (e->host_system) {
    case 0:  // MS-DOS FAT
        if ((e->host_version == 25 || e->host_version == 26 || e->host_version == 40) &&
            (from_local || e->has_unix_attributes))
            return 0;
        return 1;
    case 6:  // OS/2 HPFS
        return 1;
    case 11:  // Windows NTFS
        return e->host_version == 50;
    default: return 0;
    }
}

// Converts in place, one byte for one byte, so the text keeps its length.
static void oem_to_iso(uch *p) {
    if (!oem2iso) return;
    for (; *p; p++)
        if (*p >= 0x80) *p = oem2iso[*p - 0x80];
}

static const char comment_pause_prompt[] =
    "--- Press `Q' to quit, or any other key to continue ---";

// Show length bytes of comment text through the sink.
static int display_string(unsigned length, int mode) {
    const unsigned gather_limit = 65534;
    while (length > 0) {
        unsigned block = length < (unsigned)OUT_BUFFER_SIZE ? length : (unsigned)OUT_BUFFER_SIZE;
        unsigned got = readbuf((char *)G.work.out.buffer, block);
        if (got == 0) return RC_EOF;
        length -= got;
        G.work.out.buffer[got] = 0;

        // Drop carriage returns; an embedded NUL ends this block's text.
        uch *src = G.work.out.buffer, *dst = G.work.out.buffer;
        for (; *src; src++)
            if (*src != '\r') *dst++ = *src;
        *dst = 0;
        const uch *text_end = dst;
        // A comment of an entry flagged as UTF-8 is UTF-8 too.
        if (mode == DISPL_8 && name_is_oem(0) &&
            !(G.current_entry && G.current_entry->name_is_utf8))
            oem_to_iso(G.work.out.buffer);

        unsigned gathered = 0;
        uch *out = G.work.dec.window;
        int utf8_host = host_is_utf8();
        for (src = G.work.out.buffer; *src; src++) {
            // Room for the longest piece written below: a 4-byte character.
            if (gathered >= gather_limit || gathered + 4 > WINDOW_SIZE) {
                G.message_sink(&G, out, gathered, 0);
                gathered = 0;
            }
            // ESC and the C1 controls (CSI among them) could start a terminal
            // escape sequence: they are shown, never sent.
            uint32_t code = 0;
            size_t sequence = utf8_host ? utf8_sequence(src, (size_t)(text_end - src), &code) : 0;
            if (sequence == 2 && code >= 0x80 && code <= 0x9F) {
                c1_visible(code, out + gathered);
                gathered += C1_VISIBLE_BYTES;
                src++;
            } else if (sequence > 1) {
                memcpy(out + gathered, src, sequence);
                gathered += (unsigned)sequence;
                src += sequence - 1;
            } else if (*src >= 0x80 && *src <= 0x9F) {
                c1_visible(*src, out + gathered);
                gathered += C1_VISIBLE_BYTES;
            } else if (*src == 0x1B) {
                out[gathered++] = '^';
                out[gathered++] = '[';
            } else if (*src == 0x13) {
                // A pause mark: the line that follows it is shown, then a pause.
                if (src[1] == '\n') {
                    src++;
                    out[gathered++] = '\n';
                }
                G.message_sink(&G, out, gathered, 0);
                gathered = 0;
                if (G.extract_flag) G.pause_hook(&G, comment_pause_prompt, 0);
            } else {
                out[gathered++] = *src;
            }
        }
        if (gathered > 0) G.message_sink(&G, out, gathered, 0);
    }
    G.message_sink(&G, G.work.dec.window, 0, msg_end_line);
    return 0;
}

// The name as this host shows and writes it. A name flagged as UTF-8 is
// UTF-8 whatever host wrote it, so the OEM rule never applies to it. On a
// UTF-8 host a name that is valid UTF-8 stays so, and any other name is
// taken as ISO 8859-1 (after the OEM rule) and converted to UTF-8.
static void host_form_of_name(int from_local) {
    const LocalHeader &l = G.local_header;
    int flagged = from_local ? (l.general_flags & GPF_UTF8) != 0
                             : G.current_entry && G.current_entry->name_is_utf8;
    if (flagged) return;
    int utf8_host = host_is_utf8();
    if (utf8_host && is_utf8_text(G.filename)) return;
    if (name_is_oem(from_local)) oem_to_iso((uch *)G.filename);
    if (utf8_host) {
        char latin1[FILENAME_MAX_LEN];
        memcpy(latin1, G.filename, sizeof latin1);
        latin1_to_utf8(G.filename, sizeof G.filename, latin1);
    }
}

static void make_lowercase() {
    if (G.current_entry && G.current_entry->lowercase)
        for (char *p = G.filename; *p; p++)
            if (*p >= 'A' && *p <= 'Z') *p = (char)(*p - 'A' + 'a');
}

static int read_name(unsigned length, int mode) {
    unsigned excess = 0;
    if (length > FILENAME_MAX_LEN - 1) {
        message(msg_warning, "warning:  filename too long--truncating.\n");
        excess = length - (FILENAME_MAX_LEN - 1);
        length = FILENAME_MAX_LEN - 1;
    }
    unsigned got = readbuf(G.filename, length);
    if (got == 0) {
        G.filename[0] = 0;
        G.stored_name_length = 0;
        return RC_EOF;
    }
    G.filename[got] = 0;
    G.stored_name_length = 0;
    if (host_is_utf8()) {
        memcpy(G.stored_name, G.filename, got);
        G.stored_name_length = got;
    }

    host_form_of_name(mode == DS_FN_L);
    make_lowercase();
    if (G.current_entry && G.current_entry->volume_label && got > 8 && G.filename[8] == '.')
        memmove(G.filename + 8, G.filename + 9, strlen(G.filename + 9) + 1);

    if (excess == 0) return 0;
    message(msg_warning, "[ %s ]\n", fnfilter(G.filename, FNFILTER_AREA2, FNFILTER_SIZE));
    skip_bytes(excess);
    return RC_WARN;
}

// A Unicode Path block (version 1) carries the name in UTF-8 together with
// the CRC-32 of the name it stands for; a UTF-8 host takes it when that CRC
// shows it belongs to the name just read.
static void take_unicode_path(const uch *extra, unsigned length) {
    if (!extra || !host_is_utf8()) return;
    ExtraBlocks blocks = extra_blocks(extra, length);
    ExtraBlock b;
    while (next_extra_block(&blocks, &b) == EXTRA_BLOCK) {
        if (b.tag == EF_UNIPATH && b.length > 5 && b.data[0] == 1 &&
            makelong(b.data + 1) == crc32(0, (const uch *)G.stored_name, G.stored_name_length)) {
            unsigned n = b.length - 5;
            char name[FILENAME_MAX_LEN];
            int cut = n > sizeof name - 1;
            if (cut) n = sizeof name - 1;
            memcpy(name, b.data + 5, n);
            name[n] = 0;
            if (strlen(name) != n || n == 0) return;  // a NUL inside is no name
            // A name that is not UTF-8 throughout is not taken at all: cut
            // at its first bad sequence, distinct names could become one.
            // Only the cut to the buffer's size may end inside a character,
            // which then moves back to that character's start.
            if (cut) {
                unsigned kept = n;
                while (kept > 0 && n - kept < 3 && !is_utf8_text(name)) name[--kept] = 0;
                n = kept;
            }
            if (n == 0 || !is_utf8_text(name)) return;
            memcpy(G.filename, name, n + 1);
            make_lowercase();
            if (G.current_entry) G.current_entry->unicode_path_name = 1;
            return;
        }
    }
}

static int read_extra_field(unsigned length) {
    free(G.extra_field);
    G.extra_field = (uch *)calloc(length, 1);  // a short read leaves zeros
    if (!G.extra_field) {
        message(msg_warning, "warning:  extra field too long (%d).  Ignoring...\n", (int)length);
        skip_bytes(length);
        return 0;
    }
    if (readbuf((char *)G.extra_field, length) == 0) return RC_EOF;
    getZip64Data(G.extra_field, length);
    take_unicode_path(G.extra_field, length);
    return 0;
}

static int read_filenote(unsigned length) {
    enum { NOTE_READ = 159, NOTE_KEEP = 79 };
    char note[NOTE_READ + 1];
    // More is read than is kept, because dropping control characters can shorten the text to fit.
    unsigned want = length < (unsigned)NOTE_READ ? length : (unsigned)NOTE_READ;
    unsigned got = readbuf(note, want);
    if (got == 0) return RC_EOF;
    if (length > want) skip_bytes(length - want);
    note[got] = 0;

    // Control characters become spaces; one in front of a space goes.
    size_t len = strlen(note);
    // Walking backwards means the character after i is already in final form. In "a\r\nb" the line
    // feed becomes a space, then the carriage return in front of it is removed, giving "a b". For
    // the last character, note[i + 1] is the terminator.
    for (size_t i = len; i-- > 0;) {
        if ((uch)note[i] < 0x20) {
            if (note[i + 1] == ' ') {
                memmove(note + i, note + i + 1, len - i);
                len--;
            } else {
                note[i] = ' ';
            }
        }
    }
    if (len > NOTE_KEEP) note[NOTE_KEEP] = 0;

    // Outside the batch the note has been consumed from the input but is not kept.
    int slot = G.filenote_slot;
    if (slot < 0 || slot >= ENTRY_BATCH_SIZE) return 0;
    free(G.filenotes[slot]);
    G.filenotes[slot] = nullptr;
    // An empty note leaves the slot null instead of holding an empty string.
    if (note[0]) {
        G.filenotes[slot] = strdup(note);
        if (!G.filenotes[slot]) return RC_MEM;
    }
    return 0;
}

int do_string(unsigned length, int mode) {
    if (length == 0 || mode > DS_FN_L || mode < 0) return 0;
    switch (mode) {
    case SKIP: skip_bytes(length); return 0;
    case DISPLAY:
    case DISPL_8: return display_string(length, mode);
    case DS_FN:
    case DS_FN_L: return read_name(length, mode);
    case EXTRA_FIELD: return read_extra_field(length);
    case FILENOTE: return read_filenote(length);
    }
    return 0;
}

// Builds the value from single bytes, lowest first, so neither alignment nor host byte order
// matters: 0x34 0x12 gives 0x1234.
ush makeword(const uch *p) { return (ush)(p[0] | p[1] << 8); }

uint64_t makelong(const uch *p) {
    // Each byte is widened before its shift. As a plain int, a top byte of 0x80 or more would
    // reach the sign bit and spread into the upper half.
    return (uint64_t)p[0] | (uint64_t)p[1] << 8 | (uint64_t)p[2] << 16 | (uint64_t)p[3] << 24;
}

// All 64 bits: zip64 fields exist to carry 4 GiB and more.
uint64_t makeint64(const uch *p) { return makelong(p) | makelong(p + 4) << 32; }

char *fzofft(zoff_t value, const char *prefix, const char *suffix) {
    char format[24];
    const char *width = "";
    if (prefix == FZOFFT_FMT)
        width = "8";
    else if (prefix == FZOFFT_HEX_WID)
        width = ".8";
    else if (prefix)
        width = prefix;
    snprintf(format, sizeof format, "%%%.8sll%.8s", width, suffix ? suffix : "d");
    MessageState *state = thread_messages();
    state->number_index = (state->number_index + 1) % 4;
    char *buffer = state->number_buffers[state->number_index];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(buffer, sizeof state->number_buffers[0], format, (long long)value);
#pragma GCC diagnostic pop
    return buffer;
}

// Writes as many bytes as source has, plus a terminator; destination must have room for them.
char *str2oem(char *destination, const char *source) {
    char *d = destination;
    for (const uch *s = (const uch *)source; *s; s++)
        *d++ = (char)(*s >= 0x80 && iso2oem ? iso2oem[*s - 0x80] : *s);
    *d = 0;
    return destination;
}

// One character of a name in printable form: its bytes in piece, their
// number returned, and *used the name bytes it stands for. A well-formed
// UTF-8 character is kept whole on every host (a name flagged as UTF-8
// reaches the disk so), and a C1 control, as a code point or as a byte
// that starts no sequence, is shown in its ESC form: the terminal would
// take it for the start of an escape sequence. Any other byte is an
// ISO 8859-1 character: copied on an ISO 8859-1 host, converted to UTF-8 on
// a UTF-8 host, the way it reaches the disk.
static size_t printable_piece(const uch *r, size_t left, int utf8_host, uch *piece, size_t *used) {
    *used = 1;
    if (*r < 0x20) {
        piece[0] = '^';
        piece[1] = (uch)(*r + 0x40);
        return 2;
    }
    if (*r < 0x80) {
        piece[0] = *r;
        return 1;
    }
    uint32_t code = *r;
    size_t n = utf8_sequence(r, left, &code);
    if (n > 1) *used = n;
    if (code <= 0x9F) {
        c1_visible(code, piece);
        return C1_VISIBLE_BYTES;
    }
    if (n > 1) {
        memcpy(piece, r, n);
        return n;
    }
    if (!utf8_host) {
        piece[0] = *r;
        return 1;
    }
    piece[0] = (uch)(0xC0 | *r >> 6);
    piece[1] = (uch)(0x80 | (*r & 0x3F));
    return 2;
}

char *fnfilter(const char *name, uch *area, size_t size) {
    uch *out = area;
    if (!name || !*name) {
        if (size) *area = 0;
        return (char *)area;
    }
    if (size > 0 && size < 8) {  // no room for a name and the ellipsis
        *area = 0;
        return (char *)area;
    }
    const uch *r = (const uch *)name;
    size_t left = strlen(name);
    // The usual name, printable ASCII that fits, is shown as it is: every
    // listing line passes here.
    if (size == 0 || left <= size - 2) {
        size_t plain = 0;
        while (plain < left && r[plain] >= 0x20 && r[plain] <= 0x7E) plain++;
        if (plain == left) {
            memcpy(area, name, left + 1);
            return (char *)area;
        }
    }
    int utf8_host = host_is_utf8();
    // cut: the first piece boundary at or beyond size - 4, where the ellipsis
    // goes. When a character of several bytes runs across size - 4, the
    // ellipsis takes its place instead of splitting it.
    uch *cut = nullptr, *whole_start = nullptr;
    while (left > 0) {
        uch piece[4];
        size_t used;
        size_t need = printable_piece(r, left, utf8_host, piece, &used);
        size_t pos = (size_t)(out - area);
        if (size) {
            if (!cut && pos >= size - 4) cut = out;
            if (pos + need > size - 2) {
                if (!cut)
                    cut = out;
                else if (cut > area + size - 4)
                    cut = whole_start ? whole_start : area + size - 4;
                memcpy(cut, "...", 4);
                return (char *)area;
            }
        }
        memcpy(out, piece, need);
        if (!cut) whole_start = used > 1 || need > 2 || (utf8_host && *r >= 0x80) ? out : nullptr;
        out += need;
        r += used;
        left -= used;
    }
    *out = 0;
    return (char *)area;
}

char *shown(const char *name) { return fnfilter(name, FNFILTER_AREA1, FNFILTER_SIZE); }
