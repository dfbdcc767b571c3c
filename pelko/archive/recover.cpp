// The walk of the local headers of an archive without a central directory.
#include "pelko.h"
#include "archive/recover.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

namespace {

enum {
    LREC_FIXED = 26,
    DESCRIPTOR_MAX = 24,
    DESCRIPTOR_SIG = 0x08074B50u,
    ZIP64_TAG = 0x0001,
    HIGHEST_VERSION = 63,
    SEARCH_CHUNK = 65536
};
const uint64_t SIZE_MARKER = 0xFFFFFFFFu;

// The fixed fields of a local header (after its signature).
struct LocalFixed {
    unsigned version, host, flags, method, name_length, extra_length;
    uint64_t dos_datetime, crc, compressed_size, uncompressed_size;
};

// A self-ending member handed out before its end was known: its own decode
// (the driver's) finds the end, and the walk goes on from there.
struct PendingEnd {
    LocalFixed header;
    zoff_t data_start;
    int zip64;
    uint64_t number;
    char name[FILENAME_MAX_LEN];
};

struct RecoveryWalk {
    int active;
    int ended;
    int cut;
    int defer_ends;  // self-ending members are handed out with their end unknown
    int pending;     // the member handed out last waits for its end (in `end`)
    int decoding;    // a decode of the walk's own runs to the data's end
    zoff_t next;     // where the next local header should stand
    uint64_t found;  // members handed out
    PendingEnd end;
};
RecoveryWalk walk;

// The central entries read before a walk goes on after them: their count,
// and the furthest member they describe (its recorded offset, compressed
// size and flags).
struct DirectoryWatch {
    uint64_t entries;
    int described;
    int64_t furthest_offset;
    uint64_t furthest_size;
    unsigned furthest_flags;
    int unnoted;  // next_central_header returned an entry not yet noted
};
DirectoryWatch watch;

// Reads at an absolute position without moving the descriptor's offset,
// which the input buffer's sequential reads rely on.
zoff_t read_at(zoff_t position, uch *buffer, zoff_t count) {
    if (position < 0) return -1;
    zoff_t total = 0;
    while (total < count) {
        ssize_t n = pread(G.archive_fd, buffer + total, (size_t)(count - total), position + total);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
    }
    return total;
}

LocalFixed parse_fixed(const uch *b) {
    FieldReader r = field_reader(b, LREC_FIXED);
    LocalFixed l;
    l.version = read_u8(&r);
    l.host = read_u8(&r);
    l.flags = read_u16(&r);
    l.method = read_u16(&r);
    l.dos_datetime = read_u32(&r);
    l.crc = read_u32(&r);
    l.compressed_size = read_u32(&r);
    l.uncompressed_size = read_u32(&r);
    l.name_length = read_u16(&r);
    l.extra_length = read_u16(&r);
    return l;
}

// A header that a writer of ZIP archives could have made: a version this
// format has, a method of the method table, a name without NUL bytes.
int plausible(const LocalFixed &l, const uch *name) {
    if (l.version > HIGHEST_VERSION || l.name_length == 0) return 0;
    if (find_compr_idx(l.method) >= NUM_METHODS) return 0;
    return memchr(name, 0, l.name_length) == nullptr;
}

int is_local_signature(const uch *p) { return memcmp(p, local_hdr_sig, 4) == 0; }

// The zip64 block of a local extra field gives the sizes whose fields hold
// the marker (uncompressed first); returns 1 when the field has the block.
int zip64_sizes(const uch *extra, unsigned length, LocalFixed *l) {
    ExtraBlocks blocks = extra_blocks(extra, length);
    ExtraBlock b;
    while (next_extra_block(&blocks, &b) == EXTRA_BLOCK) {
        if (b.tag != ZIP64_TAG) continue;
        FieldReader r = field_reader(b.data, b.length);
        if (l->uncompressed_size == SIZE_MARKER) {
            uint64_t v = read_u64(&r);
            if (!r.short_read) l->uncompressed_size = v;
        }
        if (l->compressed_size == SIZE_MARKER) {
            uint64_t v = read_u64(&r);
            if (!r.short_read) l->compressed_size = v;
        }
        return 1;
    }
    return 0;
}

void end_walk() {
    walk.ended = 1;
    // For the callers' end-of-directory checks: every member found, after
    // the central entries read before the walk, was a whole directory's
    // worth, and the walk ended as a directory does.
    G.end_record.total_entries = watch.entries + walk.found;
    G.end_record.entries_this_disk = watch.entries + walk.found;
    G.end_record.has_zip64_end = 1;  // counts compare in full
    memcpy(G.signature, end_central_sig, 4);
}

void report_cut_member(uint64_t number, const char *name) {
    message(msg_warning | msg_fresh_line,
            "error:  file #%llu (%s):  truncated, the zipfile ends within this member\n",
            (unsigned long long)number, shown(name));
    walk.cut = 1;
}

void report_cut(const char *name) { report_cut_member(walk.found + 1, name); }

// Where the decoder that just ran stopped reading: inflate's whole bytes
// still in the bit buffer were read ahead, not used.
zoff_t decoder_stop(unsigned method) {
    zoff_t at = G.work.in.buffer_start + (zoff_t)(G.work.in.ptr - G.work.in.buffer);
    if (method == 8 || method == 9) at -= (zoff_t)(G.work.dec.bit_count / 8);
    return at;
}

// Whether the decoder that just ran took every byte up to the end of the file.
int decoder_reached_end() { return G.work.in.compressed_unread <= 0 && G.work.in.count <= 0; }

// What the file holds from a member's data start, for the descriptor search.
struct FileSource {
    zoff_t data_start;
};

uint64_t file_source(void *context, uint64_t at, uch *buffer, uint64_t count) {
    const FileSource *s = (const FileSource *)context;
    zoff_t n = read_at(s->data_start + (zoff_t)at, buffer, (zoff_t)count);
    return n > 0 ? (uint64_t)n : 0;
}

// The descriptor after data that ended by itself, read at `at`: with or
// without its signature, with 4- or 8-byte sizes; the form whose sizes are
// those of the data is taken, else (zip64 says which size) the likelier.
// Returns its length, or 0 when the file ends before it.
unsigned read_descriptor_after(zoff_t at, uint64_t csize, uint64_t usize, int zip64, uint64_t *crc,
                               uint64_t *dcsize, uint64_t *dusize) {
    uch d[DESCRIPTOR_MAX];
    memset(d, 0, sizeof d);
    zoff_t n = read_at(at, d, DESCRIPTOR_MAX);
    if (n < 0) n = 0;
    int signed_form = n >= 4 && makelong(d) == DESCRIPTOR_SIG;
    unsigned skip = signed_form ? 4 : 0;
    struct Form {
        unsigned size_bytes;
    } forms[2] = {{zip64 ? 8u : 4u}, {zip64 ? 4u : 8u}};
    for (int pass = 0; pass < 3; pass++) {
        unsigned size_bytes = pass < 2 ? forms[pass].size_bytes : forms[0].size_bytes;
        unsigned length = skip + 4 + 2 * size_bytes;
        if ((zoff_t)length > n) {
            if (pass == 2) return 0;
            continue;
        }
        const uch *p = d + skip;
        uint64_t c = size_bytes == 8 ? makeint64(p + 4) : makelong(p + 4);
        uint64_t u = size_bytes == 8 ? makeint64(p + 4 + size_bytes) : makelong(p + 4 + size_bytes);
        if (pass < 2 && (c != csize || u != usize)) continue;
        *crc = makelong(p);
        *dcsize = c;
        *dusize = u;
        return length;
    }
    return 0;
}

// Decodes the data of a member that ends by itself, from data_start, with
// nothing written: 0 with the compressed and uncompressed lengths and the
// CRC-32 of what came out; 1 when the file ended first; 2 when the data is
// damaged.
int decode_to_end(const LocalFixed &l, zoff_t data_start, uint64_t *csize, uint64_t *usize,
                  uint64_t *crc) {
    const MethodRow *row = method_row(l.method);
    if (!row || !row->decode) return 2;
    EntryInfo *saved_entry = G.current_entry;
    LocalHeader saved_local = G.local_header;
    EntryInfo scratch;
    memset(&scratch, 0, sizeof scratch);
    scratch.uncompressed_size = NO_OUTPUT_LIMIT;
    G.current_entry = &scratch;
    // The decoders take the method's options and the output's bound from
    // the local header: no size is known.
    G.local_header.compression_method = (ush)l.method;
    G.local_header.general_flags = (ush)l.flags;
    G.local_header.uncompressed_size = NO_OUTPUT_LIMIT;
    int saved_test = G.opt_test;
    G.opt_test = 1;  // the data goes nowhere; only its CRC-32 is taken
    MemberWork *w = &G.work;
    MemberFacts saved_facts = w->m;
    w->m.entry = scratch;
    w->m.entry_ref = &scratch;
    w->m.local = G.local_header;
    w->m.extra_field = nullptr;
    w->m.filenote = nullptr;
    w->out.crc = 0;
    w->out.new_member = 1;
    w->out.disk_full = 0;
    limit_member_output(w, NO_OUTPUT_LIMIT);

    int r = seek_block(data_start);
    int result = 1;
    if (r == 0) {
        G.work.in.compressed_unread = unread_for_size((uint64_t)(G.archive_length - data_start));
        G.local_header.compressed_size = (uint64_t)G.work.in.compressed_unread;
        w->m.local.compressed_size = G.local_header.compressed_size;
        defer_leftover_input(&w->in);
        walk.decoding = 1;
        int decoded = row->decode(w, l.method);
        walk.decoding = 0;
        int reached_end = decoder_reached_end();
        zoff_t end = decoder_stop(l.method);
        undefer_input(&w->in);
        if (decoded == 0) {
            *csize = (uint64_t)(end - data_start);
            *usize = member_output_count(w);
            *crc = (uint32_t)G.work.out.crc;
            result = 0;
        } else {
            result = reached_end ? 1 : 2;
        }
    }
    G.opt_test = saved_test;
    G.current_entry = saved_entry;
    G.local_header = saved_local;
    G.work.in.compressed_unread = 0;
    w->m = saved_facts;
    limit_member_output(w, NO_OUTPUT_LIMIT);
    return result;
}

// The end of a self-ending member's data is known (decoded: 0 when the data
// came out whole, 1 when the file ended first, 2 when it is damaged, with
// the lengths of the data and of what came out): its descriptor is read, *l
// takes its CRC (which the member's test then checks against the CRC-32 of
// what came out) and the sizes of the data, and the walk is set to go on
// after it. Returns 0, or -1 (reported) when the walk ends at this member.
int settle_end(LocalFixed *l, zoff_t data_start, int zip64, uint64_t number, const char *name,
               int decoded, uint64_t csize, uint64_t usize) {
    if (decoded == 2) {
        message(msg_warning | msg_fresh_line,
                "error:  file #%llu (%s):  invalid compressed data, the end of its data is "
                "not found\n",
                (unsigned long long)number, shown(name));
        walk.cut = 1;
        end_walk();
        return -1;
    }
    uint64_t dcrc = 0, dc = 0, du = 0;
    unsigned length = decoded == 0 ? read_descriptor_after(data_start + (zoff_t)csize, csize, usize,
                                                           zip64, &dcrc, &dc, &du)
                                   : 0;
    if (length == 0) {
        report_cut_member(number, name);
        end_walk();
        return -1;
    }
    if (dc != csize || du != usize)
        message(msg_warning,
                "%s:  mismatching data descriptor (sizes %s and %s),\n"
                "         continuing with the sizes of the data (%s and %s)\n",
                shown(name), fzofft((zoff_t)dc, nullptr, "u"), fzofft((zoff_t)du, nullptr, "u"),
                fzofft((zoff_t)csize, nullptr, "u"), fzofft((zoff_t)usize, nullptr, "u"));
    l->compressed_size = csize;
    l->uncompressed_size = usize;
    l->crc = dcrc;  // a damaged member shows as a bad CRC, as always
    walk.next = data_start + (zoff_t)csize + length;
    return 0;
}

// The member handed out last whose end its decode was to find, when that
// decode did not run (the member was not selected, or skipped) or stopped
// on damage: the walk decodes it to its end. 0, or -1 when the walk ends.
int settle_pending_by_walk() {
    walk.pending = 0;
    PendingEnd &p = walk.end;
    uint64_t csize = 0, usize = 0, crc = 0;
    int r = decode_to_end(p.header, p.data_start, &csize, &usize, &crc);
    LocalFixed l = p.header;
    return settle_end(&l, p.data_start, p.zip64, p.number, p.name, r, csize, usize);
}

// The host facts of the current entry, as a central header would give
// them: FAT, the format's baseline, since no local header says more.
void set_host_facts(const LocalFixed &l) {
    EntryInfo *e = G.current_entry;
    e->host_version = (uch)l.version;
    e->host_system = 0;
    e->lowercase = G.opt_lowercase >= 1;
    e->volume_label = 0;
    e->has_unix_attributes = 0;
    e->name_is_utf8 = (l.flags & GPF_UTF8) != 0;
    e->unicode_path_name = 0;
}

}  // namespace

