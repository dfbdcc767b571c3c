// Archive-name wildcards: the archive argument may be a pattern, expanded
// here one matching directory entry per call.
#include "pelko.h"

#include <cstdlib>
#include <cstring>

namespace {

char empty_dirname[] = "";

// Whether the argument holds a wildcard for this purpose: ? or * unescaped,
// or a [ with a closing ] somewhere after it. #? alone does not count.
int has_wildcard(const char *p) {
    for (; *p; p++) {
        if (*p == '\\') {
            if (!*++p) return 0;
        } else if (*p == '?' || *p == '*') {
            return 1;
        } else if (*p == '[') {
            for (const char *q = p + 1; *q; q++) {
                if (*q == '\\') {
                    if (!*++q) return 0;
                } else if (*q == ']') {
                    return 1;
                }
            }
            return 0;
        }
    }
    return 0;
}

int name_exists(const char *name) {
    BPTR lock = Lock(name, ACCESS_READ);
    if (!lock) return 0;
    UnLock(lock);
    return 1;
}

char *return_unchanged(const char *argument) {
    snprintf(G.match_name, sizeof G.match_name, "%s", argument);
    return G.match_name;
}

// The next entry of the open directory that matches the pattern, written
// behind the directory part already in match_name; null at the end. An
// entry whose full name would not fit the result buffer cannot be named
// and is passed over.
char *next_match() {
    struct dirent *entry;
    while ((entry = readdir(G.wild_dir)) != nullptr) {
        const char *name = entry->d_name;
        // The system's own entries for the directory and its parent are no
        // archives (an AmigaDOS directory does not list them).
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        if (!match(name, G.wild_name, 1)) continue;
        size_t length = strlen(name);
        if ((size_t)G.dirname_length + length >= sizeof G.match_name) continue;
        memcpy(G.match_name + G.dirname_length, name, length + 1);
        return G.match_name;
    }
    return nullptr;
}

void end_scan() {
    if (G.wild_dir) closedir(G.wild_dir);
    G.wild_dir = nullptr;
}

}  // namespace

char *do_wild(const char *pattern) {
    if (!G.not_first_call) {
        G.not_first_call = 1;
        G.wild_dir = nullptr;
        G.dirname_length = 0;
        G.wild_dirname = empty_dirname;
        if (!pattern) pattern = "";

        if (!has_wildcard(pattern) || name_exists(pattern)) return return_unchanged(pattern);

        // The directory part ends after the last '/', or else after the last ':'.
        const char *split = strrchr(pattern, '/');
        if (!split) split = strrchr(pattern, ':');
        size_t dir_length = split ? (size_t)(split - pattern) + 1 : 0;
        G.wild_name = const_cast<char *>(pattern + dir_length);
        if (dir_length > 0) {
            char *dirname = (char *)malloc(dir_length + 1);
            if (!dirname) {
                message(msg_error, "warning:  cannot allocate wildcard buffers\n");
                return return_unchanged(pattern);
            }
            memcpy(dirname, pattern, dir_length);
            dirname[dir_length] = 0;
            G.wild_dirname = dirname;
            G.dirname_length = (int)dir_length;
        }
        // A directory part that fills the result alone leaves no room for a name.
        if (dir_length >= sizeof G.match_name) return return_unchanged(pattern);

        G.wild_dir = opendir(dir_length ? G.wild_dirname : ".");
        if (!G.wild_dir) return return_unchanged(pattern);
        memcpy(G.match_name, G.wild_dirname, dir_length);
        if (next_match()) return G.match_name;
        end_scan();
        return return_unchanged(pattern);
    }

    if (G.wild_dir && next_match()) return G.match_name;
    end_scan();
    G.not_first_call = 0;
    if (G.dirname_length > 0) free(G.wild_dirname);
    G.wild_dirname = empty_dirname;
    G.dirname_length = 0;
    return nullptr;
}
