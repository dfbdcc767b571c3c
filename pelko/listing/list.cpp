// The short and verbose listings.
#include "pelko.h"

int list_files() { return 0; }
int get_time_stamp(int32_t *t, uint64_t *n) { *t = 0; *n = 0; return 0; }
int ratio(uint64_t, uint64_t) { return 0; }
void fnprint() {}
