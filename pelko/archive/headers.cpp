// Central and local headers, extra fields and the method table.
#include "pelko.h"

const uint32_t method_numbers[NUM_METHODS] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 18, 19, 97, 98};
const char *const method_names[NUM_METHODS] = {"store", "shrink", "reduce", "reduce", "reduce", "reduce", "implode", "tokenize", "deflate", "deflate64", "DCL implode", "bzip2", "LZMA", "IBM/Terse", "IBM LZ77", "WavPack", "PPMd"};
int process_cdir_file_hdr() { return RC_EOF; }
int process_local_file_hdr() { return RC_EOF; }
unsigned find_compr_idx(unsigned method) { unsigned i = 0; while (i < NUM_METHODS && method_numbers[i] != method) i++; return i; }
int getZip64Data(const uch *, unsigned) { return 0; }
unsigned ef_scan_for_keloux(const uch *, unsigned, int, uint64_t, UnixTimes *, ulg *) { return 0; }
