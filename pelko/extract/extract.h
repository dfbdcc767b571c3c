// Extraction driver, member extraction, output sink, CRC-32, decryption and
// compressed extra-field blocks.
#pragma once
#include "front/globals.h"

int extract_or_test_files();
int check_for_newer(const char *path);
// Reads one answer line from standard input (the rest of a longer line is
// dropped): 0, or -1 at the end of input.
int read_answer_line(char *buffer, int size);

// Member extraction. store_member_info: 1 accept the central entry just read,
// 0 refuse it. locate_member: finds and checks the local header of the member
// in current_entry and readies its data; the level to merge goes to *level.
enum { LOCATE_OK = 0, LOCATE_SKIP = 1, LOCATE_BAD_PASSWORD = 2, LOCATE_NO_PASSWORD = 3 };
int store_member_info();
int locate_member(uint64_t member_number, zoff_t *previous_extra_bytes, int *level);
// The work on a member located and decided, in three steps:
// prepare_member (main thread: the member's facts into w, its output opened;
// 0, or the level when there is nothing to work on, w then ready for the
// next), work_on_member (the data: read, decrypt, decompress, CRC, write,
// close; on any thread; the result stays in w) and finish_member (main
// thread, in archive order: the name, the checks and their messages; the
// member's level). process_member runs the three in the main thread's record.
int prepare_member(MemberWork *w);
// The facts part of prepare_member: the member's name, headers, extra field,
// filenote and file date into w.
void take_member_facts(MemberWork *w);
void work_on_member(MemberWork *w);
int finish_member(MemberWork *w);
int process_member();
// Releases what a record holds besides its buffers: the facts of a member
// not finished.
void drop_member_facts(MemberWork *w);
// A member prepared (and perhaps worked on) that is not wanted after all:
// its partial file goes, and the record is ready for the next.
void abandon_member(MemberWork *w);

// The bytes of the members read from the current archive (spans.cpp).
// claim_member_span records a member's bytes [start, end) unless they meet
// the central directory or bytes of the members before, which then go to
// *other.
enum { SPAN_CLAIMED = 0, SPAN_OVERLAPS_MEMBER = 1, SPAN_OVERLAPS_DIRECTORY = 2 };
void reset_member_spans(uint64_t directory_start, uint64_t directory_end);
void free_member_spans();
int claim_member_span(uint64_t start, uint64_t end, MemberSpan *other);

// The member's data goes to a partial file beside its target (open_outfile:
// 0, or 1 after "cannot create"), a TargetPartial of the record's own that
// keeps what its naming needs while later members are walked. Once the data
// is complete and close_outfile has given it the member's metadata,
// commit_outfile gives it the member's name and closes it: 0, COMMIT_FAILED
// after "cannot create", COMMIT_NAME_TAKEN after the warning that a file
// took the name meanwhile, COMMIT_DIR_CHANGED after the error that a
// directory on its path was replaced. discard_outfile closes and removes it
// instead. remove_partial_output removes every partial file and is safe in
// a signal handler.
// note_output_replace(0) tells the next open_outfile that extraction was
// decided with nothing under the member's name (or with -n): a file found
// there at the end is then left alone. The default is to replace.
enum { COMMIT_FAILED = 1, COMMIT_NAME_TAKEN = 2, COMMIT_DIR_CHANGED = 3 };
void note_output_replace(int replace);
int open_outfile(MemberWork *w, const char *name);
int commit_outfile(MemberWork *w);
void discard_outfile(MemberWork *w);
void remove_partial_output();
// The write error on standard output, reported: RC_DISK.
int report_standard_output_error();
// flush: 0, RC_DISK after a write error, or FLUSH_BEYOND_SIZE once the
// member's output goes past the size given to limit_member_output (the
// bytes up to that size are taken, the rest dropped). The decompressors
// pass both on as they come. NO_OUTPUT_LIMIT lifts the limit.
enum { FLUSH_BEYOND_SIZE = 52 };
const uint64_t NO_OUTPUT_LIMIT = UINT64_MAX;
void limit_member_output(MemberWork *w, uint64_t declared_size);
// The bytes handed to flush since limit_member_output (up to the limit).
uint64_t member_output_count(const MemberWork *w);
// Hands size bytes of the member's output to the CRC and the output file or
// screen, in text mode converted by line ends: 0; RC_DISK when the write
// fails; FLUSH_BEYOND_SIZE for output past the member's size (never written).
int flush(MemberWork *w, uch *buf, uint64_t size, int from_unshrink);

const uint32_t *get_crc_table();
void free_crc_table();
uint32_t crc32(uint32_t crc, const uch *buf, uint64_t len);

// Traditional encryption's three keys.
void init_keys(uint32_t *keys, const char *password);
void update_keys(uint32_t *keys, int plain);
int decrypt_byte(const uint32_t *keys);
// A worker's decryption state (none until made), and the hand-over of the
// main thread's to it once a password fitted.
MemberCrypt *new_member_crypt();
void free_member_crypt(MemberCrypt *crypt);
void move_member_crypt(MemberCrypt *to, MemberCrypt *from);
// The three keys of traditional encryption in crypt.
uint32_t *crypt_keys(MemberCrypt *crypt);
// Reads the member's encryption header and finds the password that fits it
// (the -P one, the last one that fitted, or typed at the prompt): 0 when
// one fits, 1 when none does (a damaged header fits none), RC_MEM2 without
// memory, RC_ERR (reported) for an AES member without a usable 0x9901 block.
int decrypt(const char *password);
int PelkoPassword(Globals *g, int *retries, char *buffer, int size, const char *archive,
                  const char *member);
char *getp(const char *prompt, char *buffer, int size);

// Results of testing a compressed block (-t), besides the error levels:
// EB_DATA_MISSING when the block is too short for its data,
// eb_unsupported_method(m) when its method m cannot be expanded (the low
// byte is EB_METHOD_RESULT), and EB_BAD_CRC, written as method 8's form,
// when the expanded data fails its CRC-32.
enum { EB_DATA_MISSING = 79, EB_METHOD_RESULT = 2, EB_BAD_CRC = EB_METHOD_RESULT + 256 * 8 };
inline int eb_unsupported_method(unsigned method) { return EB_METHOD_RESULT + 256 * (int)method; }

// Expands a compressed block (method, CRC-32, data) into target: 0, an
// error level, or with -t one of the test results above.
int memextract(uch *target, uint64_t target_size, const uch *source, uint64_t source_size);
int memflush(MemberWork *w, const uch *bytes, uint64_t count);
// The most that n bytes of data of the given method can expand to (0 for a
// method that is not expanded).
uint64_t expansion_bound(unsigned method, uint64_t n);
int test_compressed_block(const uch *block, unsigned length, unsigned header_offset);
// name: the member's, for the messages under -q.
int check_extra_blocks(const char *name, const uch *extra, unsigned length);
uch *extract_kelovms_block(const uch *data, unsigned length, unsigned *expanded_length,
                           const uch *initial, unsigned initial_length);
