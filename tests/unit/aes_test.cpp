// WinZip AES: the 0x9901 block, and members encrypted by 7-Zip decrypted
// and authenticated piece by piece; a wrong password stops at the
// verifier, a changed byte at the authentication code.
#include "decompress_harness.h"
#include "extract/aes.h"

#include <algorithm>

namespace {

Bytes block(unsigned tag, const Bytes &data) {
    Bytes b(4 + data.size());
    b[0] = (uch)tag, b[1] = (uch)(tag >> 8), b[2] = (uch)data.size(),
    b[3] = (uch)(data.size() >> 8);
    if (!data.empty()) memcpy(&b[4], data.data(), data.size());
    return b;
}

Bytes aes_data(unsigned version, const char *vendor, unsigned strength, unsigned method) {
    return {(uch)version,  0,           (uch)vendor[0],    (uch)vendor[1],
            (uch)strength, (uch)method, (uch)(method >> 8)};
}

TEST(AesExtraBlock, DecodesTheBlockAndRefusesWhatItCannotUse) {
    Bytes time_block = block(0x5455, {1, 2, 3, 4, 5});
    struct Case {
        const char *what;
        Bytes field;
        int result;
        AesExtra expected;
    } cases[] = {
        {"AE-2, 256 bits, deflated", block(EF_AES, aes_data(2, "AE", 3, 8)), 0, {2, 3, 8}},
        {"AE-1, 128 bits, stored, after another block", {}, 0, {1, 1, 0}},
        {"AE-2, 192 bits, LZMA", block(EF_AES, aes_data(2, "AE", 2, 14)), 0, {2, 2, 14}},
        {"no AES block", time_block, 1, {}},
        {"empty field", Bytes(), 1, {}},
        {"short block", block(EF_AES, {2, 0, 'A', 'E', 3, 8}), 2, {}},
        {"other vendor", block(EF_AES, aes_data(2, "XY", 3, 8)), 2, {}},
        {"vendor version 3", block(EF_AES, aes_data(3, "AE", 3, 8)), 2, {}},
        {"strength 0", block(EF_AES, aes_data(2, "AE", 0, 8)), 2, {}},
        {"strength 4", block(EF_AES, aes_data(2, "AE", 4, 8)), 2, {}},
    };
    cases[1].field = time_block;
    Bytes ae1 = block(EF_AES, aes_data(1, "AE", 1, 0));
    cases[1].field.insert(cases[1].field.end(), ae1.begin(), ae1.end());
    // A block that claims more than the field holds.
    Bytes overrun = block(EF_AES, aes_data(2, "AE", 3, 8));
    overrun[2] = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AesExtra got{};
        EXPECT_EQ(aes_extra_block(c.field.data(), (unsigned)c.field.size(), &got), c.result);
        if (c.result == 0) {
            EXPECT_EQ(got.vendor_version, c.expected.vendor_version);
            EXPECT_EQ(got.strength, c.expected.strength);
            EXPECT_EQ(got.method, c.expected.method);
        }
    }
    AesExtra got{};
    EXPECT_EQ(aes_extra_block(overrun.data(), (unsigned)overrun.size(), &got), 2);
    EXPECT_EQ(aes_overhead(1), 8u + 2 + 10);
    EXPECT_EQ(aes_overhead(3), 16u + 2 + 10);
}

#ifdef PELKO_HAVE_AES

// The first member of an archive that 7-Zip encrypted, taken apart.
struct AesMember {
    AesExtra aes{};
    unsigned method = 0;
    unsigned flags = 0;
    Bytes salt, verifier, data, code;
};

bool seven_zip_member(const Bytes &plain, const char *strength, const char *method, AesMember *m) {
    std::string dir = temp_dir("pelko-aes");
    write_file(dir + "/m.txt", plain);
    std::string cmd = "cd " + dir + " && 7zz a -tzip -mem=" + strength + " -mm=" + method +
                      " -pSECRET a.zip m.txt >/dev/null";
    bool made = system(cmd.c_str()) == 0;
    Bytes zip = read_file(dir + "/a.zip");
    system(("rm -rf " + dir).c_str());
    if (!made || zip.size() < 30) return false;
    m->flags = makeword(&zip[6]);
    m->method = makeword(&zip[8]);
    uint64_t csize = makelong(&zip[18]);
    unsigned name = makeword(&zip[26]), extra = makeword(&zip[28]);
    size_t at = 30 + name + extra;
    if (at + csize > zip.size() || aes_extra_block(&zip[30 + name], extra, &m->aes) != 0)
        return false;
    unsigned salt = aes_salt_length(m->aes.strength);
    if (csize < aes_overhead(m->aes.strength)) return false;
    const uch *p = &zip[at];
    m->salt.assign(p, p + salt);
    m->verifier.assign(p + salt, p + salt + AES_VERIFIER_LENGTH);
    m->data.assign(p + salt + AES_VERIFIER_LENGTH, p + csize - AES_CODE_LENGTH);
    m->code.assign(p + csize - AES_CODE_LENGTH, p + csize);
    return true;
}

