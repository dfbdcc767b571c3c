// zlib's raw inflate as the reference of the inflate fuzz target (a file of
// its own: zlib's names would clash with the program's CRC routines).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <zlib.h>

// 1 when zlib decodes the whole stream, with the bytes in out; else 0.
int zlib_reference(const uint8_t *in, size_t in_size, uint8_t *out, size_t space,
                   size_t *produced) {
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) return 0;
    z.next_in = const_cast<uint8_t *>(in);
    z.avail_in = (uInt)in_size;
    z.next_out = out;
    z.avail_out = (uInt)space;
    int r = inflate(&z, Z_FINISH);
    *produced = space - z.avail_out;
    inflateEnd(&z);
    return r == Z_STREAM_END;
}
