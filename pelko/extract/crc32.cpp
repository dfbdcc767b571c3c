// CRC-32 of the ZIP format (reflected polynomial 0xEDB88320, inverted at the
// start and the end).
//
// The 256-entry table handed out by get_crc_table is the classic one; the key
// update of the decryption steps through it byte by byte. The checksum itself
// runs slicing-by-16 over 15 further tables built from it in the same
// allocation: 16 bytes per step with 16 independent lookups, several times
// faster than the one-lookup-per-byte loop and bit for bit the same result.
// On x86-64 processors with carry-less multiplication, long buffers are
// folded 64 bytes at a time instead (the method of Gopal et al., "Fast CRC
// computation for generic polynomials using PCLMULQDQ"), several times faster
// again.
#include "pelko.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PELKO_CLMUL 1
#endif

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

#ifdef PELKO_CLMUL
// Folds len bytes (at least 64, a multiple of 16) into the pre-inverted
// running value c; returns the pre-inverted result.
__attribute__((target("pclmul,sse4.1"))) static uint32_t crc32_clmul(uint32_t c, const uch *buf,
                                                                     uint64_t len) {
    // x^(4*128+32), x^(4*128-32), x^(128+32), x^(128-32), x^64 mod P, bit-reflected,
    // then the Barrett constants: P' and mu.
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596LL, 0x0154442bd4LL);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124LL);
    const __m128i poly = _mm_set_epi64x(0x01f7011641LL, 0x01db710641LL);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

    __m128i x1 = _mm_loadu_si128((const __m128i *)(buf + 0));
    __m128i x2 = _mm_loadu_si128((const __m128i *)(buf + 16));
    __m128i x3 = _mm_loadu_si128((const __m128i *)(buf + 32));
    __m128i x4 = _mm_loadu_si128((const __m128i *)(buf + 48));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128((int)c));
    buf += 64;
    len -= 64;
    while (len >= 64) {
        __m128i a1 = _mm_clmulepi64_si128(x1, k1k2, 0x00);
        __m128i a2 = _mm_clmulepi64_si128(x2, k1k2, 0x00);
        __m128i a3 = _mm_clmulepi64_si128(x3, k1k2, 0x00);
        __m128i a4 = _mm_clmulepi64_si128(x4, k1k2, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k1k2, 0x11);
        x2 = _mm_clmulepi64_si128(x2, k1k2, 0x11);
        x3 = _mm_clmulepi64_si128(x3, k1k2, 0x11);
        x4 = _mm_clmulepi64_si128(x4, k1k2, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, a1), _mm_loadu_si128((const __m128i *)(buf + 0)));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, a2), _mm_loadu_si128((const __m128i *)(buf + 16)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, a3), _mm_loadu_si128((const __m128i *)(buf + 32)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, a4), _mm_loadu_si128((const __m128i *)(buf + 48)));
        buf += 64;
        len -= 64;
    }
    // Four lanes into one.
    __m128i a = _mm_clmulepi64_si128(x1, k3k4, 0x00);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x11), x2), a);
    a = _mm_clmulepi64_si128(x1, k3k4, 0x00);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x11), x3), a);
    a = _mm_clmulepi64_si128(x1, k3k4, 0x00);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x11), x4), a);
    while (len >= 16) {
        a = _mm_clmulepi64_si128(x1, k3k4, 0x00);
        x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x11),
                                         _mm_loadu_si128((const __m128i *)buf)),
                           a);
        buf += 16;
        len -= 16;
    }
    // 128 bits to 64.
    x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, low32);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k5, 0x00), x2);
    // Barrett reduction to 32 bits.
    x2 = _mm_and_si128(x1, low32);
    x2 = _mm_clmulepi64_si128(x2, poly, 0x10);
    x2 = _mm_and_si128(x2, low32);
    x2 = _mm_clmulepi64_si128(x2, poly, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return (uint32_t)_mm_extract_epi32(x1, 1);
}

static int clmul_state;  // 0 not yet asked, 1 available, -1 not available

static int have_clmul() {
    if (clmul_state == 0)
        clmul_state = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1") ? 1 : -1;
    return clmul_state > 0;
}
#endif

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
#ifdef PELKO_CLMUL
    if (len >= 256 && have_clmul()) {
        uint64_t n = len & ~(uint64_t)15;
        c = crc32_clmul(c, buf, n);
        buf += n;
        len -= n;
    }
#endif
    while (len >= 16) {
        uint32_t a = load_le32(buf) ^ c;
        uint32_t b = load_le32(buf + 4);
        uint32_t d = load_le32(buf + 8);
        uint32_t e = load_le32(buf + 12);
        c = t[15 * 256 + (a & 0xFF)] ^ t[14 * 256 + ((a >> 8) & 0xFF)] ^
            t[13 * 256 + ((a >> 16) & 0xFF)] ^ t[12 * 256 + (a >> 24)] ^ t[11 * 256 + (b & 0xFF)] ^
            t[10 * 256 + ((b >> 8) & 0xFF)] ^ t[9 * 256 + ((b >> 16) & 0xFF)] ^
            t[8 * 256 + (b >> 24)] ^ t[7 * 256 + (d & 0xFF)] ^ t[6 * 256 + ((d >> 8) & 0xFF)] ^
            t[5 * 256 + ((d >> 16) & 0xFF)] ^ t[4 * 256 + (d >> 24)] ^ t[3 * 256 + (e & 0xFF)] ^
            t[2 * 256 + ((e >> 8) & 0xFF)] ^ t[1 * 256 + ((e >> 16) & 0xFF)] ^ t[e >> 24];
        buf += 16;
        len -= 16;
    }
    while (len--) c = t[(c ^ *buf++) & 0xFF] ^ (c >> 8);
    return ~c;
}
