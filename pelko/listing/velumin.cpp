// Velumin mode.
#include "pelko.h"

int velumin_opts(int *, char ***) { return usage(1); }
void velumin_end_central() {}
int velumin() { return 0; }
