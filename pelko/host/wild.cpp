// Archive-name wildcards.
#include "pelko.h"
#include <cstring>

// Without expansion yet: the argument itself, once.
char *do_wild(const char *pattern) {
    if (G.not_first_call) {
        G.not_first_call = 0;
        return nullptr;
    }
    G.not_first_call = 1;
    snprintf(G.match_name, sizeof G.match_name, "%s", pattern);
    return G.match_name;
}
