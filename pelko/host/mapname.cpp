// Member names to host paths below the target directory, directory creation
// on the way, and host attributes to protection bits.
#include "pelko.h"
#include "extract/parallel.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// A built path longer than this leaves no room for "/", one character and
// the terminator in FILENAME_MAX_LEN bytes.
enum { DIR_PATH_LIMIT = FILENAME_MAX_LEN - 3 };

static size_t build_capacity;  // bytes allocated for build_path

static size_t built_length() { return (size_t)(G.build_end - G.build_path); }

// The null pointers matter afterwards: the two add steps answer them with MAP_ERROR_SKIP, and
// DIR_TAKE_PATH then leaves the caller's buffer unchanged.
static void free_build_path() {
    free(G.build_path);
    G.build_path = G.build_end = nullptr;
    build_capacity = 0;
}

// Components named by a member are entered without following symbolic
// links, so that a link already present below the target cannot lead the
// extraction outside it (unless -: allows it). The walk keeps the
// directory it reaches: the file is made there, whatever happens to the
// path's names meanwhile.
static int follow_links() { return G.opt_allow_dotdot != 0; }

int dir_add_dir(const char *component) {
    if (!G.build_path) return MAP_ERROR_SKIP;
    size_t n = strlen(component);
    // One byte stays free for the "/" appended below and one for the terminator.
    if (built_length() + n + 2 > build_capacity) n = build_capacity - built_length() - 2;
    memcpy(G.build_end, component, n);
    G.build_end += n;
    *G.build_end = 0;
    int too_long = built_length() > DIR_PATH_LIMIT || n < strlen(component);

    int created = 0;
    switch (target_enter(G.build_end - n, G.create_dirs && !too_long, follow_links(), &created)) {
    case TARGET_OK:
        if (created) {
            G.created_dir = 1;
            parallel_note_made_directory(G.build_path);
        }
        break;
    case TARGET_MISSING:
        if (!G.create_dirs) {
            free_build_path();
            return MAP_SKIP;
        }
        break;  // too long: reported below
    case TARGET_NOT_DIR:
        message(msg_warning,
                "checkdir error:  %s exists but is not directory\n                 unable to "
                "process %s.\n",
                shown(G.build_path), fnfilter(G.filename, FNFILTER_AREA2, FNFILTER_SIZE));
        free_build_path();
        return MAP_ERROR_SKIP;
    default:
        message(msg_warning,
                "checkdir error:  cannot create %s\n                 unable to process %s.\n",
                shown(G.build_path), fnfilter(G.filename, FNFILTER_AREA2, FNFILTER_SIZE));
        free_build_path();
        return MAP_ERROR_SKIP;
    }
    if (too_long) {
        message(msg_warning, "checkdir error:  path too long: %s\n", shown(G.build_path));
        free_build_path();
        return MAP_TOO_LONG;
    }
    *G.build_end++ = '/';
    *G.build_end = 0;
    return 0;
}

int dir_add_name(const char *name) {
    if (!G.build_path) return MAP_ERROR_SKIP;
    for (const char *p = name; *p; p++) {
        if (built_length() >= FILENAME_MAX_LEN - 1 || built_length() + 1 >= build_capacity) {
            *G.build_end = 0;
            message(msg_warning,
                    "checkdir warning:  path too long; truncating\n                   %s\n         "
                    "       -> %s\n",
                    shown(G.filename), fnfilter(G.build_path, FNFILTER_AREA2, FNFILTER_SIZE));
            return MAP_TRUNCATED;
        }
        *G.build_end++ = *p;
    }
    *G.build_end = 0;
    return 0;
}

int dir_set_root(const char *path) {
    if (!path) {
        G.root_length = 0;
        target_free_root();
        return 0;
    }
    if (G.root_length > 0) return 0;
    size_t len = strlen(path);
    if (len == 0) return 0;
    // Every path is cut to FILENAME_MAX_LEN - 1 bytes: below a target
    // directory that leaves no room for a name, that cut would fall inside
    // the directory itself and put the files somewhere else.
    // A ":" ends an AmigaDOS volume name; here it is an ordinary
    // character, so only a "/" already present saves the added one.
    size_t with_slash = len + (path[len - 1] == '/' ? 0 : 1);
    if (with_slash > FILENAME_MAX_LEN - 2) {
        message(msg_warning, "checkdir error:  path too long: %s\n", shown(path));
        G.root_length = 0;
        return MAP_TOO_LONG;
    }
    G.root_length = (int)len;
    int missing = 0;
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
        // Without leave to create directories (freshening) a missing
        // target holds nothing to replace. It stays the root all the same:
        // every member then maps below it and is skipped, where falling
        // back to the current directory would replace files there.
        if (!G.create_dirs)
            missing = 1;
        else if (mkdir(path, 0777) != 0) {
            message(msg_warning, "checkdir:  cannot create extraction directory: %s\n",
                    shown(path));
            G.root_length = 0;
            return MAP_ERROR_SKIP;
        }
    }
    G.root_path = (char *)malloc(len + 2);
    if (!G.root_path) {
        G.root_length = 0;
        return MAP_NO_MEMORY;
    }
    memcpy(G.root_path, path, len);
    G.root_path[len] = 0;
    // Opened once, as the user named it: the walks of all members start
    // from this directory, whatever happens to its path meanwhile.
    target_set_root(path);
    if (path[len - 1] != '/') {
        G.root_path[len] = '/';
        G.root_path[len + 1] = 0;
        G.root_length++;
    }
    return missing ? MAP_SKIP : 0;
}

