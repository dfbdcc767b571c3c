// Usage, extended help and version screens.
#include "pelko.h"

int usage(int error) { return error ? RC_PARAM : RC_OK; }
void version() {}
