// Explode for imploded members.
#include "pelko.h"

int explode() { return 1; }
