// ID3v2 tags in front of MPEG audio.
#pragma once

#include <cstddef>

// Bytes taken by the ID3v2 tags at the start of data[0, length): 0 when the
// data does not start with a tag, the whole length when a tag claims more
// bytes than there are.
size_t id3v2_tags_size(const unsigned char *data, size_t length);
