// The built-in pager and single-key console input.
#include "pelko.h"

void PelkoMorePause(Globals *, const char *, int) {}
int screensize(int *rows, int *columns) { if (rows) *rows = 2147483647; if (columns) *columns = 2147483647; return 1; }
int Agetch() { return -1; }
