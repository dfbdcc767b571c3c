// Shell-style name patterns.
#include "pelko.h"

#include "archive/match.h"
int match(const char *, const char *, int) { return 0; }
int iswild(const char *) { return 0; }
