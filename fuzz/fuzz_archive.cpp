// The whole program on an arbitrary archive: `pelko -t -q` (and, chosen by
// the first byte, a listing or `-p` to standard output, which goes to
// /dev/null; with or without the password "fuzz"). Archives whose imploded members claim more than
// 1 MiB are skipped: explode produces the declared size whatever the data, which would make a run
// slow without testing anything new.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "pelko.h"

namespace {

std::string archive_path;

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

bool claims_big_imploded_member(const uint8_t *data, size_t size) {
    for (size_t i = 0; i + 30 <= size; i++) {
        if (data[i] != 'P' || data[i + 1] != 'K') continue;
        size_t method_at, size_at;
        if (data[i + 2] == 3 && data[i + 3] == 4) {
            method_at = 8;
            size_at = 22;
        } else if (data[i + 2] == 1 && data[i + 3] == 2 && i + 46 <= size) {
            method_at = 10;
            size_at = 24;
        } else {
            continue;
        }
        if (le16(data + i + method_at) == 6 && le32(data + i + size_at) > (1u << 20)) return true;
    }
    return false;
}

void remove_archive() { unlink(archive_path.c_str()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Each input is written to one file under $TMPDIR, removed at the end.
    const char *dir = getenv("TMPDIR");
    archive_path = std::string(dir && *dir ? dir : "/tmp") + "/pelko_fuzz_archive_" +
                   std::to_string(getpid()) + ".zip";
    atexit(remove_archive);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || claims_big_imploded_member(data + 1, size - 1)) return 0;
    FILE *f = fopen(archive_path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);
    // The last four modes give the password of the encrypted seeds.
    static const char *modes[8][3] = {{"-t", "-q", nullptr},      {"-tq", nullptr, nullptr},
                                      {"-p", "-a", nullptr},      {"-v", nullptr, nullptr},
                                      {"-tq", "-Pfuzz", nullptr}, {"-p", "-Pfuzz", nullptr},
                                      {"-p", "-a", "-Pfuzz"},     {"-tq", "-Pfuzz", nullptr}};
    const char *const *mode = modes[data[0] & 7];
    char *argv[8];
    int argc = 0;
    argv[argc++] = const_cast<char *>("pelko");
    // Writable copies: the program wipes a -P password where it stands.
    static char words[3][16];
    for (int i = 0; i < 3 && mode[i]; i++) {
        snprintf(words[i], sizeof words[i], "%s", mode[i]);
        argv[argc++] = words[i];
    }
    argv[argc++] = const_cast<char *>(archive_path.c_str());
    argv[argc] = nullptr;
    globalsCtor();
    pelko(argc, argv);
    return 0;
}
