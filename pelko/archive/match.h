// Shell-style name patterns: ?, *, the AmigaDOS #?, [lists] with ranges
// and negation, backslash escapes. A "/" is matched like any character.
#pragma once

// 1 when the whole name matches the pattern (letters folded with
// ignore_case), else 0; a null name or pattern, or a lone final backslash,
// matches nothing.
int match(const char *name, const char *pattern, int ignore_case);
// 1 when text holds an unescaped wildcard (?, *, [ or #?), else 0.
int iswild(const char *text);
