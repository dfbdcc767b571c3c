// ID3v2 tags in front of MPEG audio. A tag (cover art above all) holds
// arbitrary bytes, some of which look like frame headers to libmad, which
// then loses real frames behind the tag; so tags are passed over before the
// data reaches the decoder.
#include "id3v2.h"

#include <cstring>

namespace {

constexpr size_t id3v2_header_size = 10;
constexpr size_t id3v2_footer_size = 10;
constexpr unsigned char id3v2_footer_flag = 0x10;

// Size of the tag whose header is at h (header, body and footer), or 0 when
// h is not a tag header: "ID3", two version bytes below 0xFF, a flags byte
// and a 28-bit size stored in the low seven bits of four bytes.
size_t tag_size(const unsigned char *h) {
    if (memcmp(h, "ID3", 3) != 0 || h[3] == 0xFF || h[4] == 0xFF ||
        ((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0)
        return 0;
    const size_t body = size_t(h[6]) << 21 | size_t(h[7]) << 14 | size_t(h[8]) << 7 | h[9];
    return id3v2_header_size + body + ((h[5] & id3v2_footer_flag) ? id3v2_footer_size : 0);
}

}  // namespace

size_t id3v2_tags_size(const unsigned char *data, size_t length) {
    size_t pos = 0;
    while (length - pos >= id3v2_header_size) {
        const size_t size = tag_size(data + pos);
        if (size == 0) break;
        // A tag cut off by the end of the file leaves nothing to decode:
        // the rest is tag bytes, which are no audio.
        if (size >= length - pos) return length;
        pos += size;
    }
    return pos;
}
