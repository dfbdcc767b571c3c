// The archive input buffer, string fields, field readers and name filtering.
#pragma once
#include "front/globals.h"

int open_input_file();
// The input buffer, with its headroom in front and the spare bytes behind,
// zero-filled; null when out of memory. Freed by free_input_buffer (null is
// no buffer).
uch *new_input_buffer();
void free_input_buffer(uch *buffer);
unsigned readbuf(char *destination, unsigned count);
// The next byte of the member's data from the next block, or -1 at the end
// of the data or of the archive (past the data, compressed_unread goes on
// falling below 0 to count the missed reads); a read error of the archive
// ends the process with RC_BADERR after its message.
int readbyte(MemberWork *w);
// Goes on to the next block of the member's data while keeping the bytes of
// the current block not yet taken: they move into the headroom just in
// front of the buffer, so that they and the new block follow each other in
// memory. For a decompressor that reads several bytes at a time near the
// end of a block. Nothing changes when the input comes from memory, when no
// more of the member's data waits in the archive, when more bytes are left
// than the headroom holds, or when the archive has no more to read. Returns
// the bytes at input_ptr afterwards; a read error ends the run as in
// readbyte.
int refill_keeping_input(MemberWork *w);
// Where the archive offset `recorded` lies in the file: recorded plus
// extra_bytes, held at the int64 limits when a hostile zip64 offset would
// overflow (such a position is never read).
zoff_t archive_position(zoff_t recorded);
// Positions the input at archive offset `offset` (plus extra_bytes): 0,
// RC_BADERR (reported) before the start of the archive, RC_EOF when the
// block there cannot be read.
int seek_zipf(zoff_t offset);
// Positions the input at absolute position `at` (>= 0), through its
// 8192-byte block, reusing the block in the buffer when it is that one:
// 0, or RC_EOF when the block cannot be read.
int seek_block(zoff_t at);
// Where the input stands, to come back to after reading members elsewhere
// (whose decryption may have changed the buffer in place).
struct InputPosition {
    zoff_t block;
    long offset;
    int count;
};
InputPosition input_position();
// Reads the block again and stands where the position was: 0, or
// RC_BADERR after the read-error message when it cannot be read back.
int return_to_position(const InputPosition *at);
// The bytes in the buffer after the member's data are set aside while it is
// read (defer), and given back after it (undefer).
void defer_leftover_input(MemberInput *in);
void undefer_input(MemberInput *in);
// Reads a string field of length bytes in the mode given (skipped, shown,
// the member name, the extra field, the filenote): 0, RC_WARN for a name
// cut to fit, RC_EOF when the archive ends inside it, RC_MEM for a
// filenote without memory. An unknown mode or a length of 0 reads nothing.
int do_string(unsigned length, int mode);
ush makeword(const uch *p);
uint64_t makelong(const uch *p);
uint64_t makeint64(const uch *p);

// A bounded reader over the bytes of one record or block, field after field,
// little-endian. A field that would run past the end reads as 0, takes
// nothing and marks the reader short; no byte outside is ever read.
struct FieldReader {
    const uch *p;
    unsigned left;
    int short_read;
};
inline FieldReader field_reader(const uch *bytes, unsigned length) {
    return FieldReader{bytes, length, 0};
}
// The next n bytes, or null (reader marked short) when fewer are left.
inline const uch *take_field(FieldReader *r, unsigned n) {
    if (r->left < n) {
        r->short_read = 1;
        return nullptr;
    }
    const uch *at = r->p;
    r->p += n;
    r->left -= n;
    return at;
}
inline unsigned read_u8(FieldReader *r) {
    const uch *at = take_field(r, 1);
    return at ? at[0] : 0;
}
inline unsigned read_u16(FieldReader *r) {
    const uch *at = take_field(r, 2);
    return at ? makeword(at) : 0;
}
inline uint64_t read_u32(FieldReader *r) {
    const uch *at = take_field(r, 4);
    return at ? makelong(at) : 0;
}
inline uint64_t read_u64(FieldReader *r) {
    const uch *at = take_field(r, 8);
    return at ? makeint64(at) : 0;
}
// prefix: FZOFFT_FMT (-1) for "8", FZOFFT_HEX_WID (-2) for ".8", or a text.
#define FZOFFT_FMT ((const char *)(intptr_t)-1)
#define FZOFFT_HEX_WID ((const char *)(intptr_t)-2)
// value formatted as printf's "%<prefix>ll<suffix>" (suffix null: "d") into
// the next of four rotating buffers: lasts until the fourth call after it.
char *fzofft(zoff_t value, const char *prefix, const char *suffix);
char *str2oem(char *destination, const char *source);
// name with its control characters made visible, written into area (size
// bytes, always terminated); returns area. A null name gives "".
char *fnfilter(const char *name, uch *area, size_t size);
// name as fnfilter shows it, in the first name area of window: for a "%s"
// of a message. The result lasts until the next call.
char *shown(const char *name);
// The advice printed with seek and central-directory errors.
const char *seek_advice_text();

extern const uch *oem2iso;
extern const uch *iso2oem;

// do_string modes
enum { SKIP = 0, DISPLAY = 1, DS_FN = 2, EXTRA_FIELD = 3, FILENOTE = 4, DISPL_8 = 5, DS_FN_L = 6 };

// The next byte of the current member's compressed data, or -1 at its end.
static inline int next_byte(MemberWork *w) {
    return w->in.count-- > 0 ? *w->in.ptr++ : readbyte(w);
}
