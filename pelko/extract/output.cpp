// The output sink.
#include "pelko.h"

int open_outfile() { return 1; }
int flush(uch *, uint64_t, int) { return 0; }
