// WinZip AES: the 0x9901 extra block, and the streaming decryption and
// authentication of a member's data.
//
// An AES member's data are the salt (8, 12 or 16 bytes by key strength),
// a 2-byte password verifier, the encrypted data, and a 10-byte
// authentication code. The keys come from the password and the salt by
// PBKDF2-HMAC-SHA1 (1000 rounds); the data are AES in counter mode with a
// little-endian block counter that starts at 1, and the code is the first
// 10 bytes of HMAC-SHA1 over the encrypted data.
#pragma once
#include "front/globals.h"

enum {
    EF_AES = 0x9901,
    AES_VERIFIER_LENGTH = 2,
    AES_CODE_LENGTH = 10,
    AES_BLOCK = 16,
    // Key-stream blocks made at once: one AES call for many counter blocks.
    AES_STREAM_BLOCKS = 256,
};

// The 0x9901 block.
struct AesExtra {
    unsigned vendor_version;  // 1 for AE-1 (with a CRC-32), 2 for AE-2 (without)
    unsigned strength;        // 1, 2, 3: keys of 128, 192, 256 bits
    unsigned method;          // the compression method of the decrypted data
};

// Finds and decodes the 0x9901 block of an extra field: 0; 1 when the field
// has none; 2 when the block is short or runs past the end of the field, or names a vendor other
// than "AE", a vendor version other than 1 or 2, or a key strength other than 1 to 3.
int aes_extra_block(const uch *field, unsigned length, AesExtra *aes);
// Bytes of salt for a key strength (0 for none of 1 to 3), and the key.
unsigned aes_salt_length(unsigned strength);
unsigned aes_key_length(unsigned strength);
// The bytes of a member's data that are not encrypted data: salt,
// verifier and authentication code.
unsigned aes_overhead(unsigned strength);

#ifdef PELKO_HAVE_AES
// One member's decryption. The library contexts are behind the pointers.
struct AesDecryptor {
    void *cipher;            // the AES key schedule of the encryption key, for the key stream
    void *mac;               // HMAC-SHA1 under the authentication key
    uch counter[AES_BLOCK];  // the next counter block, little-endian
    uch stream[AES_STREAM_BLOCKS * AES_BLOCK];
    unsigned stream_used;  // bytes of stream already used
};

// Derives the keys from the password (length bytes) and the salt, and
// checks the verifier before anything is decrypted: 0 with d ready; 1 when
// the verifier differs (a wrong password; d is ended); 3 without memory for
// the key schedules (d is ended). strength is 1 to 3.
int aes_start(AesDecryptor *d, unsigned strength, const uch *salt, const uch *verifier,
              const char *password, size_t length);
// Authenticates and decrypts count bytes in place: called on each block of
// the member's data as it is read, in order.
void aes_decrypt(AesDecryptor *d, uch *data, size_t count);
// The code stored after the data against the one of the data decrypted:
// 0 when they match, 1 when not. d is ended.
int aes_finish(AesDecryptor *d, const uch *code);
// Wipes the key material and frees the contexts; harmless on an ended or
// zeroed d.
void aes_end(AesDecryptor *d);
#endif

// The WinZip AES member that decrypt set up (extract/decrypt.cpp).
// Whether the current member is one, with its decryptor ready.
int aes_member_pending(const MemberWork *w);
// The real method of its data, and whether it stores a CRC-32 (AE-1).
unsigned aes_member_method(const MemberWork *w);
int aes_member_has_crc(const MemberWork *w);
// After its decoder: reads what the decoder left of the data and checks the
// authentication code; 0 when it matches, 1 when not (or when no member was
// ready). The decryptor is ended either way.
int aes_member_end(MemberWork *w);
// Ends the decryptor of an AES member that is not the current one (a member
// skipped after its password check), wiping its keys.
void aes_member_discard();
// Decrypts count bytes of the current encrypted member's data that the
// input has just read, in place (traditional or AES).
void decrypt_input(MemberCrypt *crypt, uch *data, int count);