namespace {

// A record that may follow a member's descriptor: the next local header,
// the central directory, the zip64 end records or the end record.
int record_follows(const uch *p) {
    if (p[0] != 'P' || p[1] != 'K') return 0;
    return (p[2] == 3 && p[3] == 4) || (p[2] == 1 && p[3] == 2) || (p[2] == 6 && p[3] == 6) ||
           (p[2] == 6 && p[3] == 7) || (p[2] == 5 && p[3] == 6);
}

}  // namespace

int64_t find_stored_descriptor(DescriptorSource source, void *context, int unverifiable,
                               unsigned *descriptor_length) {
    // Room for the longest descriptor and the signature after it.
    enum { LOOKAHEAD = DESCRIPTOR_MAX + 4 };
    static uch buffer[SEARCH_CHUNK + LOOKAHEAD];
    // The forms: with the signature and 4- or 8-byte sizes, then without.
    struct Form {
        unsigned length, sizes_at, size_bytes, crc_at;
        int needs_signature;
    };
    static const Form forms[] = {
        {16, 8, 4, 4, 1}, {24, 8, 8, 4, 1}, {12, 4, 4, 0, 0}, {20, 4, 8, 0, 0}};
    uint64_t base = 0;     // offset of buffer[0] from the data's start
    uint64_t held = 0;     // bytes in buffer
    uint64_t read_to = 0;  // bytes taken from the source so far
    uint32_t crc = 0;
    uint64_t crc_to = 0;  // crc covers the data's bytes [0, crc_to)
    int at_end = 0;
    for (;;) {
        if (!at_end) {
            uint64_t n = source(context, read_to, buffer + held, SEARCH_CHUNK);
            if (n == 0) at_end = 1;
            held += n;
            read_to += n;
        }
        // Every position whose descriptor (and what follows it) lies wholly
        // in the buffer; at the end of the data, the shorter forms near it.
        uint64_t p = 0;
        for (; p + (at_end ? 12 : LOOKAHEAD) <= held; p++) {
            uint64_t d = base + p;
            const uch *q = buffer + p;
            int has_sig = makelong(q) == DESCRIPTOR_SIG;
            // Every form's compressed size begins with the low half of d.
            uint64_t low = d & 0xFFFFFFFFu;
            if (!(has_sig && makelong(q + 8) == low) && (unverifiable || makelong(q + 4) != low))
                continue;
            // The forms whose sizes fit the data in front (the compressed
            // size alone where nothing else can be checked).
            const Form *fit[4];
            unsigned fits = 0;
            for (const Form &f : forms) {
                if (p + f.length > held) continue;
                if (f.needs_signature ? !has_sig : unverifiable) continue;
                const uch *sizes = q + f.sizes_at;
                uint64_t c = f.size_bytes == 8 ? makeint64(sizes) : makelong(sizes);
                uint64_t u = f.size_bytes == 8 ? makeint64(sizes + 8) : makelong(sizes + 4);
                if (c == d && (unverifiable || u == d)) fit[fits++] = &f;
            }
            if (!fits) continue;
            if (!unverifiable) {
                crc = crc32(crc, buffer + (crc_to - base), d - crc_to);
                crc_to = d;
                unsigned kept = 0;
                for (unsigned k = 0; k < fits; k++)
                    if (makelong(q + fit[k]->crc_at) == crc) fit[kept++] = fit[k];
                fits = kept;
                if (!fits) continue;
            }
            // Where the forms agree on the sizes (an 8-byte size's upper
            // half reads as the next 4-byte field), the one that a record
            // or the end of the data follows is the descriptor.
            const Form *taken = fit[0];
            for (unsigned k = 0; k < fits && fits > 1; k++) {
                uint64_t after = p + fit[k]->length;
                if ((at_end && after == held) ||
                    (after + 4 <= held && record_follows(buffer + after))) {
                    taken = fit[k];
                    break;
                }
            }
            *descriptor_length = taken->length;
            return (int64_t)d;
        }
        if (at_end) return -1;
        // The positions not yet tried move to the front; the CRC takes the
        // bytes before them first.
        crc = crc32(crc, buffer + (crc_to - base), base + p - crc_to);
        crc_to = base + p;
        memmove(buffer, buffer + p, held - p);
        held -= p;
        base += p;
    }
}

