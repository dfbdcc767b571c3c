// Shell-style name patterns: ?, *, the AmigaDOS #?, [lists] with ranges and
// negation, backslash escapes, and optional case folding.
#include "pelko.h"

#include "archive/match.h"
#include <cctype>

namespace {

enum { NO_MATCH = 0, MATCHED = 1, GIVE_UP = 2 };

inline unsigned fold(unsigned c, int ignore_case) {
    return ignore_case ? (unsigned)tolower((int)c) : c;
}

// Whether the rest of a pattern holds an unescaped *, ? or [.
int has_wildcards(const uch *p) {
    for (; *p; p++) {
        if (*p == '\\') {
            if (!*++p) return 0;
        } else if (*p == '*' || *p == '?' || *p == '[') {
            return 1;
        }
    }
    return 0;
}

// A star followed by a pattern without wildcards: the name must end in that
// text. Escapes in the tail stand for the bare character, as everywhere else.
int match_tail(const uch *tail, const uch *s, int ignore_case) {
    size_t tail_length = 0;
    for (const uch *p = tail; *p; p++) {
        if (*p == '\\' && !*++p) return NO_MATCH;  // a lone final backslash never matches
        tail_length++;
    }
    size_t name_length = 0;
    while (s[name_length]) name_length++;
    if (tail_length > name_length) return NO_MATCH;
    s += name_length - tail_length;
    for (const uch *p = tail; *p; p++, s++) {
        if (*p == '\\') p++;
        if (fold(*p, ignore_case) != fold(*s, ignore_case)) return NO_MATCH;
    }
    return MATCHED;
}

int recmatch(const uch *p, const uch *s, int ignore_case) {
    for (;;) {
        unsigned c = *p++;
        if (c == 0) return *s == 0 ? MATCHED : NO_MATCH;

        if (c == '?') {
            if (*s == 0) return NO_MATCH;
            // On a UTF-8 host names are UTF-8 text: "?" is one character.
            size_t available = 0, n = 0;
            while (available < 4 && s[available]) available++;
            if (host_is_utf8()) n = utf8_sequence(s, available, nullptr);
            s += n > 1 ? n : 1;
            continue;
        }

        if (c == '#' && *p == '?') {
            p++;
            c = '*';
        }

        if (c == '*') {
            // A run of stars is one star, and costs one level of recursion.
            while (*p == '*' || (*p == '#' && p[1] == '?')) p += *p == '*' ? 1 : 2;
            if (*p == 0) return MATCHED;
            if (!has_wildcards(p)) return match_tail(p, s, ignore_case);
            // The rest is tried from every position, the end of the name
            // included, so that a trailing "**" still matches an empty run.
            for (;; s++) {
                int r = recmatch(p, s, ignore_case);
                if (r != NO_MATCH) return r;
                if (*s == 0) break;
            }
            return GIVE_UP;
        }

        if (c == '[') {
            if (*s == 0) return NO_MATCH;
            int negated = (*p == '!' || *p == '^');
            if (negated) p++;
            const uch *q = p;  // the closing ']'
            while (*q && *q != ']') {
                if (*q == '\\' && !*++q) break;
                q++;
            }
            if (*q != ']') return NO_MATCH;

            unsigned name_char = fold(*s, ignore_case);
            int hit = 0;
            int range_start = -1;
            int escaped = (*p == '-');  // a leading '-' is an ordinary character
            for (const uch *r = p; r < q && !hit; r++) {
                if (!escaped && *r == '\\') {
                    escaped = 1;
                    continue;
                }
                if (!escaped && *r == '-') {
                    range_start = r[-1];
                    continue;
                }
                escaped = 0;
                if (r + 1 < q && r[1] == '-') continue;  // the start of a range
                unsigned high = fold(*r, ignore_case);
                unsigned low = range_start >= 0 ? fold((unsigned)range_start, ignore_case) : high;
                range_start = -1;
                if (name_char >= low && name_char <= high) hit = 1;
            }
            if (hit == negated) return NO_MATCH;
            p = q + 1;
            s++;
            continue;
        }

        if (c == '\\') {
            c = *p++;
            if (c == 0) return NO_MATCH;
        }
        if (fold(c, ignore_case) != fold(*s, ignore_case)) return NO_MATCH;
        s++;
    }
}

}  // namespace

int match(const char *name, const char *pattern, int ignore_case) {
    if (!name || !pattern) return 0;
    return recmatch((const uch *)pattern, (const uch *)name, ignore_case) == MATCHED;
}

int iswild(const char *text) {
    if (!text) return 0;
    for (const char *p = text; *p; p++) {
        if (*p == '\\') {
            if (!*++p) return 0;
        } else if (*p == '?' || *p == '*' || *p == '[') {
            return 1;
        } else if (*p == '#' && p[1] == '?') {
            return 1;
        }
    }
    return 0;
}
