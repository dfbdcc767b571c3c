// Pieces of the POSIX implementation of the host services that are worth
// reaching from tests: the reading of the system's compiled zone file (the
// TZif format that /etc/localtime is written in) and the protection mapping.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// AmigaDOS protection bits to POSIX permissions under the given umask.
mode_t protection_to_mode(uint32_t protection, mode_t mask);

enum { ZONE_RULE_BYTES = 128 };

struct ZoneFileInfo {
    int valid;     // 1 when the header and data blocks are complete
    int has_rule;  // 1 when a version 2+ footer holds a non-empty rule
    char rule[ZONE_RULE_BYTES];
    int64_t std_offset;  // seconds east of UTC of standard time, as last in force
};

// Parses size bytes of a zone file. Never reads outside data; any damage
// leaves valid (or has_rule) 0.
void parse_zone_file(const uint8_t *data, size_t size, ZoneFileInfo *info);

// The largest zone file read; larger files count as unusable.
enum { ZONE_FILE_MAX_BYTES = 1 << 20 };

// The zone file that a TZ value names (":Area/City", "Area/City" below the
// zone directory, or an absolute path) into path: 1 when it names one.
int zone_file_of_tz(const char *tz, char *path, size_t size);
