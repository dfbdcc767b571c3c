// Short and verbose listings, and Velumin mode.
#pragma once
#include "front/globals.h"

int list_files();
int get_time_stamp(int64_t *last_modtime, uint64_t *member_count);
int ratio(uint64_t uncompressed, uint64_t compressed);
void fnprint();

int velumin_opts(int *argc, char ***argv);
void velumin_end_central();
int velumin();
