// Traditional PKWARE decryption and the password prompt.
//
// The password is kept only in G.password (never printed, never echoed); every
// buffer that held one is wiped before it is released.
#include "pelko.h"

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

static int try_key_oem(const uch *header, const char *password) {
    size_t len = strlen(password);
    char *oem = (char *)malloc(len + 1);
    if (!oem) return -1;
    str2oem(oem, password);
    int r = try_key(header, oem);
    wipe_and_free(oem, len + 1);
    return r;
}

// A password typed on a UTF-8 host is UTF-8, while archives keep the bytes
// their creator typed: ISO 8859-1 or the OEM code page. So after the typed
// form come its ISO 8859-1 form and the OEM form of that.
static int fits(const uch *header, const char *password) {
    if (try_key(header, password) == 0) return 1;
    if (!host_is_utf8()) return try_key_oem(header, password) == 0;
    size_t len = strlen(password);
    char *latin1 = (char *)malloc(len + 1);
    if (!latin1) return 0;
    int found = 0;
    if (utf8_to_latin1(latin1, len + 1, password) && strcmp(latin1, password) != 0)
        found = try_key(header, latin1) == 0 || try_key_oem(header, latin1) == 0;
    else
        found = try_key_oem(header, password) == 0;
    wipe_and_free(latin1, len + 1);
    return found;
}

int decrypt(const char *opt_password) {
    uch header[ENCRYPTION_HEADER];
    G.current_entry->encrypted = 0;
    defer_leftover_input();
    for (int i = 0; i < ENCRYPTION_HEADER; i++) {
        int b = next_byte();
        header[i] = (uch)(b < 0 ? 0 : b);
    }
    undefer_input();
    G.current_entry->encrypted = 1;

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
            snprintf(prompt, 2063, "[%s] %s password: ",
                     fnfilter(archive, FNFILTER_AREA2, FNFILTER_SIZE),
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
