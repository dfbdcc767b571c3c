/*
 * Tests decrypt by encrypting small members with a separate implementation of the cipher and
 * handing them over in the input buffer. give sets up the header fields and the buffer, decrypt
 * looks for a password that fits, and rest shows the bytes left after the encryption header.
 * Passwords come either from the argument of decrypt or from scripted_hook, which takes them from
 * the front of answers and counts its calls in prompts.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "test_fixture.h"

namespace {

// An independent encryptor for the traditional cipher.
struct Cipher {
    uint32_t k[3];
    // One byte of CRC-32 without the inversions before and after, which the cipher does not use.
    static uint32_t step(uint32_t c, uch b) {
        c ^= b;
        for (int i = 0; i < 8; i++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        return c;
    }
    // The order matters: k[1] takes the low byte of the new k[0], and k[2] the top byte of the new
    // k[1].
    void update(uch p) {
        k[0] = step(k[0], p);
        k[1] = (k[1] + (k[0] & 0xFF)) * 134775813u + 1;
        k[2] = step(k[2], (uch)(k[1] >> 24));
    }
    uch stream() const {
        uint32_t t = (k[2] & 0xFFFF) | 2;
        return (uch)((t * (t ^ 1)) >> 8);
    }
    explicit Cipher(const std::string &pw) {
        k[0] = 0x12345678u;
        k[1] = 0x23456789u;
        k[2] = 0x34567890u;
        for (uch c : pw) update(c);
    }
    // The key byte must be read before update, and update gets the plain byte, since that is what
    // the decrypting side feeds its own keys after recovering it.
    uch encrypt(uch p) {
        uch c = p ^ stream();
        update(p);
        return c;
    }
};

// Builds the 12-byte encryption header, 11 filler bytes and the check byte, and then the data, all
// in one run of the cipher because the keys carry on from the header into the data.
std::vector<uch> encrypt(const std::string &pw, uch check, const std::string &plain) {
    Cipher c(pw);
    std::vector<uch> out;
    for (int i = 0; i < 11; i++) out.push_back(c.encrypt((uch)(i * 37 + 5)));
    out.push_back(c.encrypt(check));
    for (uch p : plain) out.push_back(c.encrypt(p));
    return out;
}

std::vector<std::string> answers;
int prompts;
// Over one member *retries goes 2, 1, 0, and 0 after the third call tells the caller to stop. The
// result is 0 for a password, -2 for an empty answer and 5 when the script has run out.
int scripted_hook(Globals *, int *retries, char *buffer, int size, const char *, const char *) {
    // Behaves like the console prompt: three tries per member at most.
    if (*retries == 0)
        *retries = 2;
    else
        --*retries;
    prompts++;
    if (answers.empty()) return 5;
    std::string a = answers.front();
    answers.erase(answers.begin());
    snprintf(buffer, size, "%s", a.c_str());
    return a.empty() ? -2 : 0;
}

class DecryptTest : public PelkoTest {
   protected:
    // G.work.in.ptr points into this vector, so it has to outlive the call of decrypt.
    std::vector<uch> member;
    void SetUp() override {
        PelkoTest::SetUp();
        G.password_hook = scripted_hook;
        G.new_archive = 1;
        answers.clear();
        prompts = 0;
    }
    void TearDown() override {
        free_crc_table();
        PelkoTest::TearDown();
    }
    // Sets up the input as the start of an encrypted member.
    void give(const std::string &pw, const std::string &plain, bool descriptor = false) {
        // The check byte is the top byte of the CRC, 0xAB, or with a data descriptor the high byte
        // of the DOS time: 0x12345CD6 has the time 0x5CD6, hence 0x5C.
        G.local_header.file_crc = 0xAB000000u;
        G.local_header.dos_datetime = 0x12345CD6u;
        G.current_entry->has_data_descriptor = descriptor;
        G.current_entry->encrypted = 1;
        member = encrypt(pw, descriptor ? 0x5C : 0xAB, plain);
        G.work.in.ptr = member.data();
        G.work.in.count = (int)member.size();
        G.work.in.compressed_unread = (zoff_t)member.size();
    }
    std::string rest() { return std::string((const char *)G.work.in.ptr, (size_t)G.work.in.count); }
};

TEST_F(DecryptTest, CommandLinePasswordDecryptsBufferedBytes) {
    give("secret", "hello");
    EXPECT_EQ(decrypt("secret"), 0);
    EXPECT_EQ(rest(), "hello");
    EXPECT_EQ(prompts, 0);
    EXPECT_TRUE(G.current_entry->encrypted);
}

TEST_F(DecryptTest, WrongCommandLinePasswordNeverPrompts) {
    give("secret", "hello");
    EXPECT_EQ(decrypt("other"), 1);
    EXPECT_EQ(prompts, 0);
    give("secret", "again");
    EXPECT_EQ(decrypt("other"), 1);
    EXPECT_EQ(prompts, 0);
}

TEST_F(DecryptTest, DataDescriptorMembersAreCheckedAgainstTheTime) {
    give("pw", "data", true);
    EXPECT_EQ(decrypt("pw"), 0);
    EXPECT_EQ(rest(), "data");
}

TEST_F(DecryptTest, ThreeWrongAnswersGiveUpAndTheLastIsTriedNext) {
    give("right", "x");
    answers = {"a", "b", "c", "d"};
    // "a", "b" and "c" use up the three tries, so "d" is not asked for.
    EXPECT_EQ(decrypt(nullptr), 1);
    EXPECT_EQ(prompts, 3);
    // Next member of the archive: "c" is tried first, then one new prompt.
    give("right", "y");
    answers = {"right"};
    EXPECT_EQ(decrypt(nullptr), 0);
    EXPECT_EQ(prompts, 4);
    EXPECT_EQ(rest(), "y");
    // The password that worked serves the next member without a prompt.
    give("right", "z");
    EXPECT_EQ(decrypt(nullptr), 0);
    EXPECT_EQ(prompts, 4);
}

TEST_F(DecryptTest, EmptyAnswerStopsPromptingUntilTheNextArchive) {
    give("right", "x");
    answers = {""};
    EXPECT_EQ(decrypt(nullptr), 1);
    EXPECT_EQ(prompts, 1);
    give("right", "x");
    // The second member fails without a prompt, because the empty answer still holds for this
    // archive.
    EXPECT_EQ(decrypt(nullptr), 1);
    EXPECT_EQ(prompts, 1);
}

TEST_F(DecryptTest, ConsoleFailureIsAnAllocationStyleError) {
    give("right", "x");
    answers.clear();
    // With no answers the hook returns 5, and decrypt must pass that on and keep no password.
    EXPECT_EQ(decrypt(nullptr), 5);
    EXPECT_EQ(G.password, nullptr);
}

TEST_F(DecryptTest, KeyStreamMatchesTheIndependentCipher) {
    G.crc_table = get_crc_table();
    uint32_t test_keys[3];
    init_keys(test_keys, "abc");
    Cipher c("abc");
    for (int i = 0; i < 100; i++) {
        // The key bytes are compared before both sides take in the same plain byte i, so a
        // difference shows at the first step where it arises.
        ASSERT_EQ(decrypt_byte(test_keys), c.stream());
        update_keys(test_keys, i);
        c.update((uch)i);
    }
}

}  // namespace