int start(AesDecryptor *d, const AesMember &m, const char *password) {
    return aes_start(d, m.aes.strength, m.salt.data(), m.verifier.data(), password,
                     strlen(password));
}

// Decrypts in pieces of varying size, as blocks of the input come in.
int decrypt_in_pieces(AesDecryptor *d, Bytes &data, const Bytes &code, unsigned seed) {
    std::mt19937 rng(seed);
    size_t at = 0;
    while (at < data.size()) {
        size_t n = std::min(data.size() - at, (size_t)(rng() % 9000));
        aes_decrypt(d, data.data() + at, n);
        at += n;
    }
    return aes_finish(d, code.data());
}

class SevenZipAes : public ::testing::Test {
   protected:
    void SetUp() override {
        if (!have_program("7zz")) GTEST_SKIP() << "7zz not installed";
    }
};

TEST_F(SevenZipAes, EveryKeyStrengthDecryptsStoredAndDeflatedMembers) {
    Bytes plain = text_bytes(150000, 21);
    const char *strengths[] = {"AES128", "AES192", "AES256"};
    for (unsigned s = 0; s < 3; s++) {
        for (const char *method : {"Copy", "Deflate"}) {
            SCOPED_TRACE(std::string(strengths[s]) + " " + method);
            AesMember m;
            ASSERT_TRUE(seven_zip_member(plain, strengths[s], method, &m));
            EXPECT_EQ(m.method, 99u);
            EXPECT_EQ(m.flags & 1, 1u);
            EXPECT_EQ(m.aes.strength, s + 1);
            EXPECT_EQ(m.aes.method, strcmp(method, "Copy") == 0 ? 0u : 8u);
            AesDecryptor d;
            ASSERT_EQ(start(&d, m, "SECRET"), 0);
            Bytes data = m.data;
            EXPECT_EQ(decrypt_in_pieces(&d, data, m.code, s), 0);
            if (m.aes.method == 0) {
                EXPECT_TRUE(data == plain);
            } else {
                Bytes out;
                EXPECT_EQ(inflate_bytes(data, out, 0, plain.size() + 1), 0);
                EXPECT_TRUE(out == plain);
            }
        }
    }
}

// A wrong password stops at the verifier, before any data. One in 65536
// wrong passwords passes the verifier by chance; the code catches it.
TEST_F(SevenZipAes, AWrongPasswordFailsTheVerifier) {
    AesMember m;
    ASSERT_TRUE(seven_zip_member(text_bytes(5000, 22), "AES256", "Deflate", &m));
    for (const char *password : {"secret", "SECRET ", "", "SECRE"}) {
        SCOPED_TRACE(password);
        AesDecryptor d;
        int r = start(&d, m, password);
        if (r == 0) {
            Bytes data = m.data;
            EXPECT_EQ(decrypt_in_pieces(&d, data, m.code, 1), 1) << "passed the verifier by chance";
        } else {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(d.cipher, nullptr);
            EXPECT_EQ(d.mac, nullptr);
        }
    }
}

TEST_F(SevenZipAes, AChangedByteFailsTheAuthenticationCode) {
    Bytes plain = text_bytes(20000, 23);
    AesMember m;
    ASSERT_TRUE(seven_zip_member(plain, "AES128", "Copy", &m));
    struct Change {
        const char *what;
        size_t data_byte;  // flipped in the data; SIZE_MAX: none
        size_t code_byte;  // flipped in the code; SIZE_MAX: none
        size_t cut;        // bytes of data left off the end
    } changes[] = {
        {"first data byte", 0, SIZE_MAX, 0},
        {"middle data byte", 10001, SIZE_MAX, 0},
        {"last data byte", m.data.size() - 1, SIZE_MAX, 0},
        {"code byte", SIZE_MAX, 9, 0},
        {"data cut short", SIZE_MAX, SIZE_MAX, 1},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        Bytes data(m.data.begin(), m.data.end() - (long)c.cut), code = m.code;
        if (c.data_byte != SIZE_MAX) data[c.data_byte] ^= 0x20;
        if (c.code_byte != SIZE_MAX) code[c.code_byte] ^= 1;
        AesDecryptor d;
        ASSERT_EQ(start(&d, m, "SECRET"), 0);
        EXPECT_EQ(decrypt_in_pieces(&d, data, code, 2), 1);
        EXPECT_EQ(d.cipher, nullptr) << "ended";
        // Counter mode: the flip changes only its own byte.
        if (c.data_byte != SIZE_MAX) {
            EXPECT_EQ(data[c.data_byte], plain[c.data_byte] ^ 0x20);
            data[c.data_byte] ^= 0x20;
            EXPECT_TRUE(data == plain);
        }
    }
}

#endif  // PELKO_HAVE_AES

}  // namespace
