// Environment options and the option parser.
#include "pelko.h"

int envargs(int *, char ***, const char *, const char *) { return 0; }
int pelko_opts(int *, char ***) { return 0; }
