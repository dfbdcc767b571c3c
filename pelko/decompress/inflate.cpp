// Inflate for Deflate and Deflate64.
#include "pelko.h"

int inflate(int) { return 1; }
int inflate_free() { return 0; }
