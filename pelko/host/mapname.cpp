// Member names to host paths, and directory creation.
#include "pelko.h"

int mapname(int) { return 0; }
int checkdir(char *, int) { return 0; }
int mapattr() { return 0; }