namespace {

// Whether a plausible local header stands at `at`.
int plausible_at(zoff_t at) {
    uch head[4 + LREC_FIXED];
    if (read_at(at, head, sizeof head) != (zoff_t)sizeof head || !is_local_signature(head))
        return 0;
    LocalFixed l = parse_fixed(head + 4);
    uch *name = (uch *)malloc(l.name_length ? l.name_length : 1);
    if (!name) return 0;
    int ok = read_at(at + 4 + LREC_FIXED, name, l.name_length) == (zoff_t)l.name_length &&
             plausible(l, name);
    free(name);
    return ok;
}

// The walk begins at `first`.
void begin_walk(zoff_t first) {
    walk.active = 1;
    walk.next = first;
    // What the end-record search or the directory left in the input
    // buffer is no block of the walk's.
    G.work.in.buffer_start = -1;
    G.work.in.count = 0;
    G.work.in.ptr = G.work.in.buffer;
    if (!G.crc_table) G.crc_table = get_crc_table();
}

}  // namespace

void recovery_watch_directory() { memset(&watch, 0, sizeof watch); }

void recovery_note_entry() {
    const CentralHeader &c = G.central_header;
    watch.entries++;
    if (!watch.described || c.local_header_offset > watch.furthest_offset) {
        watch.described = 1;
        watch.furthest_offset = c.local_header_offset;
        watch.furthest_size = c.compressed_size;
        watch.furthest_flags = c.general_flags;
    }
}

