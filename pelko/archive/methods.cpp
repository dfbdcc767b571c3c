// The method table and the judgement of the decoders' results.
#include "pelko.h"
#include "extract/aes.h"

namespace {

// These adapters give every decoder the one signature that a table row's decode pointer needs. The
// method number matters only where one decoder serves two methods; the others ignore it.
int decode_unshrink(MemberWork *w, unsigned) { return unshrink(w); }
int decode_explode(MemberWork *w, unsigned) { return explode(w); }
// Methods 8 and 9 share inflate: the comparison passes 1 for Deflate64 and 0 for plain Deflate.
int decode_inflate(MemberWork *w, unsigned method) { return inflate(w, method == 9); }
#ifdef PELKO_HAVE_BZIP2
int decode_bzip2(MemberWork *w, unsigned) { return unbzip2(w); }
#else
// The name still exists without the library, as a null constant, so the table row compiles
// unchanged and method_supported finds no decoder in it.
const auto decode_bzip2 = nullptr;
#endif
#ifdef PELKO_HAVE_LZMA
int decode_lzma(MemberWork *w, unsigned) { return unlzma(w); }
int decode_xz(MemberWork *w, unsigned) { return unxz(w); }
#else
const auto decode_lzma = nullptr;
const auto decode_xz = nullptr;
#endif
#ifdef PELKO_HAVE_ZSTD
int decode_zstd(MemberWork *w, unsigned) { return unzstd(w); }
#else
const auto decode_zstd = nullptr;
#endif
#ifdef PELKO_HAVE_AES
// The AES row is never decoded itself: its real method is.
int decode_aes(MemberWork *, unsigned) { return 2; }
#else
const auto decode_aes = nullptr;
#endif

// The floor of highest_supported_version, in the table's unit of version times ten.
const unsigned ZIP64_VERSION = 45;
const int LIMIT = DECOMPRESS_OVER_LIMIT;

}  // namespace