int dir_start_path() {
    free_build_path();
    target_begin(G.user_full_path ? TARGET_FROM_TOP : TARGET_FROM_ROOT);
    build_capacity = strlen(G.filename) + (size_t)G.root_length + FILENAME_MAX_LEN + 4;
    G.build_path = (char *)malloc(build_capacity);
    if (!G.build_path) {
        build_capacity = 0;
        return MAP_NO_MEMORY;
    }
    G.build_end = G.build_path;
    if (G.root_length > 0 && !G.user_full_path) {
        memcpy(G.build_path, G.root_path, (size_t)G.root_length);
        G.build_end += G.root_length;
    }
    *G.build_end = 0;
    return 0;
}

int dir_take_path(char *path) {
    if (G.build_path) {
        size_t n = built_length();
        if (n > FILENAME_MAX_LEN - 1) n = FILENAME_MAX_LEN - 1;
        memmove(path, G.build_path, n);
        path[n] = 0;
        target_take(path);
    }
    free_build_path();
    return 0;
}

int dir_free_root() {
    if (G.root_length > 0) {
        free(G.root_path);
        G.root_path = nullptr;
        G.root_length = 0;
    }
    target_free_root();
    return 0;
}

int checkdir(char *path, int function) {
    switch (function & 7) {
    case DIR_SET_ROOT: return dir_set_root(path);
    case DIR_START_PATH: return dir_start_path();
    case DIR_ADD_DIR: return dir_add_dir(path);
    case DIR_ADD_NAME: return dir_add_name(path);
    case DIR_TAKE_PATH: return dir_take_path(path);
    case DIR_FREE_ROOT: return dir_free_root();
    default: return MAP_INVALID;
    }
}

// The state of the walk over a member name's components.
struct NameWalk {
    char *component;     // the last component, filtered (size bytes)
    size_t length;       // its length
    long semicolon;      // where its last ";" stands, -1: none
    int dropped_dotdot;  // a ".." component was dropped
};

// Every directory component of G.filename (after -j, only the last name is
// left) filtered and entered by dir_add_dir; the last component is left in
// w. The result of the last dir_add_dir, returned at once when its status
// is above MAP_TRUNCATED.
static int walk_directories(NameWalk *w, size_t size) {
    // A whole UTF-8 character is kept on every host, as the listing shows
    // it: its continuation bytes 0x80 to 0x9F are no C1 controls. Only a
    // byte that belongs to no character is taken on its own.
    int utf8_host = host_is_utf8();
    int error = 0;
    const char *p = G.filename;
    if (G.opt_junk_paths) {
        const char *slash = strrchr(G.filename, '/');
        if (slash) p = slash + 1;
    }
    char *component = w->component;
    size_t n = 0;
    const char *name_end = G.filename + strlen(G.filename);
    for (; *p; p++) {
        uch c = (uch)*p;
        uint32_t code = 0;
        size_t sequence =
            c >= 0x80 ? utf8_sequence((const uch *)p, (size_t)(name_end - p), &code) : 0;
        if (sequence > 1) {
            // A whole character or nothing; the C1 controls are dropped.
            if (code > 0x9F && n + sequence < size) {
                memcpy(component + n, p, sequence);
                n += sequence;
            }
            p += sequence - 1;
            continue;
        }
        if (utf8_host && c >= 160) {
            // A byte that starts no UTF-8 sequence is an ISO 8859-1 character.
            if (n + 2 < size) {
                component[n++] = (char)(0xC0 | c >> 6);
                component[n++] = (char)(0x80 | (c & 0x3F));
            }
            continue;
        }
        if (c == '/') {
            component[n] = 0;
            if (strcmp(component, ".") == 0) {
                // dropped
            } else if (strcmp(component, "..") == 0 && !G.opt_allow_dotdot) {
                w->dropped_dotdot = 1;
            } else if (n > 0) {
                error = dir_add_dir(component);
                if ((error & MAP_STATUS) > MAP_TRUNCATED) return error;
            }
            n = 0;
            w->semicolon = -1;
        } else if (n < size - 1) {
            if (c == ';') {
                w->semicolon = (long)n;
                component[n++] = (char)c;
            } else if ((c >= 0x20 && c <= 0x7E) || c >= 160) {
                component[n++] = (char)c;
            }
        }
    }
    w->length = n;
    return error;
}