void recovery_note_returned() { watch.unnoted = 1; }

void recovery_note_pending() {
    if (!watch.unnoted) return;
    watch.unnoted = 0;
    recovery_note_entry();
}

int recovery_resume() {
    if (walk.active) return 0;
    if (!watch.described) {
        // Not one member described: the walk begins as for an archive
        // without its end record, but after the entries read.
        uint64_t entries = watch.entries;
        if (!recovery_start()) return 0;
        watch.entries = entries;
        return 1;
    }
    // The furthest member's local header gives where its data ends.
    zoff_t at = archive_position(watch.furthest_offset);
    uch head[4 + LREC_FIXED];
    if (at < 0 || read_at(at, head, sizeof head) != (zoff_t)sizeof head ||
        !is_local_signature(head))
        return 0;
    LocalFixed l = parse_fixed(head + 4);
    uint64_t end = (uint64_t)at + sizeof head + l.name_length + l.extra_length;
    if (watch.furthest_size > (uint64_t)G.archive_length ||
        end + watch.furthest_size > (uint64_t)G.archive_length)
        return 0;
    end += watch.furthest_size;
    // After a descriptor (its forms in order), or right after the data.
    static const unsigned after_descriptor[] = {16, 24, 12, 20};
    zoff_t first = -1;
    if (!(watch.furthest_flags & 8)) {
        if (plausible_at((zoff_t)end)) first = (zoff_t)end;
    } else {
        for (unsigned skip : after_descriptor)
            if (plausible_at((zoff_t)(end + skip))) {
                first = (zoff_t)(end + skip);
                break;
            }
    }
    if (first < 0) return 0;
    memset(&walk, 0, sizeof walk);
    begin_walk(first);
    return 1;
}

