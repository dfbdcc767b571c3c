// The search for the data descriptor of a stored member found by the walk
// of the local headers: which descriptor it takes, and that it reads the
// member's bytes once, in order.
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "test_fixture.h"

namespace {

typedef std::vector<uch> Bytes;

void put32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back((uch)(v >> (8 * i)));
}
void put64(Bytes &b, uint64_t v) {
    for (int i = 0; i < 8; i++) b.push_back((uch)(v >> (8 * i)));
}

enum Form { SIGNED_32, UNSIGNED_32, SIGNED_64, UNSIGNED_64 };

// A descriptor of the given form for `data`; crc_delta makes its CRC wrong.
Bytes descriptor(const Bytes &data, Form form, uint32_t crc_delta = 0) {
    Bytes d;
    if (form == SIGNED_32 || form == SIGNED_64) put32(d, 0x08074B50u);
    put32(d, crc32(0, data.data(), data.size()) + crc_delta);
    if (form == SIGNED_64 || form == UNSIGNED_64) {
        put64(d, data.size());
        put64(d, data.size());
    } else {
        put32(d, (uint32_t)data.size());
        put32(d, (uint32_t)data.size());
    }
    return d;
}

Bytes noise(size_t n, unsigned seed) {
    std::mt19937 rnd(seed);
    Bytes b(n);
    for (uch &c : b) c = (uch)rnd();
    return b;
}

Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The bytes after a local header, with a record of every read.
struct Source {
    Bytes bytes;
    uint64_t handed = 0;  // bytes given out so far
    int reread = 0;       // a read that did not start where the last ended
    unsigned reads = 0;
};

uint64_t source_read(void *context, uint64_t at, uch *buffer, uint64_t count) {
    Source *s = (Source *)context;
    s->reads++;
    if (at != s->handed) s->reread = 1;
    if (at >= s->bytes.size()) return 0;
    uint64_t n = s->bytes.size() - at;
    if (n > count) n = count;
    memcpy(buffer, s->bytes.data() + at, n);
    s->handed = at + n;
    return n;
}

struct Case {
    const char *name;
    Bytes bytes;  // data, descriptor and whatever follows it
    int unverifiable;
    int64_t data_length;  // -1: no descriptor is to be found
    unsigned descriptor_length;
};

std::vector<Case> cases() {
    Bytes text(3000, 'a');
    for (size_t i = 0; i < text.size(); i++) text[i] = (uch)('a' + i % 23);
    Bytes after = {'P', 'K', 3, 4, 20, 0};
    Bytes big = noise(200000, 7);
    // The descriptor straddles the search's 64 KiB steps.
    Bytes edge = noise(65536 - 7, 9);
    // A descriptor-like record inside the data: right sizes for its place,
    // wrong CRC; then the real one.
    Bytes head = noise(500, 3);
    Bytes fake_inside = head + descriptor(head, SIGNED_32, 1) + noise(700, 4);
    std::vector<Case> list = {
        {"signed, 4-byte sizes", text + descriptor(text, SIGNED_32) + after, 0, 3000, 16},
        {"no signature, 4-byte sizes", text + descriptor(text, UNSIGNED_32) + after, 0, 3000, 12},
        {"signed, 8-byte sizes", text + descriptor(text, SIGNED_64) + after, 0, 3000, 24},
        {"no signature, 8-byte sizes", text + descriptor(text, UNSIGNED_64) + after, 0, 3000, 20},
        {"empty data", descriptor(Bytes(), SIGNED_32) + after, 0, 0, 16},
        // Zero sizes in 8 bytes read as zero sizes in 4 as well: what
        // follows tells the forms apart.
        {"empty data, 8-byte sizes", descriptor(Bytes(), SIGNED_64) + after, 0, 0, 24},
        {"empty data, no signature, 8-byte sizes", descriptor(Bytes(), UNSIGNED_64) + after, 0, 0,
         20},
        {"over several steps", big + descriptor(big, UNSIGNED_32) + after, 0, 200000, 12},
        {"across a step", edge + descriptor(edge, SIGNED_64) + after, 0, 65536 - 7, 24},
        {"a false descriptor inside the data", fake_inside + descriptor(fake_inside, SIGNED_32), 0,
         (int64_t)fake_inside.size(), 16},
        {"at the very end of the file", text + descriptor(text, UNSIGNED_32), 0, 3000, 12},
        {"none at all", noise(150000, 5), 0, -1, 0},
        {"only a wrong CRC", text + descriptor(text, SIGNED_32, 1), 0, -1, 0},
        // Encrypted data: the CRC is of the plain text; the signature and
        // the compressed size are what can be checked.
        {"unverifiable, signed", text + descriptor(text, SIGNED_32, 1) + after, 1, 3000, 16},
        {"unverifiable, signed, 8-byte sizes", text + descriptor(text, SIGNED_64, 1), 1, 3000, 24},
        {"unverifiable, no signature", text + descriptor(text, UNSIGNED_32), 1, -1, 0},
    };
    return list;
}

class FindStoredDescriptor : public PelkoTest {};

TEST_F(FindStoredDescriptor, TakesTheFirstMatchingDescriptorAndReadsEachByteOnce) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        Source s;
        s.bytes = c.bytes;
        unsigned length = 0;
        int64_t found = find_stored_descriptor(source_read, &s, c.unverifiable, &length);
        EXPECT_EQ(found, c.data_length);
        if (c.data_length >= 0) {
            EXPECT_EQ(length, c.descriptor_length);
        }
        EXPECT_EQ(s.reread, 0);
        EXPECT_LE(s.handed, (uint64_t)c.bytes.size());
        // One read per 64 KiB step, and one more that meets the end.
        EXPECT_LE(s.reads, c.bytes.size() / 65536 + 2);
    }
}

}  // namespace
