// Name mapping, directory creation, closing extracted files, archive-name
// wildcards.
#pragma once
#include "front/globals.h"

enum { DIR_SET_ROOT = 0, DIR_START_PATH = 1, DIR_ADD_DIR = 2, DIR_ADD_NAME = 3,
       DIR_TAKE_PATH = 4, DIR_FREE_ROOT = 5 };

int mapname(int renamed);
int checkdir(char *path, int function);
int mapattr();

void close_outfile();
int FileDate(const char *path, const int32_t *time);
int stamp_file(const char *path, int32_t time);

char *do_wild(const char *pattern);