int recovery_resume_after_directory(int why) {
    if (walk.active || directory_count_agrees(watch.entries) || !recovery_resume()) return 0;
    if (why == RC_EOF)
        report_directory_cut(watch.entries + 1);
    else
        report_missing_central_header(watch.entries + 1);
    message(msg_warning,
            "  The members after the last one it describes are read from their local "
            "headers.\n");
    return 1;
}

int recovery_start() {
    memset(&walk, 0, sizeof walk);
    uch head[4 + LREC_FIXED];
    // One disk of a split archive begins with the spanning marker.
    if (read_at(0, head, 4) == 4 && makelong(head) == DESCRIPTOR_SIG) return 0;
    // The first local signature: at the start, or where a stub ends.
    static uch block[SEARCH_CHUNK + 3];
    zoff_t first = -1;
    uint64_t at = 0;
    size_t kept = 0;
    while (first < 0) {
        zoff_t n = read_at((zoff_t)(at + kept), block + kept, SEARCH_CHUNK);
        if (n <= 0) break;
        size_t held = kept + (size_t)n;
        for (size_t p = 0; p + 4 <= held; p++)
            if (block[p] == 'P' && is_local_signature(block + p)) {
                first = (zoff_t)(at + p);
                break;
            }
        if (held < 3) break;
        memmove(block, block + held - 3, 3);
        at += held - 3;
        kept = 3;
    }
    if (first < 0 || !plausible_at(first)) return 0;
    recovery_watch_directory();
    begin_walk(first);
    return 1;
}

