// Traditional PKWARE decryption, WinZip AES members, and the password
// prompt.
//
// The password is kept only in G.password (never printed, never echoed); every
// buffer that held one is wiped before it is released.
#include "pelko.h"
#include "extract/aes.h"
#include "extract/parallel.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

enum { PASSWORD_BUFFER = 81 };

static inline uint32_t crc_step(uint32_t c, int b) {
    return G.crc_table[(c ^ (uint32_t)b) & 0xFF] ^ (c >> 8);
}

void update_keys(uint32_t *keys, int plain) {
    keys[0] = crc_step(keys[0], plain);
    keys[1] = (keys[1] + (keys[0] & 0xFF)) * 134775813u + 1;
    keys[2] = crc_step(keys[2], (int)(keys[1] >> 24));
}

int decrypt_byte(const uint32_t *keys) {
    unsigned t = (keys[2] & 0xFFFF) | 2;
    return (int)(((t * (t ^ 1)) >> 8) & 0xFF);
}

void init_keys(uint32_t *keys, const char *password) {
    if (!G.crc_table) G.crc_table = get_crc_table();
    keys[0] = 0x12345678u;
    keys[1] = 0x23456789u;
    keys[2] = 0x34567890u;
    for (const uch *p = (const uch *)password; *p; p++) update_keys(keys, *p);
}

