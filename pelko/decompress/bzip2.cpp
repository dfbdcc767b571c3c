// bzip2 members (method 12), through libbz2's streaming decoder.
#include "pelko.h"

#ifdef PELKO_HAVE_BZIP2
#include "decompress/stream_io.h"

#include <bzlib.h>

int unbzip2(MemberWork *w) {
    bz_stream s{};
    // The fast decoder: at most about 3.6 MiB for the largest blocks.
    int ret = BZ2_bzDecompressInit(&s, 0, 0);
    if (ret != BZ_OK) return ret == BZ_MEM_ERROR ? 3 : 2;
    StreamOutput out;
    int r = stream_output_start(w, &out);
    while (!r) {
        const uch *at = nullptr;
        unsigned available = stream_input(w, &at);
        s.next_in = (char *)at;
        s.avail_in = available;
        s.next_out = (char *)stream_room(&out);
        s.avail_out = stream_room_size(&out);
        ret = BZ2_bzDecompress(&s);
        size_t produced = stream_room_size(&out) - s.avail_out;
        stream_consumed(w, available - s.avail_in);
        r = stream_produced(&out, produced);
        if (r) break;
        if (ret == BZ_STREAM_END) {
            // One stream a member: anything after it is not bzip2 data.
            r = stream_output_flush(&out);
            if (!r && stream_bytes_left(w)) r = 2;
            break;
        }
        if (ret != BZ_OK) {
            r = ret == BZ_MEM_ERROR ? 3 : 2;
            break;
        }
        // Without progress the data has ended inside the stream.
        if (!produced && available == s.avail_in) r = 2;
    }
    stream_output_end(&out);
    BZ2_bzDecompressEnd(&s);
    return r;
}

#endif  // PELKO_HAVE_BZIP2
