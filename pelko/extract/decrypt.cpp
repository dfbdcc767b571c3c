// Traditional PKWARE decryption, WinZip AES members, and the password
// prompt.
//
// The password is kept only in G.password (never printed, never echoed); every
// buffer that held one is wiped before it is released.
#include "pelko.h"
#include "extract/aes.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

enum { PASSWORD_BUFFER = 81 };

static inline uint32_t crc_step(uint32_t c, int b) {
    return G.crc_table[(c ^ (uint32_t)b) & 0xFF] ^ (c >> 8);
}

void update_keys(int plain) {
    G.keys[0] = crc_step(G.keys[0], plain);
    G.keys[1] = (G.keys[1] + (G.keys[0] & 0xFF)) * 134775813u + 1;
    G.keys[2] = crc_step(G.keys[2], (int)(G.keys[1] >> 24));
}

int decrypt_byte() {
    unsigned t = (G.keys[2] & 0xFFFF) | 2;
    return (int)(((t * (t ^ 1)) >> 8) & 0xFF);
}

void init_keys(const char *password) {
    if (!G.crc_table) G.crc_table = get_crc_table();
    G.keys[0] = 0x12345678u;
    G.keys[1] = 0x23456789u;
    G.keys[2] = 0x34567890u;
    for (const uch *p = (const uch *)password; *p; p++) update_keys(*p);
}

static void wipe_and_free(char *secret, size_t size) {
    if (!secret) return;
    volatile char *v = secret;
    for (size_t i = 0; i < size; i++) v[i] = 0;
    free(secret);
}

static size_t password_size;  // bytes allocated for G.password

static void drop_password() {
    wipe_and_free(G.password, password_size);
    G.password = nullptr;
    password_size = 0;
}

static int alloc_password_buffer() {
    G.password = (char *)calloc(PASSWORD_BUFFER, 1);
    if (!G.password) return 0;
    password_size = PASSWORD_BUFFER;
    return 1;
}

// The WinZip AES member whose data are read now: its 0x9901 block, salt and
// verifier, the authentication code stored after its data, and (once a
// password fitted) its decryptor. active from decrypt to the next decrypt.
struct AesMember {
    int active;
    const EntryInfo *entry;  // the member it belongs to
    AesExtra block;
    uch salt_verifier[16 + AES_VERIFIER_LENGTH];
    uch code[AES_CODE_LENGTH];
#ifdef PELKO_HAVE_AES
    AesDecryptor d;
#endif
    int running;  // d is ready
};
static AesMember aes_member;

static void aes_member_reset() {
#ifdef PELKO_HAVE_AES
    if (aes_member.running) aes_end(&aes_member.d);
#endif
    aes_member.running = 0;
    aes_member.active = 0;
}

// The test of a password against the member's header: 0 when it fits, -1
// when not. Traditional encryption's, or WinZip AES's.
typedef int (*KeyTest)(const uch *header, const char *password);

static int try_key(const uch *header, const char *password);
static KeyTest key_test = try_key;

static int try_key(const uch *header, const char *password) {
    init_keys(password);
    int last = 0;
    for (int i = 0; i < ENCRYPTION_HEADER; i++) {
        last = header[i] ^ decrypt_byte();
        update_keys(last);
    }
    int expected = G.current_entry->has_data_descriptor
                       ? (int)((G.local_header.dos_datetime >> 8) & 0xFF)
                       : (int)((G.local_header.file_crc >> 24) & 0xFF);
    if (last != expected) return -1;
    // The member bytes already buffered are decrypted here; readbyte does the rest.
    zoff_t n = G.input_count < G.compressed_unread ? G.input_count : G.compressed_unread;
    for (zoff_t i = 0; i < n; i++) {
        int plain = G.input_ptr[i] ^ decrypt_byte();
        G.input_ptr[i] = (uch)plain;
        update_keys(plain);
    }
    return 0;
}

#ifdef PELKO_HAVE_AES
// The verifier checked before anything is decrypted; with the right
// password the decryptor stays ready, and the member's bytes already in the
// buffer are decrypted here (the refill does the rest).
static int try_aes(const uch *header, const char *password) {
    if (aes_member.running) aes_end(&aes_member.d);
    aes_member.running = 0;
    unsigned strength = aes_member.block.strength;
    int r = aes_start(&aes_member.d, strength, header, header + aes_salt_length(strength), password,
                      strlen(password));
    if (r) return -1;
    aes_member.running = 1;
    zoff_t n = G.input_count < G.compressed_unread ? G.input_count : G.compressed_unread;
    if (n > 0) aes_decrypt(&aes_member.d, G.input_ptr, (size_t)n);
    return 0;
}
#endif