int mapname(int name_from_user) {
    if (G.current_entry->volume_label) return MAP_VOLUME_LABEL;
    G.create_dirs = !G.opt_freshen || name_from_user;
    G.created_dir = 0;
    // Only "/" starts an absolute path here; ":" is an ordinary character.
    G.user_full_path = name_from_user && G.filename[0] == '/';
    int error = dir_start_path();
    if (error == MAP_NO_MEMORY) return error;

    char component[FILENAME_MAX_LEN];
    NameWalk walk = {component, 0, -1, 0};
    error = walk_directories(&walk, sizeof component);
    if ((error & MAP_STATUS) > MAP_TRUNCATED) return error;
    size_t n = walk.length;
    long semicolon = walk.semicolon;
    int dropped_dotdot = walk.dropped_dotdot;
    component[n] = 0;
    error &= 0xFF;

    // A last component "." or ".." names a directory that exists already, never
    // a file to write: it is dropped like the same component before a "/".
    if (!G.opt_allow_dotdot && (strcmp(component, ".") == 0 || strcmp(component, "..") == 0)) {
        if (component[1] == '.') dropped_dotdot = 1;
        n = 0;
        component[0] = 0;
    }

    if (dropped_dotdot && !G.opt_quiet) {
        message(0, "warning:  skipped \"../\" path component(s) in %s\n", shown(G.filename));
        if (error == RC_OK) error = RC_WARN;
    }

    size_t name_length = strlen(G.filename);
    if (name_length > 0 && G.filename[name_length - 1] == '/') {
        dir_take_path(G.filename);
        if (G.created_dir) {
            if (!G.opt_quiet) message(0, "   creating: %s\n", shown(G.filename));
            return error | MAP_CREATED_DIR;
        }
        return error | MAP_SKIP;
    }

    if (!G.opt_keep_versions && semicolon >= 0) {
        const char *q = component + semicolon + 1;
        while (*q >= '0' && *q <= '9') q++;
        if (*q == 0) component[semicolon] = 0;
    }

    if (component[0] == 0) {
        message(msg_warning, "mapname:  conversion of %s failed\n", shown(G.filename));
        free_build_path();
        return error | MAP_ERROR_SKIP;
    }

    error |= dir_add_name(component);
    dir_take_path(G.filename);
    return error;
}

// The permissions of one class (read, write, execute) as the allow bits of
// the protection word: read 8, write 4, execute 2, and delete 1 with write.
static unsigned class_bits(unsigned rwx) {
    return ((rwx & 4) ? 8u : 0u) | ((rwx & 2) ? 4u : 0u) | ((rwx & 1) ? 2u : 0u) |
           ((rwx & 2) ? 1u : 0u);
}

// The owner's four bits given to the group and other classes as well.
static unsigned every_class(unsigned owner) {
    return owner | (owner & 0xF) << 8 | (owner & 0xF) << 12;
}

// The file-type bits of a Unix mode, and the type of a symbolic link.
enum { UNIX_FILE_TYPE = 0170000, UNIX_SYMLINK = 0120000 };

int mapattr() {
    uint32_t e = (uint32_t)G.central_header.external_attributes;
    unsigned attr;
    int link = 0;
    switch (G.current_entry->host_system) {
    case 1:  // Amiga
        if ((e & 1) == ((e >> 18) & 1)) e ^= 0xF0000;
        attr = every_class((e >> 16) & 0xEF);
        break;
    case 2:
    case 3:
    case 5:
    case 12:
    case 13:
    case 16:
    case 17:
    case 30: {
        unsigned u = e >> 16;
        int dos_rule = 0;
        if (u == 0 && G.extra_field && G.central_header.extra_length > 3) {
            // The first VMS or ASi Unix block decides; the ASi mode follows its CRC-32.
            ExtraBlocks blocks = extra_blocks(G.extra_field, G.central_header.extra_length);
            ExtraBlock b;
            while (next_extra_block(&blocks, &b) == EXTRA_BLOCK) {
                if (b.tag == EF_PKVMS) {
                    dos_rule = 1;
                    break;
                }
                if (b.tag == EF_ASIUNIX) {
                    if (b.length > 5)
                        u = makeword(b.data + 4);
                    else
                        dos_rule = 1;
                    break;
                }
            }
        }
        // A Unix-style mode says who may use the file: each class keeps its
        // own bits (group and other in the protection word's upper bits).
        // The set-user-id, set-group-id and sticky bits are not carried.
        if (dos_rule)
            attr = every_class((e & 1) ? 8 : 13);
        else
            attr = class_bits(u >> 6 & 7) | class_bits(u >> 3 & 7) << 8 | class_bits(u & 7) << 12;
        // A symbolic link: its data is the target's name, never converted
        // as text. Where it ends up as a plain file after all, that file is
        // readable and never executable (0644 under the umask).
        if (!dos_rule && (u & UNIX_FILE_TYPE) == UNIX_SYMLINK) {
            link = 1;
            attr = class_bits(6) | class_bits(4) << 8 | class_bits(4) << 12;
        }
        break;
    }
    default: attr = every_class((e & 1) ? 8 : 13); break;
    }
    G.current_entry->file_attr = attr;
    G.current_entry->symlink = link;
    if (link) G.current_entry->text_mode = 0;
    return 0;
}
