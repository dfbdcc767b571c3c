// The message sink.
#include "pelko.h"

#include <cstdarg>
#include <unistd.h>

int message(int flags, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf((char *)G.window, 32767, format, ap);
    va_end(ap);
    if (n < 0) return 0;
    if (n > 32766) n = 32766;
    return G.message_sink(&G, G.window, (unsigned long)n, flags);
}

int PelkoMessagePrnt(Globals *, const uch *text, unsigned long length, int flags) {
    int fd = (flags & msg_error) && !G.opt_test ? 2 : 1;
    return write(fd, text, length) == (ssize_t)length ? 0 : 1;
}

int PelkoInput(Globals *, uch *, int *size, int) {
    *size = 0;
    return 0;
}