int recovery_active() { return walk.active; }
void recovery_defer_ends(int defer) { walk.defer_ends = defer; }
int recovery_end_pending() { return walk.active && walk.pending; }
int recovery_open_end() { return walk.decoding || recovery_end_pending(); }

int recovery_settle_member(int whole) {
    if (!recovery_end_pending()) return 0;
    PendingEnd &p = walk.end;
    int ended = decoder_reached_end();
    // Damaged data short of the file's end: where it ends is found again,
    // by the walk's own decode, before the next header.
    if (!whole && !ended) return -1;
    walk.pending = 0;
    zoff_t stop = decoder_stop(p.header.method);
    uint64_t csize = stop > p.data_start ? (uint64_t)(stop - p.data_start) : 0;
    LocalFixed l = p.header;
    if (settle_end(&l, p.data_start, p.zip64, p.number, p.name, whole ? 0 : 1, csize,
                   member_output_count(&G.work)) < 0)
        return 1;
    // The member is worked on in the main thread's record, whose copies of
    // the headers take the settled values too.
    for (LocalHeader *h : {&G.local_header, &G.work.m.local}) {
        h->file_crc = l.crc;
        h->compressed_size = l.compressed_size;
        h->uncompressed_size = l.uncompressed_size;
    }
    for (EntryInfo *e : {G.current_entry, &G.work.m.entry}) {
        e->crc = l.crc;
        e->compressed_size = l.compressed_size;
        e->uncompressed_size = l.uncompressed_size;
    }
    // The data and its descriptor, after the header claimed before.
    MemberSpan other;
    claim_member_span((uint64_t)p.data_start, (uint64_t)walk.next, &other);
    return 0;
}
int recovery_cut() { return walk.cut; }

void recovery_stop() {
    memset(&walk, 0, sizeof walk);
    memset(&watch, 0, sizeof watch);
}

