// Archive-name wildcards.
#include "pelko.h"

char *do_wild(const char *) { return nullptr; }
