// WinZip AES decryption and authentication, through Nettle: AES, SHA-1,
// HMAC and PBKDF2 are its own; this file makes WinZip's counter mode of them
// and keeps no key longer than the member.
#include "pelko.h"
#include "archive/extra_field.h"
#include "extract/aes.h"

#include <cstring>

int aes_extra_block(const uch *field, unsigned length, AesExtra *aes) {
    ExtraBlocks blocks = extra_blocks(field, length);
    ExtraBlock b;
    int r;
    while ((r = next_extra_block(&blocks, &b)) != EXTRA_END) {
        if (b.tag != EF_AES) {
            if (r == EXTRA_OVERRUN) break;
            continue;
        }
        // A block cut off by the end of the field is not used.
        if (r == EXTRA_OVERRUN) return 2;
        // Vendor version, vendor id "AE", key strength, real method.
        FieldReader f = field_reader(b.data, b.available);
        unsigned version = read_u16(&f);
        const uch *vendor = take_field(&f, 2);
        unsigned strength = read_u8(&f);
        unsigned method = read_u16(&f);
        if (f.short_read || memcmp(vendor, "AE", 2) != 0 || (version != 1 && version != 2) ||
            !aes_salt_length(strength))
            return 2;
        aes->vendor_version = version;
        aes->strength = strength;
        aes->method = method;
        return 0;
    }
    return 1;
}

unsigned aes_salt_length(unsigned strength) {
    return strength >= 1 && strength <= 3 ? 4 + 4 * strength : 0;
}

unsigned aes_key_length(unsigned strength) {
    return strength >= 1 && strength <= 3 ? 8 + 8 * strength : 0;
}

unsigned aes_overhead(unsigned strength) {
    return aes_salt_length(strength) + AES_VERIFIER_LENGTH + AES_CODE_LENGTH;
}

#ifdef PELKO_HAVE_AES
#include <nettle/aes.h>
#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <nettle/pbkdf2.h>
// Nettle's header names its old AES interface aes_decrypt, through a macro;
// the name here is this file's own routine.
#undef aes_decrypt

#include <cstdlib>

namespace {

const unsigned PBKDF2_ROUNDS = 1000;
const unsigned MAX_KEY = 32;

// Overwrites key material in a way the compiler cannot leave out.
void wipe(void *p, size_t n) {
    volatile uch *v = (volatile uch *)p;
    while (n--) *v++ = 0;
}

// The AES key schedule of one key strength.
struct AesKey {
    unsigned strength;
    union {
        aes128_ctx k128;
        aes192_ctx k192;
        aes256_ctx k256;
    };
};

void encrypt_blocks(const AesKey *k, uch *blocks, size_t length) {
    switch (k->strength) {
    case 1: aes128_encrypt(&k->k128, length, blocks, blocks); break;
    case 2: aes192_encrypt(&k->k192, length, blocks, blocks); break;
    default: aes256_encrypt(&k->k256, length, blocks, blocks); break;
    }
}

AesKey *aes_key_new(unsigned strength, const uch *key) {
    AesKey *k = (AesKey *)malloc(sizeof *k);
    if (!k) return nullptr;
    k->strength = strength;
    switch (strength) {
    case 1: aes128_set_encrypt_key(&k->k128, key); break;
    case 2: aes192_set_encrypt_key(&k->k192, key); break;
    default: aes256_set_encrypt_key(&k->k256, key); break;
    }
    return k;
}

// The next AES_STREAM_BLOCKS blocks of key stream: the counter blocks,
// encrypted in one call.
void make_stream(AesDecryptor *d) {
    for (unsigned i = 0; i < AES_STREAM_BLOCKS; i++) {
        memcpy(d->stream + i * AES_BLOCK, d->counter, AES_BLOCK);
        for (unsigned j = 0; j < AES_BLOCK && ++d->counter[j] == 0; j++) {
        }
    }
    encrypt_blocks((const AesKey *)d->cipher, d->stream, sizeof d->stream);
    d->stream_used = 0;
}

}  // namespace

void aes_end(AesDecryptor *d) {
    if (d->cipher) {
        wipe(d->cipher, sizeof(AesKey));
        free(d->cipher);
    }
    if (d->mac) {
        wipe(d->mac, sizeof(hmac_sha1_ctx));
        free(d->mac);
    }
    d->cipher = nullptr;
    d->mac = nullptr;
    wipe(d->stream, sizeof d->stream);
    wipe(d->counter, sizeof d->counter);
    d->stream_used = sizeof d->stream;
}

int aes_start(AesDecryptor *d, unsigned strength, const uch *salt, const uch *verifier,
              const char *password, size_t length) {
    memset(d, 0, sizeof *d);
    d->stream_used = sizeof d->stream;
    unsigned key_length = aes_key_length(strength);
    if (!key_length) return 3;
    // Encryption key, authentication key, verifier.
    uch keys[2 * MAX_KEY + AES_VERIFIER_LENGTH];
    unsigned derived = 2 * key_length + AES_VERIFIER_LENGTH;
    pbkdf2_hmac_sha1(length, (const uint8_t *)password, PBKDF2_ROUNDS, aes_salt_length(strength),
                     salt, derived, keys);
    int r = 0;
    if (!memeql_sec(keys + 2 * key_length, verifier, AES_VERIFIER_LENGTH)) {
        r = 1;
    } else {
        d->cipher = aes_key_new(strength, keys);
        hmac_sha1_ctx *mac = (hmac_sha1_ctx *)malloc(sizeof *mac);
        d->mac = mac;
        if (!d->cipher || !mac)
            r = 3;
        else
            hmac_sha1_set_key(mac, key_length, keys + key_length);
    }
    wipe(keys, sizeof keys);
    if (r) {
        aes_end(d);
        return r;
    }
    d->counter[0] = 1;
    return 0;
}

void aes_decrypt(AesDecryptor *d, uch *data, size_t count) {
    if (!d->cipher) return;
    hmac_sha1_update((hmac_sha1_ctx *)d->mac, count, data);
    while (count) {
        if (d->stream_used == sizeof d->stream) make_stream(d);
        size_t n = sizeof d->stream - d->stream_used;
        if (n > count) n = count;
        const uch *k = d->stream + d->stream_used;
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t a, b;
            memcpy(&a, data + i, 8);
            memcpy(&b, k + i, 8);
            a ^= b;
            memcpy(data + i, &a, 8);
        }
        for (; i < n; i++) data[i] ^= k[i];
        d->stream_used += (unsigned)n;
        data += n;
        count -= n;
    }
}

int aes_finish(AesDecryptor *d, const uch *code) {
    uch mac[SHA1_DIGEST_SIZE];
    int good = 0;
    if (d->cipher) {
        hmac_sha1_digest((hmac_sha1_ctx *)d->mac, sizeof mac, mac);
        good = memeql_sec(mac, code, AES_CODE_LENGTH);
    }
    wipe(mac, sizeof mac);
    aes_end(d);
    return good ? 0 : 1;
}

#endif  // PELKO_HAVE_AES