static void wipe_and_free(char *secret, size_t size) {
    if (!secret) return;
    // Stores through a volatile pointer must be carried out; plain ones just before free could be
    // optimised away.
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

// The decryption of one member's data: the keys of traditional encryption,
// or a WinZip AES member's decryptor.
struct MemberCrypt {
    uint32_t keys[3];
    AesMember aes;
};

// The main thread's, which the password checks set up.
static MemberCrypt main_crypt;

uint32_t *crypt_keys(MemberCrypt *crypt) { return crypt->keys; }

MemberCrypt *new_member_crypt() { return (MemberCrypt *)calloc(1, sizeof(MemberCrypt)); }

static void aes_reset(AesMember *aes) {
#ifdef PELKO_HAVE_AES
    if (aes->running) aes_end(&aes->d);
#endif
    aes->running = 0;
    aes->active = 0;
}

void free_member_crypt(MemberCrypt *crypt) {
    if (!crypt) return;
    aes_reset(&crypt->aes);
    volatile uch *v = (volatile uch *)crypt;
    for (size_t i = 0; i < sizeof *crypt; i++) v[i] = 0;
    free(crypt);
}

void move_member_crypt(MemberCrypt *to, MemberCrypt *from) {
    aes_reset(&to->aes);
    memcpy(to, from, sizeof *to);
    // The decryptor's contexts go with it: the one left behind is ended
    // without them.
    memset(&from->aes, 0, sizeof from->aes);
    memset(from->keys, 0, sizeof from->keys);
}

static void aes_member_reset() { aes_reset(&main_crypt.aes); }

// The test of a password against the member's header: 0 when it fits, -1
// when not. Traditional encryption's, or WinZip AES's.
typedef int (*KeyTest)(const uch *header, const char *password);

static int try_key(const uch *header, const char *password);
static KeyTest key_test = try_key;

static int try_key(const uch *header, const char *password) {
    uint32_t *keys = main_crypt.keys;
    init_keys(keys, password);
    int last = 0;
    for (int i = 0; i < ENCRYPTION_HEADER; i++) {
        last = header[i] ^ decrypt_byte(keys);
        update_keys(keys, last);
    }
    int expected = G.current_entry->has_data_descriptor
                       ? (int)((G.local_header.dos_datetime >> 8) & 0xFF)
                       : (int)((G.local_header.file_crc >> 24) & 0xFF);
    if (last != expected) return -1;
    // The member bytes already buffered are decrypted here; readbyte does the rest.
    zoff_t n = G.work.in.count < G.work.in.compressed_unread ? G.work.in.count
                                                             : G.work.in.compressed_unread;
    for (zoff_t i = 0; i < n; i++) {
        int plain = G.work.in.ptr[i] ^ decrypt_byte(keys);
        G.work.in.ptr[i] = (uch)plain;
        update_keys(keys, plain);
    }
    return 0;
}

#ifdef PELKO_HAVE_AES
// The verifier checked before anything is decrypted; with the right
// password the decryptor stays ready, and the member's bytes already in the
// buffer are decrypted here (the refill does the rest).
static int try_aes(const uch *header, const char *password) {
    if (main_crypt.aes.running) aes_end(&main_crypt.aes.d);
    main_crypt.aes.running = 0;
    unsigned strength = main_crypt.aes.block.strength;
    int r = aes_start(&main_crypt.aes.d, strength, header, header + aes_salt_length(strength),
                      password, strlen(password));
    if (r) return -1;
    main_crypt.aes.running = 1;
    zoff_t n = G.work.in.count < G.work.in.compressed_unread ? G.work.in.count
                                                             : G.work.in.compressed_unread;
    if (n > 0) aes_decrypt(&main_crypt.aes.d, G.work.in.ptr, (size_t)n);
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
    G.work.in.decrypting = 0;
    defer_leftover_input(&G.work.in);
    for (unsigned i = 0; i < count; i++) {
        int b = next_byte(&G.work);
        header[i] = (uch)(b < 0 ? 0 : b);
    }
    undefer_input(&G.work.in);
    G.current_entry->encrypted = 1;
    G.work.in.crypt = &main_crypt;
    G.work.in.decrypting = 1;
}

// A WinZip AES member: the salt and verifier that start its data, and the
// authentication code at its end, read before any password is tried; the
// data left to its decoder are those between. 0, or RC_ERR (reported) when
// the local header has no usable 0x9901 block.
static int start_aes_member(uch *header) {
    if (!G.extra_field ||
        aes_extra_block(G.extra_field, G.local_header.extra_length, &main_crypt.aes.block) != 0) {
        message(msg_warning, "%s:  no usable WinZip AES extra field (local)\n", shown(G.filename));
        return RC_ERR;
    }
    unsigned length = aes_salt_length(main_crypt.aes.block.strength) + AES_VERIFIER_LENGTH;
    read_header(header, length);
    memset(main_crypt.aes.code, 0, sizeof main_crypt.aes.code);
    // The code is read where it lies, and the input comes back to the data.
    zoff_t left = G.work.in.compressed_unread;
    if (left >= AES_CODE_LENGTH && G.work.in.buffer) {
        InputPosition data = input_position();
        zoff_t code_at =
            G.work.in.buffer_start + (G.work.in.ptr - G.work.in.buffer) + left - AES_CODE_LENGTH;
        if (seek_block(code_at) == 0) readbuf((char *)main_crypt.aes.code, AES_CODE_LENGTH);
        // A data area shorter than the code leaves a code that never matches.
        if (return_to_position(&data) != 0) return RC_BADERR;
        G.work.in.compressed_unread = left - AES_CODE_LENGTH;
    } else {
        G.work.in.compressed_unread = 0;
    }
    main_crypt.aes.active = 1;
    main_crypt.aes.entry = G.current_entry;
    return 0;
}

int decrypt(const char *opt_password) {
    uch header[sizeof main_crypt.aes.salt_verifier];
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

    // The prompt comes after every member before is out.
    parallel_settle_before_current();
    if (parallel_stopped()) return 1;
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

void decrypt_input(MemberCrypt *crypt, uch *data, int count) {
    if (crypt->aes.active) {
#ifdef PELKO_HAVE_AES
        if (crypt->aes.running) aes_decrypt(&crypt->aes.d, data, (size_t)count);
#endif
        return;
    }
    for (int i = 0; i < count; i++) {
        int plain = data[i] ^ decrypt_byte(crypt->keys);
        data[i] = (uch)plain;
        update_keys(crypt->keys, plain);
    }
}

// A member skipped after its password fitted leaves its decryptor to the
// next decrypt: only the member it belongs to, of method 99, takes it.
int aes_member_pending(const MemberWork *w) {
    const MemberCrypt *crypt = w->in.crypt;
    return crypt && crypt->aes.active && crypt->aes.running && crypt->aes.entry == w->m.entry_ref &&
           w->m.local.compression_method == METHOD_AES && w->m.entry.encrypted;
}
void aes_member_discard() { aes_member_reset(); }

unsigned aes_member_method(const MemberWork *w) { return w->in.crypt->aes.block.method; }
int aes_member_has_crc(const MemberWork *w) { return w->in.crypt->aes.block.vendor_version == 1; }

int aes_member_end(MemberWork *w) {
    if (!aes_member_pending(w)) {
        if (w->in.crypt) aes_reset(&w->in.crypt->aes);
        return 1;
    }
    AesMember *aes = &w->in.crypt->aes;
    // The code covers every byte of the data: what the decoder left is
    // read (and so authenticated) first.
    while (w->in.count > 0 || (!w->in_memory && w->in.compressed_unread > 0)) {
        w->in.count = 0;
        if (readbyte(w) < 0) break;
    }
    w->in.count = 0;
    int r = 1;
#ifdef PELKO_HAVE_AES
    r = aes_finish(&aes->d, aes->code);
#endif
    aes->running = 0;
    aes_reset(aes);
    return r;
}
