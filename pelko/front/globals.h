// The run state of pelko: one record, G, that every routine reads and writes,
// plus the decoded archive records and the constants shared by all subsystems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>

typedef unsigned char uch;
typedef uint16_t ush;
typedef uint32_t ulg;
typedef int64_t zoff_t;   // archive offsets
typedef uint64_t zusz_t;  // sizes

// Error levels: the exit status is the greatest level met.
enum {
    RC_OK = 0,
    RC_WARN = 1,
    RC_ERR = 2,
    RC_BADERR = 3,
    RC_MEM = 4,
    RC_MEM2 = 5,
    RC_MEM3 = 6,
    RC_MEM4 = 7,
    RC_NOZIP = 9,
    RC_PARAM = 10,
    RC_FIND = 11,
    RC_DISK = 50,
    RC_EOF = 51,
    RC_DIR = 76,  // internal only: the archive name is a directory
    RC_CTRLC = 80,
    RC_UNSUP = 81,
    RC_BADPWD = 82,
};

// Levels merge by keeping the greater.
inline void merge_level(int *level, int other) {
    if (other > *level) *level = other;
}

// Message-sink flags.
enum {
    msg_error = 0x01,
    msg_fresh_line = 0x20,
    msg_end_line = 0x40,
    // The usual flag word of a warning or an error: msg_error with a bit
    // (0x400) that the sink ignores.
    msg_warning = 0x401,
};

enum {
    ENTRY_BATCH_SIZE = 16384,
    INPUT_BUFFER_SIZE = 8192,
    // Room in front of the input buffer for the bytes a refill keeps (see
    // refill_keeping_input).
    INPUT_HEADROOM = 32,
    OUT_BUFFER_SIZE = 65536,
    WINDOW_SIZE = 65536,
    // Bytes after the window that inflate's fast loop may write into before
    // it wraps round; every window is allocated with them.
    WINDOW_SLOP = 512,
    WINDOW_ALLOCATION = WINDOW_SIZE + WINDOW_SLOP,
    FILENAME_MAX_LEN = 1024,
};

// Offsets into window where names are made printable for messages.
#define FNFILTER_AREA1 (G.window + 32768)
#define FNFILTER_AREA2 (G.window + 49152)
#define FNFILTER_SIZE 16384

struct CentralHeader {
    uint64_t compressed_size;
    uint64_t uncompressed_size;
    int64_t local_header_offset;
    uint64_t dos_datetime;
    uint64_t file_crc;
    uint64_t external_attributes;
    ush disk_number_start;
    ush internal_attributes;
    uch version_made_by[2];
    uch version_needed[2];
    ush general_flags;
    ush compression_method;
    ush filename_length;
    ush extra_length;
    ush comment_length;
};

struct LocalHeader {
    uint64_t compressed_size;
    uint64_t uncompressed_size;
    uint64_t dos_datetime;
    uint64_t file_crc;
    uch version_needed[2];
    ush general_flags;
    ush compression_method;
    ush filename_length;
    ush extra_length;
};

struct EndCentralRecord {
    uint64_t central_size;
    uint64_t central_offset;
    uint64_t entries_this_disk;  // 64-bit: a zip64 end record counts that far
    uint64_t total_entries;
    ush this_disk;
    ush central_start_disk;
    int has_zip64_end;
    int is_zip64;
    ush comment_length;
};

struct EntryInfo {
    int64_t offset;
    uint64_t compressed_size;
    uint64_t uncompressed_size;
    uint64_t crc;
    ush disk_start;
    uch host_version;
    uch host_system;
    uint32_t file_attr;
    unsigned encrypted : 1;
    unsigned has_data_descriptor : 1;
    unsigned text_file : 1;
    unsigned text_mode : 1;
    unsigned lowercase : 1;
    unsigned volume_label : 1;
    unsigned has_unix_attributes : 1;
    unsigned name_is_utf8 : 1;       // general-purpose bit 11: name and comment in UTF-8
    unsigned unicode_path_name : 1;  // the name came from a Unicode Path block
    unsigned symlink : 1;            // a Unix-mode host's symbolic link: its data is the target
    char *central_name;
};

// Archive bytes [start, end): those of members (local header to end of
// data), or of the central directory.
struct MemberSpan {
    uint64_t start;
    uint64_t end;
};

// The bytes of the members read from the current archive, as sorted chunks
// of disjoint intervals, and those of its central directory.
struct SpanChunk;
struct SpanList {
    SpanChunk **chunks;
    unsigned chunk_count;
    unsigned chunk_room;
    uint64_t directory_start;
    uint64_t directory_end;
};

struct UnixTimes {
    int32_t access_time;
    int32_t modify_time;
    int32_t create_time;
};

// One entry of a multi-level Huffman decoding table (explode).
struct HuftEntry {
    uch op;    // what the entry means: the HUFT_* codes of decompress/decompress.h
    uch bits;  // bits of the stream this entry consumes
    union {
        ush n;            // literal, base or plain value
        HuftEntry *next;  // next-level table
    } value;
};

