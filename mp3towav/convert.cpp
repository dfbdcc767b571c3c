// MP3 to WAV conversion.
#include "convert.h"
#include <mad.h>

int mp3towav_main(int, char **) { return 0; }
