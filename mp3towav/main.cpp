// mp3towav: decode an MPEG audio file into a 16-bit PCM WAV file.
#include "convert.h"

int main(int argc, char **argv) { return mp3towav_main(argc, argv); }
