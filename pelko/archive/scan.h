// The archive loop and the end-of-central-directory search.
#pragma once
#include "front/globals.h"

int process_zipfiles();
int scan_archive(int last_chance);
