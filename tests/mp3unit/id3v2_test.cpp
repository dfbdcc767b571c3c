// Unit tests of the ID3v2 tag skip: which headers count as tags, how much
// of the data they take, and tags cut off by the end of the data.
#include "id3v2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A tag header: "ID3", version, revision, flags and the four size bytes as
// given (a valid size keeps the high bit of each clear).
Bytes header(unsigned char version, unsigned char revision, unsigned char flags, unsigned char s0,
             unsigned char s1, unsigned char s2, unsigned char s3) {
    return {'I', 'D', '3', version, revision, flags, s0, s1, s2, s3};
}

// A whole tag with a body of n bytes, with or without its footer.
Bytes tag(unsigned char version, size_t n, bool footer = false) {
    Bytes t = header(version, 0, footer ? 0x10 : 0, (n >> 21) & 0x7F, (n >> 14) & 0x7F,
                     (n >> 7) & 0x7F, n & 0x7F);
    t.resize(t.size() + n, 0xFF);  // bytes a decoder would take for frame syncs
    if (footer) {
        const Bytes h(t.begin(), t.begin() + 10);
        t.insert(t.end(), {'3', 'D', 'I'});
        t.insert(t.end(), h.begin() + 3, h.end());
    }
    return t;
}

Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes audio = {0xFF, 0xFB, 0x90, 0x64, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

struct TagCase {
    const char *what;
    Bytes data;
    size_t expected;
};

TEST(Id3v2TagsSize, TagsInFront) {
    const TagCase cases[] = {
        {"no tag", audio, 0},
        {"empty data", {}, 0},
        {"v2.3 tag", tag(3, 300) + audio, 310},
        {"v2.4 tag", tag(4, 5000) + audio, 5010},
        {"v2.2 tag", tag(2, 7) + audio, 17},
        {"empty tag", tag(3, 0) + audio, 10},
        {"footer", tag(4, 300, true) + audio, 320},
        {"two tags", tag(3, 200) + tag(4, 100, true) + audio, 210 + 120},
        {"three tags", tag(4, 1) + tag(3, 2) + tag(4, 3) + audio, 11 + 12 + 13},
        {"size in all four bytes", tag(3, (1u << 21) + (2u << 14) + (3u << 7) + 4) + audio,
         10 + (1u << 21) + (2u << 14) + (3u << 7) + 4},
        {"tag ends the data", tag(3, 40), 50},
        {"flags other than the footer", header(3, 0, 0xE0, 0, 0, 0, 5) + Bytes(5) + audio, 15},
        {"a tag behind the audio", audio + tag(3, 20), 0},
    };
    for (const TagCase &c : cases)
        EXPECT_EQ(id3v2_tags_size(c.data.data(), c.data.size()), c.expected) << c.what;
}

TEST(Id3v2TagsSize, InvalidHeadersAreNoTags) {
    const Bytes body(200, 0);
    const TagCase cases[] = {
        {"size byte 0 high bit", header(3, 0, 0, 0x80, 0, 0, 1) + body + audio, 0},
        {"size byte 1 high bit", header(3, 0, 0, 0, 0x80, 0, 1) + body + audio, 0},
        {"size byte 2 high bit", header(3, 0, 0, 0, 0, 0x80, 1) + body + audio, 0},
        {"size byte 3 high bit", header(3, 0, 0, 0, 0, 0, 0x81) + body + audio, 0},
        {"version 0xFF", header(0xFF, 0, 0, 0, 0, 1, 0) + body + audio, 0},
        {"revision 0xFF", header(3, 0xFF, 0, 0, 0, 1, 0) + body + audio, 0},
        {"lower-case magic", Bytes{'i', 'd', '3', 3, 0, 0, 0, 0, 1, 0} + body + audio, 0},
        {"footer magic in front", Bytes{'3', 'D', 'I', 4, 0, 0, 0, 0, 1, 0} + body + audio, 0},
        {"header cut short", Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0}, 0},
        // A valid tag followed by one that is not: only the first counts.
        {"valid, then invalid", tag(3, 20) + header(0xFF, 0, 0, 0, 0, 0, 8) + audio, 30},
    };
    for (const TagCase &c : cases)
        EXPECT_EQ(id3v2_tags_size(c.data.data(), c.data.size()), c.expected) << c.what;
}

TEST(Id3v2TagsSize, CutOffTagTakesEverything) {
    const Bytes whole = tag(3, 1000, true) + audio;
    // Cut inside the body, inside the footer, one byte before the end of
    // the tag, and a second tag cut off behind a whole one.
    const size_t cuts[] = {11, 500, 1009, 1015, 1019};
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(id3v2_tags_size(whole.data(), cut), cut);
    }
    const Bytes two = tag(4, 30) + tag(3, 1000);
    EXPECT_EQ(id3v2_tags_size(two.data(), two.size() - 1), two.size() - 1);
    // The largest size a header can give, on a few bytes of data.
    const Bytes huge = header(4, 0, 0x10, 0x7F, 0x7F, 0x7F, 0x7F) + audio;
    EXPECT_EQ(id3v2_tags_size(huge.data(), huge.size()), huge.size());
}

}  // namespace
