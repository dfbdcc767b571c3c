// Entry, message sink, options, help screens, pager and console input.
#pragma once
#include "front/globals.h"

Globals *globalsCtor();
int pelko(int argc, char **argv);
void free_G_buffers();
int PelkoMessagePrnt(Globals *g, const uch *text, unsigned long length, int flags);
int PelkoInput(Globals *g, uch *buffer, int *size, int flags);
void handler(int signal_number);

int envargs(int *argc, char ***argv, const char *first_var, const char *second_var);
int pelko_opts(int *argc, char ***argv);

int usage(int error);
void version();

void PelkoMorePause(Globals *g, const char *prompt, int flags);
int screensize(int *rows, int *columns);
int Agetch();
