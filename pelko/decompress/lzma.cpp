// LZMA members in their ZIP form (method 14) and xz members (method 95),
// through liblzma's streaming decoders.
#include "pelko.h"

#ifdef PELKO_HAVE_LZMA
#include "decompress/stream_io.h"

#include <lzma.h>

namespace {

// Room liblzma needs beside an xz stream's dictionary: its decoder state and
// buffers, and those of a branch filter in front of LZMA2.
const uint64_t XZ_MEMORY_OVERHEAD = (uint64_t)4 << 20;

// The properties block of the ZIP form: two version bytes, the length of
// the properties, the properties.
const unsigned ZIP_LZMA_HEADER = 4;
const unsigned LZMA_PROPERTIES = 5;
const unsigned LZMA_DICTIONARY_MIN = 4096;

int lzma_result(lzma_ret ret) {
    switch (ret) {
    case LZMA_MEM_ERROR: return 3;
    case LZMA_MEMLIMIT_ERROR: return DECOMPRESS_OVER_LIMIT;
    default: return 2;
    }
}

// Runs the decoder set up in s over the rest of the member's data.
int run_decoder(MemberWork *w, lzma_stream *s) {
    StreamOutput out;
    int r = stream_output_start(w, &out);
    if (r) return r;
    for (;;) {
        const uch *at = nullptr;
        unsigned available = stream_input(w, &at);
        s->next_in = at;
        s->avail_in = available;
        s->next_out = stream_room(&out);
        s->avail_out = stream_room_size(&out);
        // FINISH once the data is all given: a decoder of concatenated
        // streams then knows that no further stream follows.
        lzma_ret ret = lzma_code(s, available ? LZMA_RUN : LZMA_FINISH);
        size_t produced = stream_room_size(&out) - s->avail_out;
        stream_consumed(w, available - s->avail_in);
        r = stream_produced(&out, produced);
        if (r) break;
        if (ret == LZMA_STREAM_END) {
            r = stream_output_flush(&out);
            if (!r && stream_bytes_left(w)) r = 2;
            break;
        }
        if (ret != LZMA_OK) {
            r = lzma_result(ret);
            break;
        }
        // Without progress the data has ended inside the stream.
        if (!produced && available == s->avail_in) {
            r = 2;
            break;
        }
    }
    stream_output_end(&out);
    return r;
}

// The stream s once its decoder was set up with result started: decoded to
// its end and released, or the set-up's failure.
int run_started(MemberWork *w, lzma_stream *s, lzma_ret started) {
    int r = started == LZMA_OK ? run_decoder(w, s) : lzma_result(started);
    lzma_end(s);
    return r;
}

}  // namespace

int unlzma(MemberWork *w) {
    uch header[ZIP_LZMA_HEADER + LZMA_PROPERTIES];
    for (uch &b : header) {
        int c = next_byte(w);
        if (c < 0) return 2;
        b = (uch)c;
    }
    if (makeword(header + 2) != LZMA_PROPERTIES) return 2;
    const uch *properties = header + ZIP_LZMA_HEADER;
    unsigned lclppb = properties[0];
    if (lclppb >= 9 * 5 * 5) return 2;

    uint64_t size = w->m.local.uncompressed_size;
    // No match reaches further back than the start of the member, so a
    // dictionary larger than the member is cut to it.
    uint64_t dictionary = makelong(properties + 1);
    if (dictionary > size) dictionary = size;
    if (dictionary < LZMA_DICTIONARY_MIN) dictionary = LZMA_DICTIONARY_MIN;
    if (dictionary > LZMA_DICTIONARY_LIMIT) return DECOMPRESS_OVER_LIMIT;

    lzma_options_lzma options{};
    options.dict_size = (uint32_t)dictionary;
    options.lc = lclppb % 9;
    options.lp = lclppb / 9 % 5;
    options.pb = lclppb / 45;
    // The known size ends the stream; with bit 1 an end marker may follow it.
    options.ext_size_low = (uint32_t)size;
    options.ext_size_high = (uint32_t)(size >> 32);
    options.ext_flags = (w->m.local.general_flags & 2) ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    lzma_stream s = LZMA_STREAM_INIT;
    return run_started(w, &s, lzma_raw_decoder(&s, filters));
}

int unxz(MemberWork *w) {
    lzma_stream s = LZMA_STREAM_INIT;
    // Data of no known end is one stream: what follows it is no stream.
    return run_started(w, &s,
                       lzma_stream_decoder(&s, LZMA_DICTIONARY_LIMIT + XZ_MEMORY_OVERHEAD,
                                           recovery_open_end() ? 0 : LZMA_CONCATENATED));
}

#endif  // PELKO_HAVE_LZMA
