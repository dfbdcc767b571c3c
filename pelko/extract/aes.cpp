// WinZip AES decryption and authentication, through OpenSSL's libcrypto:
// AES, SHA-1, HMAC and PBKDF2 are its own; this file makes WinZip's
// counter mode of them and keeps no key longer than the member.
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
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
#include <openssl/core_names.h>
#include <openssl/params.h>
#else
#include <openssl/hmac.h>
#endif

namespace {

const int PBKDF2_ROUNDS = 1000;
const unsigned SHA1_LENGTH = 20;
const unsigned MAX_KEY = 32;

const EVP_CIPHER *ecb_cipher(unsigned strength) {
    switch (strength) {
    case 1: return EVP_aes_128_ecb();
    case 2: return EVP_aes_192_ecb();
    default: return EVP_aes_256_ecb();
    }
}

#if OPENSSL_VERSION_NUMBER >= 0x30000000L
void *mac_new(const uch *key, unsigned length) {
    EVP_MAC *hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!hmac) return nullptr;
    EVP_MAC_CTX *m = EVP_MAC_CTX_new(hmac);
    EVP_MAC_free(hmac);
    if (!m) return nullptr;
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    if (!EVP_MAC_init(m, key, length, params)) {
        EVP_MAC_CTX_free(m);
        return nullptr;
    }
    return m;
}
int mac_update(void *m, const uch *data, size_t count) {
    return EVP_MAC_update((EVP_MAC_CTX *)m, data, count);
}
int mac_final(void *m, uch *out) {
    size_t length = 0;
    return EVP_MAC_final((EVP_MAC_CTX *)m, out, &length, SHA1_LENGTH) && length == SHA1_LENGTH;
}
void mac_free(void *m) { EVP_MAC_CTX_free((EVP_MAC_CTX *)m); }
#else
void *mac_new(const uch *key, unsigned length) {
    HMAC_CTX *m = HMAC_CTX_new();
    if (m && !HMAC_Init_ex(m, key, (int)length, EVP_sha1(), nullptr)) {
        HMAC_CTX_free(m);
        return nullptr;
    }
    return m;
}
int mac_update(void *m, const uch *data, size_t count) { return HMAC_Update((HMAC_CTX *)m, data, count); }
int mac_final(void *m, uch *out) {
    unsigned length = 0;
    return HMAC_Final((HMAC_CTX *)m, out, &length) && length == SHA1_LENGTH;
}
void mac_free(void *m) { HMAC_CTX_free((HMAC_CTX *)m); }
#endif

// The next AES_STREAM_BLOCKS blocks of key stream: the counter blocks,
// encrypted in one call.
void make_stream(AesDecryptor *d) {
    for (unsigned i = 0; i < AES_STREAM_BLOCKS; i++) {
        memcpy(d->stream + i * AES_BLOCK, d->counter, AES_BLOCK);
        for (unsigned j = 0; j < AES_BLOCK && ++d->counter[j] == 0; j++) {
        }
    }
    int length = 0;
    if (!EVP_EncryptUpdate((EVP_CIPHER_CTX *)d->cipher, d->stream, &length, d->stream,
                           (int)sizeof d->stream) ||
        length != (int)sizeof d->stream)
        d->failed = 1;
    d->stream_used = 0;
}

}  // namespace

void aes_end(AesDecryptor *d) {
    EVP_CIPHER_CTX_free((EVP_CIPHER_CTX *)d->cipher);
    if (d->mac) mac_free(d->mac);
    d->cipher = nullptr;
    d->mac = nullptr;
    OPENSSL_cleanse(d->stream, sizeof d->stream);
    OPENSSL_cleanse(d->counter, sizeof d->counter);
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
    int r = 0;
    if (!PKCS5_PBKDF2_HMAC(password, (int)length, salt, (int)aes_salt_length(strength),
                           PBKDF2_ROUNDS, EVP_sha1(), (int)derived, keys)) {
        r = 3;
    } else if (CRYPTO_memcmp(keys + 2 * key_length, verifier, AES_VERIFIER_LENGTH) != 0) {
        r = 1;
    } else {
        EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
        d->cipher = c;
        if (!c || !EVP_EncryptInit_ex(c, ecb_cipher(strength), nullptr, keys, nullptr) ||
            !EVP_CIPHER_CTX_set_padding(c, 0))
            r = 3;
        if (!r && !(d->mac = mac_new(keys + key_length, key_length))) r = 3;
    }
    OPENSSL_cleanse(keys, sizeof keys);
    if (r) {
        aes_end(d);
        return r;
    }
    d->counter[0] = 1;
    return 0;
}

void aes_decrypt(AesDecryptor *d, uch *data, size_t count) {
    if (!d->cipher) return;
    if (!mac_update(d->mac, data, count)) d->failed = 1;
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
    uch mac[SHA1_LENGTH];
    int good = d->cipher && !d->failed && mac_final(d->mac, mac) &&
               CRYPTO_memcmp(mac, code, AES_CODE_LENGTH) == 0;
    OPENSSL_cleanse(mac, sizeof mac);
    aes_end(d);
    return good ? 0 : 1;
}

#endif  // PELKO_HAVE_AES
