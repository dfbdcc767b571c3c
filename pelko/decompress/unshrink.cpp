// Unshrink for shrunk members.
#include "pelko.h"

int unshrink() { return 2; }