// Rows are found by number, not position, so their order is free, but NUM_METHODS must grow with
// them. A row without a decoder still has uses: it supplies names, and the recovery walk takes a
// local header as plausible only when its method has a row here.
const MethodRow method_table[NUM_METHODS] = {
    {0, "store", "Stored", "stor", "none (stored)", 10, "extract", "copy", decode_stored, -1, 0, 0,
     nullptr},
    {1, "shrink", "Shrunk", "shrk", "shrunk", 10, "unshrink", "unshrink", decode_unshrink, 6, 0, 0,
     nullptr},
    {2, "reduce", "Reduce1", "re:1", "reduced (factor 1)", 10, nullptr, nullptr, nullptr, 0, 0, 0,
     nullptr},
    {3, "reduce", "Reduce2", "re:2", "reduced (factor 2)", 10, nullptr, nullptr, nullptr, 0, 0, 0,
     nullptr},
    {4, "reduce", "Reduce3", "re:3", "reduced (factor 3)", 10, nullptr, nullptr, nullptr, 0, 0, 0,
     nullptr},
    {5, "reduce", "Reduce4", "re:4", "reduced (factor 4)", 10, nullptr, nullptr, nullptr, 0, 0, 0,
     nullptr},
    {6, "implode", "Implode", "i#:#", "imploded", 10, "explod", "explode", decode_explode, 3, 0, 5,
     nullptr},
    {7, "tokenize", "Token", "tokn", "tokenized", 10, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
    {8, "deflate", "Defl:#", "def#", "deflated", 20, "inflat", "inflate", decode_inflate, 3, 0, 0,
     nullptr},
    {9, "deflate64", "Def64#", "d64#", "deflated (enhanced-64k)", 21, "inflat", "inflate",
     decode_inflate, 3, 0, 0, nullptr},
    {10, "DCL implode", "ImplDCL", "dcli", "imploded (PK DCL)", 25, nullptr, nullptr, nullptr, 0, 0,
     0, nullptr},
    {12, "bzip2", "BZip2", "bzp2", "bzipped", 46, "bunzipp", "bunzip2", decode_bzip2, 3, LIMIT, 0,
     nullptr},
    {14, "LZMA", "LZMA", "lzma", "LZMA-ed", 63, "decod", "unlzma", decode_lzma, 3, LIMIT, 0,
     "256 MiB dictionary"},
    {18, "IBM/Terse", "Terse", "ters", "tersed (IBM)", 63, nullptr, nullptr, nullptr, 0, 0, 0,
     nullptr},
    {19, "IBM LZ77", "IBMLZ77", "lz77", "LZ77-compressed (IBM)", 63, nullptr, nullptr, nullptr, 0,
     0, 0, nullptr},
    {97, "WavPack", "WavPack", "wavp", "WavPacked", 63, nullptr, nullptr, nullptr, 0, 0, 0,
     nullptr},
    {98, "PPMd", "PPMd", "ppmd", "PPMd-ed", 63, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
    // The methods added later keep the skip of a method without a name.
    {93, nullptr, "Zstd", "zstd", "Zstandard", 63, "decod", "unzstd", decode_zstd, 3, LIMIT, 0,
     "128 MiB window"},
    {95, nullptr, "XZ", "xz  ", "XZ", 63, "decod", "unxz", decode_xz, 3, LIMIT, 0,
     "256 MiB dictionary"},
    {METHOD_AES, nullptr, "AES", "aes ", "WinZip AES-encrypted", 51, nullptr, nullptr, decode_aes,
     0, 0, 0, nullptr},
};

// Indexed by DecodeResult, so the rows must stay in the order of that enum.
const DecodeResultRow decode_results[DECODE_RESULTS] = {
    {RC_OK, nullptr},                         // DECODE_OK
    {RC_ERR, "invalid compressed data to "},  // DECODE_DAMAGED
    {RC_MEM3, "not enough memory to "},       // DECODE_NO_MEMORY
    {RC_ERR, "window too large to "},         // DECODE_OVER_LIMIT
    {RC_ERR, "invalid compressed data to "},  // DECODE_BEYOND_SIZE
    {RC_ERR, nullptr},                        // DECODE_OUT_OF_STEP: its own lines
    {RC_DISK, nullptr},                       // DECODE_OUTPUT_FAILED: reported by the sink
};

// The numbers have gaps, so an index is not a method number: method 12 stands at index 11.
unsigned find_compr_idx(unsigned method) {
    unsigned i = 0;
    while (i < NUM_METHODS && method_table[i].number != method) i++;
    return i;
}

const MethodRow *method_row(unsigned method) {
    unsigned i = find_compr_idx(method);
    return i < NUM_METHODS ? &method_table[i] : nullptr;
}

// For METHOD_AES this answers for the wrapper alone; member_method_supported goes on to the method
// inside.
int method_supported(unsigned method) {
    const MethodRow *row = method_row(method);
    return row && row->decode;
}

// With none of the optional decoders built in, the highest row is Deflate64's 21, so the result
// stays 45; bzip2 alone raises it to 46.
unsigned highest_supported_version() {
    unsigned v = ZIP64_VERSION;
    for (const MethodRow &row : method_table)
        if (row.decode && row.version > v) v = row.version;
    return v;
}

// A method without a decoder gives 0 first, since the recovery walk finds such an end by running
// the decoder.
int method_ends_by_itself(unsigned method, unsigned general_flags) {
    if (!method_supported(method)) return 0;
    switch (method) {
    case 8:
    case 9:
    case 12:
    case 93:
    case 95: return 1;
    case 14:
        // Without its end marker an LZMA stream ends at a size only.
        return (general_flags & 2) != 0;
    default: return 0;
    }
}

// The codes shared by all methods are tested before the row's own, as the same number differs by
// method: 3 means no memory for Deflate but damaged data for shrink, whose no-memory code is 6.
DecodeResult decode_result(const MethodRow *row, int raw) {
    if (raw == 0) return DECODE_OK;
    if (raw == FLUSH_BEYOND_SIZE) return DECODE_BEYOND_SIZE;
    // This comes before the row's codes, so a decoder's own codes must stay below RC_DISK to be
    // recognised.
    if (raw >= RC_DISK) return DECODE_OUTPUT_FAILED;
    if (row) {
        // raw is not 0 here, so a row whose no_memory is 0 cannot match by accident.
        if (raw == row->no_memory) return DECODE_NO_MEMORY;
        if (row->over_limit && raw == row->over_limit) return DECODE_OVER_LIMIT;
        if (row->out_of_step && raw == row->out_of_step) return DECODE_OUT_OF_STEP;
    }
    return DECODE_DAMAGED;
}

// The refusal names 99 when the AES block is absent or unreadable, and the inner method when only
// that is unsupported: an AES member holding method 98 gives 0 with *shown at 98.
int member_method_supported(unsigned method, const uch *extra, unsigned length, unsigned *shown) {
    *shown = method;
    if (!method_supported(method)) return 0;
    if (method != METHOD_AES) return 1;
    AesExtra aes;
    if (!extra || aes_extra_block(extra, length, &aes) != 0) return 0;
    // The wrapper counts as supported in an AES build, so one that names itself as its real method
    // needs its own test.
    if (aes.method == METHOD_AES || !method_supported(aes.method)) {
        *shown = aes.method;
        return 0;
    }
    return 1;
}

// The inner method is returned without asking whether it can be decoded; member_method_supported
// answers that.
unsigned real_method(unsigned method, const uch *extra, unsigned length, AesExtra *aes) {
    AesExtra found;
    if (!aes) aes = &found;
    aes->strength = 0;
    if (method != METHOD_AES || !extra || aes_extra_block(extra, length, aes) != 0) {
        // Cleared again because aes_extra_block was given this record: after a failure, strength 0
        // must still tell the caller that there is no AES block.
        aes->strength = 0;
        return method;
    }
    return aes->method;
}