static int try_key_oem(const uch *header, const char *password) {
    size_t len = strlen(password);
    char *oem = (char *)malloc(len + 1);
    if (!oem) return -1;
    str2oem(oem, password);
    int r = key_test(header, oem);
    wipe_and_free(oem, len + 1);
    return r;
}

// A password typed on a UTF-8 host is UTF-8, while archives keep the bytes
// their creator typed: ISO 8859-1 or the OEM code page. So after the typed
// form come its ISO 8859-1 form and the OEM form of that.
static int fits(const uch *header, const char *password) {
    if (key_test(header, password) == 0) return 1;
    if (!host_is_utf8()) return try_key_oem(header, password) == 0;
    size_t len = strlen(password);
    char *latin1 = (char *)malloc(len + 1);
    if (!latin1) return 0;
    int found = 0;
    if (utf8_to_latin1(latin1, len + 1, password) && strcmp(latin1, password) != 0)
        found = key_test(header, latin1) == 0 || try_key_oem(header, latin1) == 0;
    else
        found = try_key_oem(header, password) == 0;
    wipe_and_free(latin1, len + 1);
    return found;
}

// Reads count bytes of the member's data (0 past its end) undecrypted.
static void read_header(uch *header, unsigned count) {
    G.current_entry->encrypted = 0;
    defer_leftover_input();
    for (unsigned i = 0; i < count; i++) {
        int b = next_byte();
        header[i] = (uch)(b < 0 ? 0 : b);
    }
    undefer_input();
    G.current_entry->encrypted = 1;
}

// A WinZip AES member: the salt and verifier that start its data, and the
// authentication code at its end, read before any password is tried; the
// data left to its decoder are those between. 0, or RC_ERR (reported) when
// the local header has no usable 0x9901 block.
static int start_aes_member(uch *header) {
    if (!G.extra_field ||
        aes_extra_block(G.extra_field, G.local_header.extra_length, &aes_member.block) != 0) {
        message(msg_warning, "%s:  no usable WinZip AES extra field (local)\n", shown(G.filename));
        return RC_ERR;
    }
    unsigned length = aes_salt_length(aes_member.block.strength) + AES_VERIFIER_LENGTH;
    read_header(header, length);
    memset(aes_member.code, 0, sizeof aes_member.code);
    // The code is read where it lies, and the input comes back to the data.
    zoff_t left = G.compressed_unread;
    if (left >= AES_CODE_LENGTH && G.input_buffer) {
        InputPosition data = input_position();
        zoff_t code_at = G.buffer_start + (G.input_ptr - G.input_buffer) + left - AES_CODE_LENGTH;
        if (seek_block(code_at) == 0) readbuf((char *)aes_member.code, AES_CODE_LENGTH);
        // A data area shorter than the code leaves a code that never matches.
        if (return_to_position(&data) != 0) return RC_BADERR;
        G.compressed_unread = left - AES_CODE_LENGTH;
    } else {
        G.compressed_unread = 0;
    }
    aes_member.active = 1;
    aes_member.entry = G.current_entry;
    return 0;
}

int decrypt(const char *opt_password) {
    uch header[sizeof aes_member.salt_verifier];
    static_assert(sizeof header >= ENCRYPTION_HEADER, "room for either header");
    aes_member_reset();
    key_test = try_key;
    if (G.local_header.compression_method == METHOD_AES) {
        int r = start_aes_member(header);
        if (r) return r;
#ifdef PELKO_HAVE_AES
        key_test = try_aes;
#endif
    } else {
        read_header(header, ENCRYPTION_HEADER);
    }

    int ask = 0;
    if (G.new_archive) {
        G.new_archive = 0;
        if (opt_password) {
            if (!G.password) {
                size_t len = strlen(opt_password) + 1;
                G.password = (char *)malloc(len);
                if (!G.password) return RC_MEM2;
                password_size = len;
                memcpy(G.password, opt_password, len);
            }
            G.no_more_prompts = 1;
        } else {
            drop_password();
            if (!alloc_password_buffer()) return RC_MEM2;
            ask = 1;
        }
    }
    if (!ask && !G.password) {
        if (!alloc_password_buffer()) return RC_MEM2;
    } else if (!ask) {
        // The -P password, or the one that fitted the last member.
        if (fits(header, G.password)) return 0;
        if (G.no_more_prompts) return 1;
        if (password_size < PASSWORD_BUFFER) {
            // A -P copy is too small for a typed answer.
            drop_password();
            if (!alloc_password_buffer()) return RC_MEM2;
        }
    }

    int retries = 0;
    do {
        int r = G.password_hook(&G, &retries, G.password, PASSWORD_BUFFER,
                                G.archive_name ? G.archive_name : "", G.filename);
        if (r == RC_MEM2) {
            drop_password();
            return RC_MEM2;
        }
        if (r != 0) {
            G.password[0] = 0;
            retries = 0;
        }
        if (fits(header, G.password)) return 0;
        if (r == -2) G.no_more_prompts = 1;
    } while (retries > 0);
    return 1;
}

