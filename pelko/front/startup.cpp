// Start-up: buffers, signals, mode, options and the argument split.
#include "pelko.h"

int pelko(int, char **) { return 0; }
void handler(int) {}
