// The run state of pelko: one record, G, that the main thread's routines
// read and write (the options, the walk of the archive and the decisions
// about its members), the record of the work on one member (MemberWork: its
// input, decoder, output and facts, of which every worker thread has its
// own), the decoded archive records and the constants shared by all
// subsystems.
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

// ---- The work on one member ---------------------------------------------------
// Everything that reading, decrypting, decompressing and writing one member
// changes lives in a MemberWork: the main thread has one (G.work), for the
// headers it reads and the members it works on itself, and every worker
// thread has its own. The decoders are handed the record they work in.

struct MemberCrypt;  // extract/decrypt.cpp: the keys, or the WinZip AES decryptor

// A reader of the archive: its block buffer and where it stands. Blocks are
// read at the reader's own offset, so readers never disturb each other.
struct MemberInput {
    uch *buffer;  // INPUT_BUFFER_SIZE bytes, with INPUT_HEADROOM in front
    uch *ptr;
    int count;
    zoff_t buffer_start;  // the archive offset of the block in buffer
    // Bytes of the member's data not yet in the buffer (past the data the
    // count goes on below 0 with the reads missed).
    zoff_t compressed_unread;
    int leftover_count;  // bytes after the member's data in the buffer
    uch *leftover_ptr;
    MemberCrypt *crypt;  // decrypts each block read while the member is encrypted
    int decrypting;
};

// The state of the decompressors between two calls of theirs.
struct FastTables;
struct DecoderState {
    uch *window;  // WINDOW_ALLOCATION bytes
    unsigned window_pos;
    uint64_t bit_buffer;
    int bit_count;
    // inflate: the tables of the Deflate variant, whether the output has
    // not yet filled the window once, and the fast tables of the dynamic
    // block being decoded.
    const ush *length_base;
    const uch *length_extra;
    const uch *distance_extra;
    bool first_window;
    FastTables *block_tables;
    // inflate's output: the window, or an in-memory target that serves as one.
    bool in_target;
    unsigned output_size;
    unsigned fast_end;
    // unshrink and explode
    uint64_t shrink_bits;
    int shrink_bit_count;
    int shrink_eof;
    struct UnshrinkTables *unshrink_tables;
    zoff_t used_compressed;  // explode: compressed bytes it took
};

// The output sink of one member: CRC, text conversion, the file or the
// in-memory target.
struct TargetPartial;
struct MemberOutput {
    uint64_t crc;
    FILE *file;
    uch *buffer;   // text conversion, OUT_BUFFER_SIZE + 1 bytes when made
    uch *buffer2;  // the second one, for unshrink's output
    uch *ptr;
    uint64_t count;
    int disk_full;  // 1 after a write error the user went on from, 2 to stop
    int new_member;
    int last_was_cr;
    unsigned record_length;
    int record_state;
    int record_pad;
    uch *mem_target;
    uint64_t mem_space;
    uint64_t limit;  // the member's declared size: nothing past it is taken
    uint64_t given;
    // The partial file the member goes to, and how it is to be named.
    TargetPartial *partial;
    int partial_unnamed;
    int replace_decided;
};

// What the work on a member needs to know of it: copies, so that the main
// thread may go on to the next member meanwhile.
struct MemberFacts {
    char filename[FILENAME_MAX_LEN];
    EntryInfo entry;
    const EntryInfo *entry_ref;  // the batch's entry it is a copy of
    LocalHeader local;
    uch *extra_field;  // the local extra field, owned by the work
    char *filenote;    // owned by the work
    int has_date;      // the file's time, reckoned before the work starts (-1: it has none)
    int64_t date_seconds;
    long date_nanoseconds;
};

struct MemberWork {
    MemberInput in;
    DecoderState dec;
    MemberOutput out;
    MemberFacts m;
    int in_memory;            // data in memory (in.ptr, in.count), output to out.mem_target
    struct HeldOutput *held;  // set while the member's output is held for its turn
    // What the work on the member found, for its finish.
    int data_level;  // the decoder's result judged, or -1 for an unknown method
    int aes;         // a WinZip AES member: 1 for AE-2 (no CRC), 2 for AE-1 (with its CRC)
    int code_matches;
    int output_failed;  // its output to standard output could not be written in its turn
};

// Message formatting of one thread: the text, two areas where names are
// made printable, and fzofft's rotating buffers.
enum { MESSAGE_TEXT_SIZE = 32768, NAME_AREA_SIZE = 16384 };
struct MessageState {
    char text[MESSAGE_TEXT_SIZE];
    uch name_area1[NAME_AREA_SIZE];
    uch name_area2[NAME_AREA_SIZE];
    char number_buffers[4][24];
    int number_index;
    struct HeldOutput *held;  // messages go here instead of the sink while set
};
// The message state of the calling thread.
MessageState *thread_messages();
#define FNFILTER_AREA1 (thread_messages()->name_area1)
#define FNFILTER_AREA2 (thread_messages()->name_area2)
#define FNFILTER_SIZE NAME_AREA_SIZE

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

    // 4. Archive positions and the bytes of its members
    zoff_t real_end_offset;
    zoff_t expect_end_offset;
    SpanList member_spans;

    // 5. Name lists
    char **include_patterns;
    char **exclude_patterns;
    uch signature[4];
    char answer[10];

    // 6. Entry batch
    EntryInfo entry_batch[ENTRY_BATCH_SIZE];
    EntryInfo *current_entry;

    // 7. CRC
    const uint32_t *crc_table;

    // 8. Input
    char *archive_pattern;
    char *archive_name;
    int archive_fd;
    zoff_t archive_length;
    zoff_t extra_bytes;
    uch *extra_field;
    uch *input_hold;

    // 9. Decoded records
    LocalHeader local_header;
    CentralHeader central_header;
    EndCentralRecord end_record;
    struct stat stat_buffer;

    // 10. Output lines and names
    int reported_backslash;
    uint64_t lines_printed;
    int at_line_start;
    int no_end_record;
    char filename[FILENAME_MAX_LEN];
    // The last name as the header stores it, on a UTF-8 host (a Unicode
    // Path block names it by its CRC-32).
    char stored_name[FILENAME_MAX_LEN];
    unsigned stored_name_length;

    // 11. Decryption
    char *password;
    int no_more_prompts;

    // 12. The main thread's member work and messages
    MemberWork work;
    MessageState messages;

    // 13. Hooks
    MessageFn message_sink;
    InputFn input_hook;
    PauseFn pause_hook;
    PasswordFn password_hook;

    // 14. Filenotes
    int filenote_slot;
    char *filenotes[ENTRY_BATCH_SIZE];

    // 15. Path building
    int created_dir;
    int user_full_path;
    int root_length;
    char *root_path;
    char *build_path;
    char *build_end;

    // 16. Archive-name wildcards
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
