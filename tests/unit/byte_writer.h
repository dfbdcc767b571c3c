// Little-endian byte writers for the tests that build headers, extra fields
// and central directories by hand. They fill a Bytes vector or a
// std::string alike: whatever holds bytes and has push_back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pelko.h"

typedef std::vector<uch> Bytes;

template <class Out>
void put16(Out &b, unsigned v) {
    b.push_back((typename Out::value_type)(v & 0xFF));
    b.push_back((typename Out::value_type)((v >> 8) & 0xFF));
}
template <class Out>
void put32(Out &b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back((typename Out::value_type)((v >> (8 * i)) & 0xFF));
}
template <class Out>
void put64(Out &b, uint64_t v) {
    for (int i = 0; i < 8; i++) b.push_back((typename Out::value_type)((v >> (8 * i)) & 0xFF));
}
template <class Out>
void append(Out &b, const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
}

// An extra-field block: its ID, its length, its data.
template <class Out>
Out extra_block(unsigned id, const Out &data) {
    Out b;
    put16(b, id);
    put16(b, (unsigned)data.size());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}
inline Bytes block(unsigned id, const Bytes &data) { return extra_block(id, data); }
inline std::string block(unsigned id, const std::string &data) { return extra_block(id, data); }

inline std::string le16(unsigned v) {
    std::string s;
    put16(s, v);
    return s;
}
inline std::string le32(uint32_t v) {
    std::string s;
    put32(s, v);
    return s;
}

inline Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
