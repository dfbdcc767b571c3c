// Program entry.
#include "pelko.h"

// Calls globalsCtor first, then returns pelko's result as exit status.
int main(int argc, char **argv) {
    globalsCtor();
    return pelko(argc, argv);
}
