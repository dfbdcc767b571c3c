// The extraction driver.
#include "pelko.h"

int extract_or_test_files() { return 0; }