static void to_stderr(const char *text, size_t n) {
    while (n > 0) {
        ssize_t w = write(2, text, n);
        if (w <= 0) return;
        text += w;
        n -= (size_t)w;
    }
}

char *getp(const char *prompt, char *buffer, int size) {
    flush_standard_output();  // what was printed comes before the prompt
    for (;;) {
        to_stderr(prompt, strlen(prompt));
        int n = 0;
        console_hold_raw(1);
        for (;;) {
            int c = Agetch();
            if (c < 0) {
                console_hold_raw(0);
                to_stderr("\n", 1);
                return nullptr;
            }
            if (c == 8 || c == 127) {
                if (n > 0) n--;
                continue;
            }
            if (c == '\r') {
                if (n < size) buffer[n++] = '\n';
                break;
            }
            if (n < size) buffer[n++] = (char)c;
            if (c == '\n') break;
        }
        console_hold_raw(0);
        to_stderr("\n", 1);
        if (n > 0 && buffer[n - 1] == '\n') {
            buffer[n - 1] = 0;
            return buffer;
        }
        static const char too_long[] = "(line too long--try again)\n";
        to_stderr(too_long, sizeof too_long - 1);
    }
}

int PelkoPassword(Globals *g, int *retries, char *buffer, int size, const char *archive,
                  const char *member) {
    (void)g;
    char *prompt = nullptr;
    const char *text;
    if (*retries == 0) {
        *retries = 2;
        prompt = (char *)malloc(2063);
        if (prompt) {
            snprintf(prompt, 2063,
                     "[%s] %s password: ", fnfilter(archive, FNFILTER_AREA2, FNFILTER_SIZE),
                     shown(member));
            text = prompt;
        } else {
            text = "Enter password: ";
        }
    } else {
        --*retries;
        text = "password incorrect--reenter: ";
    }
    char *r = getp(text, buffer, size);
    free(prompt);
    if (!r) return RC_MEM2;
    return buffer[0] == 0 ? -2 : 0;
}

void decrypt_input(uch *data, int count) {
    if (aes_member.active) {
#ifdef PELKO_HAVE_AES
        if (aes_member.running) aes_decrypt(&aes_member.d, data, (size_t)count);
#endif
        return;
    }
    for (int i = 0; i < count; i++) {
        int plain = data[i] ^ decrypt_byte();
        data[i] = (uch)plain;
        update_keys(plain);
    }
}

// A member skipped after its password fitted leaves its decryptor to the
// next decrypt: only the member it belongs to, of method 99, takes it.
int aes_member_pending() {
    return aes_member.active && aes_member.running && aes_member.entry == G.current_entry &&
           G.local_header.compression_method == METHOD_AES && G.current_entry &&
           G.current_entry->encrypted;
}
void aes_member_discard() { aes_member_reset(); }

unsigned aes_member_method() { return aes_member.block.method; }
int aes_member_has_crc() { return aes_member.block.vendor_version == 1; }

int aes_member_end() {
    if (!aes_member_pending()) {
        aes_member_reset();
        return 1;
    }
    // The code covers every byte of the data: what the decoder left is
    // read (and so authenticated) first.
    while (G.input_count > 0 || (!G.in_memory && G.compressed_unread > 0)) {
        G.input_count = 0;
        if (readbyte() < 0) break;
    }
    G.input_count = 0;
    int r = 1;
#ifdef PELKO_HAVE_AES
    r = aes_finish(&aes_member.d, aes_member.code);
#endif
    aes_member.running = 0;
    aes_member_reset();
    return r;
}