struct Globals;
typedef int (*MessageFn)(Globals *g, const uch *text, unsigned long length, int flags);
typedef int (*InputFn)(Globals *g, uch *buffer, int *size, int flags);
typedef void (*PauseFn)(Globals *g, const char *prompt, int flags);
typedef int (*PasswordFn)(Globals *g, int *retries, char *buffer, int size, const char *archive,
                          const char *member);

struct Globals {
    // 1. Options
    char *opt_dest_dir;
    char *opt_password;
    int opt_velumin_mode;
    int opt_text;
    int opt_to_stdout;
    int opt_ignore_case;
    int opt_no_times;
    int opt_freshen;
    int opt_header;
    int opt_junk_paths;
    int opt_list_format;
    int opt_lowercase;
    int opt_never_overwrite;
    int opt_filenotes;
    int opt_overwrite_all;
    int opt_quiet;
    int opt_test;
    int opt_timestamp;
    int opt_update;
    int opt_verbose;
    int opt_keep_versions;
    int opt_comment_only;
    int opt_allow_dotdot;
    int opt_more;

    // 2. Pager state
    int screen_height;
    int screen_lines;
    int screen_width;
    int line_chars;

    // 3. Run flags
    int timezone_known;
    int no_args;
    unsigned include_count;
    unsigned exclude_count;
    int process_all;
    int overwrite_mode;  // 0 ask, 1 always, 2 never
    int create_dirs;
    int extract_flag;
    int new_archive;

    // 4. Archive positions and member data counters
    zoff_t real_end_offset;
    zoff_t expect_end_offset;
    zoff_t compressed_unread;
    zoff_t used_compressed;
    SpanList member_spans;

    // 5. Name lists
    char **include_patterns;
    char **exclude_patterns;
    uch signature[4];
    char answer[10];

    // 6. Entry batch
    EntryInfo entry_batch[ENTRY_BATCH_SIZE];
    EntryInfo *current_entry;

    // 7. Work area
    uch *window;
    uch *unshrink_value;
    uch *unshrink_stack;

    // 8. CRC
    const uint32_t *crc_table;
    uint64_t crc_value;

    // 9. Input
    uch *input_buffer;
    uch *input_ptr;
    int input_count;
    uint64_t shrink_bits;
    int shrink_bit_count;
    int shrink_eof;
    char *archive_pattern;
    char *archive_name;
    int archive_fd;
    zoff_t archive_length;
    zoff_t buffer_start;
    zoff_t extra_bytes;
    uch *extra_field;
    uch *input_hold;

    // 10. Decoded records
    LocalHeader local_header;
    CentralHeader central_header;
    EndCentralRecord end_record;
    struct stat stat_buffer;

    // 11. Output
    int in_memory;
    uch *mem_target;
    uint64_t mem_space;
    int reported_backslash;
    int disk_full;
    int new_member;
    int last_was_cr;
    uint64_t lines_printed;
    int at_line_start;
    int no_end_record;
    FILE *outfile;
    uch *out_buffer;
    uch *out_buffer2;
    uch *out_ptr;
    uint64_t out_count;
    char filename[FILENAME_MAX_LEN];
    // The last name as the header stores it, on a UTF-8 host (a Unicode
    // Path block names it by its CRC-32).
    char stored_name[FILENAME_MAX_LEN];
    unsigned stored_name_length;

    // 12. Decryption
    char *password;
    int no_more_prompts;
    uint32_t keys[3];

    // 13. Inflate state
    const ush *length_base;
    const uch *length_extra;
    const uch *distance_extra;
    unsigned window_pos;
    uint64_t bit_buffer;
    int bit_count;

    // 14. Number formatting
    char number_buffers[4][24];
    int number_index;

    // 15. Hooks
    MessageFn message_sink;
    InputFn input_hook;
    PauseFn pause_hook;
    PasswordFn password_hook;

    // 16. Deferred input
    int leftover_count;
    uch *leftover_ptr;

    // 17. Record-text conversion
    unsigned record_length;
    int record_state;
    int record_pad;

    // 18. Filenotes
    int filenote_slot;
    char *filenotes[ENTRY_BATCH_SIZE];

    // 19. Path building
    int created_dir;
    int user_full_path;
    int root_length;
    char *root_path;
    char *build_path;
    char *build_end;

    // 20. Archive-name wildcards
    DIR *wild_dir;
    char *wild_dirname;
    char *wild_name;
    char match_name[FILENAME_MAX_LEN];
    int dirname_length;
    int not_first_call;
};

extern Globals G;

// Archive signatures; completed with "PK" at the start of process_zipfiles so
// that the program image holds no whole signature.
extern uch local_hdr_sig[4];
extern uch central_hdr_sig[4];
extern uch end_central_sig[4];
extern uch end_centloc64_sig[4];
extern uch end_central64_sig[4];

// Print a formatted message into window and hand it to the sink.
int message(int flags, const char *format, ...) __attribute__((format(printf, 2, 3)));
