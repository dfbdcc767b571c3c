// The compression methods: one row a method with everything the program
// knows of it (its names in the listings, the version it needs, whether
// this build reads it, its progress verb and its decoder), and the one
// result type of the decoders with the level and message of each result.
#pragma once
#include "front/globals.h"

// What became of a member's data in its decoder.
enum DecodeResult {
    DECODE_OK = 0,
    DECODE_DAMAGED,  // corrupt, truncated or over-long data
    DECODE_NO_MEMORY,
    DECODE_OVER_LIMIT,     // the stream asks for a larger dictionary or window than allowed
    DECODE_BEYOND_SIZE,    // more output than the member's declared size
    DECODE_OUT_OF_STEP,    // explode: the data out of step with the sizes
    DECODE_OUTPUT_FAILED,  // the output sink failed: its level stands
    DECODE_RESULTS
};

// How a result is judged: the member's level and the reason the error line
// gives before the decoder's name (null: no line, or a line of its own).
struct DecodeResultRow {
    int level;
    const char *reason;
};
extern const DecodeResultRow decode_results[DECODE_RESULTS];

struct MethodRow {
    unsigned number;
    // In the "`%s' method not supported" skip; null: the skip shows the number.
    const char *skip_name;
    const char *list_name;     // the -l/-v listing ('#': the Deflate sub-type)
    const char *velumin_name;  // Velumin's one-line formats, four characters
    const char *report_name;   // Velumin's member report
    unsigned version;          // the version needed to extract it, times ten
    // The progress line's verb less its "ing"; the decoder's name in errors.
    const char *verb;
    const char *decoder_name;
    // The decoder (null: not read by this build), its raw result, and the
    // raw results that are not damaged data: no memory, over the limit,
    // out of step (0: none).
    int (*decode)(MemberWork *w, unsigned method);
    int no_memory, over_limit, out_of_step;
    const char *limit_text;  // the allowed dictionary or window, for DECODE_OVER_LIMIT
};

enum { NUM_METHODS = 20 };
extern const MethodRow method_table[NUM_METHODS];

// The row of a method number, NUM_METHODS when it has none.
unsigned find_compr_idx(unsigned method);
// The row of a method, null when it has none.
const MethodRow *method_row(unsigned method);
// Whether this build reads the method's data (WinZip AES: the method 99
// wrapper alone; its real method must be read as well).
int method_supported(unsigned method);
// The highest version whose features this build reads: zip64 (4.5) and
// the version of every method it reads. Times ten.
unsigned highest_supported_version();
// Whether this build decodes the method and its compressed data marks its
// own end, so that a member of it is known to be whole without any size:
// Deflate, Deflate64, bzip2, xz, Zstandard, and LZMA when its end marker
// is there (general flag bit 1).
int method_ends_by_itself(unsigned method, unsigned general_flags);
// A decoder's raw result as a DecodeResult, by its method's row.
DecodeResult decode_result(const MethodRow *row, int raw);

// WinZip AES wraps a real method (in its 0x9901 block).
enum { METHOD_AES = 99 };
// Whether a member of method `method` with the extra field (null: none)
// can be read: 1; else 0 with *shown the method the refusal names (the
// real method of an AES member when only that is missing).
int member_method_supported(unsigned method, const uch *extra, unsigned length, unsigned *shown);

struct AesExtra;
// The method whose data a member holds: for WinZip AES the real method of
// its 0x9901 block (with the block in *aes, when given; strength 0 when
// there is none), else method itself.
unsigned real_method(unsigned method, const uch *extra, unsigned length, AesExtra *aes);

// The stored copy (extract/member.cpp).
int decode_stored(MemberWork *w, unsigned method);
