// Zstandard members (method 93), through libzstd's streaming decoder.
#include "pelko.h"

#ifdef PELKO_HAVE_ZSTD
#include "decompress/stream_io.h"

#include <zstd.h>
#include <zstd_errors.h>

static int zstd_result(size_t ret) {
    switch (ZSTD_getErrorCode(ret)) {
    case ZSTD_error_memory_allocation: return 3;
    case ZSTD_error_frameParameter_windowTooLarge: return DECOMPRESS_OVER_LIMIT;
    default: return 2;
    }
}

// Whether a frame (or a skippable frame) begins at `at`: data of no known
// end goes on with the next frame only then.
static bool frame_follows(const uch *at, unsigned available) {
    if (available < 4) return false;
    uint32_t magic = (uint32_t)makelong(at);
    return magic == 0xFD2FB528u || (magic & 0xFFFFFFF0u) == 0x184D2A50u;
}

int unzstd(MemberWork *w) {
    ZSTD_DCtx *z = ZSTD_createDCtx();
    if (!z) return 3;
    size_t set = ZSTD_DCtx_setParameter(z, ZSTD_d_windowLogMax, ZSTD_WINDOW_LOG_LIMIT);
    if (ZSTD_isError(set)) {
        ZSTD_freeDCtx(z);
        return 3;
    }
    StreamOutput out;
    int r = stream_output_start(w, &out);
    // True between frames: where the data may end.
    bool frame_done = false;
    while (!r) {
        const uch *at = nullptr;
        unsigned available = stream_input(w, &at);
        if (frame_done && (!available || (recovery_open_end() && !frame_follows(at, available)))) {
            r = stream_output_flush(&out);
            break;
        }
        ZSTD_inBuffer in = {at, available, 0};
        ZSTD_outBuffer room = {stream_room(&out), stream_room_size(&out), 0};
        size_t ret = ZSTD_decompressStream(z, &room, &in);
        stream_consumed(w, in.pos);
        r = stream_produced(&out, room.pos);
        if (r) break;
        if (ZSTD_isError(ret)) {
            r = zstd_result(ret);
            break;
        }
        // 0: a frame is decoded and all of it handed out.
        frame_done = ret == 0;
        // Without progress the data has ended inside a frame.
        if (!room.pos && !in.pos && !frame_done) r = 2;
    }
    stream_output_end(&out);
    ZSTD_freeDCtx(z);
    return r;
}

#endif  // PELKO_HAVE_ZSTD
