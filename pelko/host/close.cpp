// Closing extracted files: dates, protection bits, filenotes.
#include "pelko.h"

void close_outfile() {}
int FileDate(const char *, const int32_t *) { return 0; }
int stamp_file(const char *, int32_t) { return 1; }
