// The operating-system services on POSIX.
#include "pelko.h"

BPTR Output() { return 0; }
int32_t IsInteractive(BPTR) { return 0; }
int32_t SetMode(BPTR, int32_t) { return 0; }
int32_t Read(BPTR, void *, int32_t) { return 0; }
int32_t SetFileDate(const char *, const DateStamp *) { return 0; }
int32_t SetProtection(const char *, uint32_t) { return 0; }
int32_t SetComment(const char *, const char *) { return 0; }
BPTR Lock(const char *, int32_t) { return 0; }
void UnLock(BPTR) {}
Process *FindTask(const char *) { return nullptr; }
void Signal(Process *, uint32_t) {}
int32_t console_disk_info(BPTR, int32_t *, int32_t *) { return 0; }
int OpenDefaultLocale(LocaleInfo *) { return 0; }
