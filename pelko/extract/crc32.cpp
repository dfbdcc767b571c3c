// CRC-32 of the ZIP format (reflected polynomial 0xEDB88320, inverted at the
// start and the end).
//
// The 256-entry table handed out by get_crc_table is the classic one; the key
// update of the decryption steps through it byte by byte. The checksum itself
// runs slicing-by-16 over 15 further tables built from it in the same
// allocation: 16 bytes per step with 16 independent lookups, several times
// faster than the one-lookup-per-byte loop and bit for bit the same result.
#include "pelko.h"

#include <cstdlib>
#include <cstring>

enum { CRC_SLICES = 16 };

static uint32_t *crc_tables;  // CRC_SLICES * 256 entries; the first 256 are the classic table

static uint32_t *build_crc_table() {
    uint32_t *t = (uint32_t *)malloc(sizeof(uint32_t) * 256 * CRC_SLICES);
    if (!t) return nullptr;
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[n] = c;
    }
    // Table s gives the CRC contribution of a byte followed by s zero bytes.
    for (int s = 1; s < CRC_SLICES; s++)
        for (int n = 0; n < 256; n++) {
            uint32_t prev = t[(s - 1) * 256 + n];
            t[s * 256 + n] = (prev >> 8) ^ t[prev & 0xFF];
        }
    crc_tables = t;
    return t;
}

const uint32_t *get_crc_table() {
    if (!crc_tables) build_crc_table();
    return crc_tables;
}

void free_crc_table() {
    if (crc_tables) {
        free(crc_tables);
        crc_tables = nullptr;
    }
}

static inline uint32_t load_le32(const uch *p) {
    uint32_t v;
    memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

uint32_t crc32(uint32_t crc, const uch *buf, uint64_t len) {
    if (!buf) return 0;
    const uint32_t *t = crc_tables ? crc_tables : build_crc_table();
    uint32_t c = ~crc;
    if (!t) {
        // No memory for the tables: the bitwise form gives the same value.
        while (len--) {
            c ^= *buf++;
            for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        return ~c;
    }
    while (len >= 16) {
        uint32_t a = load_le32(buf) ^ c;
        uint32_t b = load_le32(buf + 4);
        uint32_t d = load_le32(buf + 8);
        uint32_t e = load_le32(buf + 12);
        c = t[15 * 256 + (a & 0xFF)] ^ t[14 * 256 + ((a >> 8) & 0xFF)] ^
            t[13 * 256 + ((a >> 16) & 0xFF)] ^ t[12 * 256 + (a >> 24)] ^
            t[11 * 256 + (b & 0xFF)] ^ t[10 * 256 + ((b >> 8) & 0xFF)] ^
            t[9 * 256 + ((b >> 16) & 0xFF)] ^ t[8 * 256 + (b >> 24)] ^
            t[7 * 256 + (d & 0xFF)] ^ t[6 * 256 + ((d >> 8) & 0xFF)] ^
            t[5 * 256 + ((d >> 16) & 0xFF)] ^ t[4 * 256 + (d >> 24)] ^
            t[3 * 256 + (e & 0xFF)] ^ t[2 * 256 + ((e >> 8) & 0xFF)] ^
            t[1 * 256 + ((e >> 16) & 0xFF)] ^ t[e >> 24];
        buf += 16;
        len -= 16;
    }
    while (len--) c = t[(c ^ *buf++) & 0xFF] ^ (c >> 8);
    return ~c;
}