int recover_next_header() {
    if (walk.active && !walk.ended && walk.pending && settle_pending_by_walk() < 0) return -1;
    if (!walk.active || walk.ended) {
        end_walk();
        return -1;
    }
    zoff_t at = walk.next;
    uch head[4 + LREC_FIXED];
    zoff_t n = read_at(at, head, sizeof head);
    if (n < 4 || !is_local_signature(head)) {
        // Whatever follows the last member (a cut central directory, or
        // nothing) ends the walk.
        if (n > 0 && n < 4 && memcmp(head, local_hdr_sig, (size_t)n) == 0) report_cut("?");
        end_walk();
        return -1;
    }
    if (n < (zoff_t)sizeof head) {
        report_cut("?");
        end_walk();
        return -1;
    }
    LocalFixed l = parse_fixed(head + 4);
    unsigned strings = l.name_length + l.extra_length;
    uch *text = (uch *)malloc(strings + 1);
    if (!text) {
        message(msg_warning, "error:  not enough memory to read the local header of file #%llu\n",
                (unsigned long long)(walk.found + 1));
        end_walk();
        return -1;
    }
    zoff_t got = read_at(at + 4 + LREC_FIXED, text, strings);
    char name[FILENAME_MAX_LEN];
    size_t shown_length = got > 0 ? ((size_t)got < l.name_length ? (size_t)got : l.name_length) : 0;
    if (shown_length >= sizeof name) shown_length = sizeof name - 1;
    memcpy(name, text, shown_length);
    name[shown_length] = 0;
    if (got != (zoff_t)strings) {
        free(text);
        report_cut(shown_length ? name : "?");
        end_walk();
        return -1;
    }
    if (!plausible(l, text)) {
        // Not a member any writer made: the walk stops before it.
        free(text);
        end_walk();
        return -1;
    }
    int zip64 = zip64_sizes(text + l.name_length, l.extra_length, &l);
    free(text);

    zoff_t data_start = at + 4 + LREC_FIXED + (zoff_t)strings;
    uint64_t rest = (uint64_t)(G.archive_length - data_start);
    zoff_t next = -1;
    int encrypted = l.flags & 1;
    if (!(l.flags & 8)) {
        if (l.compressed_size > rest) {
            report_cut(name);
            end_walk();
            return -1;
        }
        next = data_start + (zoff_t)l.compressed_size;
    } else if (method_ends_by_itself(l.method, l.flags) && !encrypted && walk.defer_ends) {
        // Its one decode, in the driver, finds where it ends: until then
        // its data may run to the end of the file, of a size unknown.
        PendingEnd &p = walk.end;
        p.header = l;
        p.data_start = data_start;
        p.zip64 = zip64;
        p.number = walk.found + 1;
        snprintf(p.name, sizeof p.name, "%s", name);
        walk.pending = 1;
        l.compressed_size = rest;
        l.uncompressed_size = NO_OUTPUT_LIMIT;
        l.crc = 0;
        next = data_start;
    } else if (method_ends_by_itself(l.method, l.flags) && !encrypted) {
        uint64_t csize = 0, usize = 0, crc = 0;
        int r = decode_to_end(l, data_start, &csize, &usize, &crc);
        if (settle_end(&l, data_start, zip64, walk.found + 1, name, r, csize, usize) < 0) return -1;
        next = walk.next;
    } else {
        FileSource source = {data_start};
        unsigned length = 0;
        int64_t d =
            find_stored_descriptor(file_source, &source, encrypted || l.method != 0, &length);
        if (d < 0) {
            report_cut(name);
            end_walk();
            return -1;
        }
        uch desc[DESCRIPTOR_MAX];
        read_at(data_start + d, desc, length);
        const uch *p = desc + (length == 16 || length == 24 ? 4 : 0);
        l.crc = makelong(p);
        l.compressed_size = (uint64_t)d;
        l.uncompressed_size = length == 16 || length == 12 ? makelong(p + 8) : makeint64(p + 12);
        next = data_start + d + length;
    }

    CentralHeader &c = G.central_header;
    memset(&c, 0, sizeof c);
    c.version_made_by[0] = (uch)l.version;
    c.version_made_by[1] = 0;
    c.version_needed[0] = (uch)l.version;
    c.version_needed[1] = (uch)l.host;
    c.general_flags = (ush)l.flags;
    c.compression_method = (ush)l.method;
    c.dos_datetime = l.dos_datetime;
    c.file_crc = l.crc;
    c.compressed_size = l.compressed_size;
    c.uncompressed_size = l.uncompressed_size;
    c.filename_length = (ush)l.name_length;
    c.extra_length = (ush)l.extra_length;
    c.local_header_offset = (int64_t)(at - G.extra_bytes);  // as the directory would record it
    set_host_facts(l);

    walk.next = next;
    walk.found++;
    // The caller reads the name and the extra field next, from the local header.
    if (seek_block(at + 4 + LREC_FIXED)) {
        end_walk();
        return -1;
    }
    return 0;
}
