// Shell-style name patterns.
#pragma once

int match(const char *name, const char *pattern, int ignore_case);
int iswild(const char *text);
