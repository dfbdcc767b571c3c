#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>
#include "pelko.h"

namespace {

class SpansTest : public ::testing::Test {
protected:
    void SetUp() override {
        globalsCtor();
        reset_member_spans(0, 0);
    }
    void TearDown() override {
        free_member_spans();
        globalsCtor();
    }
};

bool meet(const MemberSpan &a, const MemberSpan &b) { return a.start < b.end && b.start < a.end; }

// Claims every span of the list, in order, checking each answer against
// every span claimed before: an overlap must be found, and the one named
// must be a span claimed before that really overlaps.
void claim_all(const std::vector<MemberSpan> &spans) {
    std::vector<MemberSpan> kept;
    for (const MemberSpan &s : spans) {
        bool overlaps = std::any_of(kept.begin(), kept.end(),
                                    [&](const MemberSpan &k) { return meet(k, s); });
        MemberSpan other = {0, 0, 0};
        int got = claim_member_span(s.start, s.end, s.member, &other);
        ASSERT_EQ(got, overlaps ? SPAN_OVERLAPS_MEMBER : SPAN_CLAIMED)
            << "span " << s.start << "-" << s.end;
        if (overlaps) {
            ASSERT_TRUE(meet(other, s));
            ASSERT_TRUE(std::any_of(kept.begin(), kept.end(), [&](const MemberSpan &k) {
                return k.member == other.member && k.start == other.start && k.end == other.end;
            }));
        } else {
            kept.push_back(s);
        }
    }
}

// Disjoint members of 100 bytes with gaps between, numbered from 1.
std::vector<MemberSpan> members_in_order(unsigned count) {
    std::vector<MemberSpan> spans;
    for (unsigned i = 0; i < count; i++) spans.push_back({i * 150ull, i * 150ull + 100, i + 1ull});
    return spans;
}

TEST_F(SpansTest, MembersInOrderReversedAndShuffledAreAllClaimed) {
    // Thousands of spans: the list splits its chunks many times over.
    std::vector<MemberSpan> spans = members_in_order(5000);
    claim_all(spans);
    reset_member_spans(0, 0);
    std::reverse(spans.begin(), spans.end());
    claim_all(spans);
    reset_member_spans(0, 0);
    std::shuffle(spans.begin(), spans.end(), std::mt19937(11));
    claim_all(spans);
}

TEST_F(SpansTest, AFullChunkSplitsAroundANewSpanAtAnyPlace) {
    // One chunk's worth of members in order, then one member into each gap
    // in turn; claiming them all again must meet each one.
    for (uint64_t gap = 0; gap <= 256; gap++) {
        reset_member_spans(0, 0);
        std::vector<MemberSpan> spans = members_in_order(256);
        for (MemberSpan &s : spans) s.start += 150, s.end += 150;
        spans.push_back({gap * 150 + 100, gap * 150 + 140, 999});
        std::vector<MemberSpan> again = spans;
        for (MemberSpan &s : again) s.member += 1000;
        spans.insert(spans.end(), again.begin(), again.end());
        claim_all(spans);
        if (HasFatalFailure()) return;
    }
}

TEST_F(SpansTest, EveryKindOfOverlapIsFoundAmongShuffledMembers) {
    std::vector<MemberSpan> spans = members_in_order(3000);
    std::mt19937 random(5);
    std::shuffle(spans.begin(), spans.end(), random);
    // Spans that reach into a neighbour, cover several, lie inside one, or
    // fill a gap exactly; placed at random among the sound ones.
    std::vector<MemberSpan> hostile;
    for (unsigned i = 0; i < 600; i++) {
        uint64_t base = (random() % 3000) * 150;
        uint64_t member = 10000 + i;
        switch (i % 5) {
        case 0: hostile.push_back({base + 99, base + 160, member}); break;   // both neighbours
        case 1: hostile.push_back({base + 10, base + 20, member}); break;    // inside one
        case 2: hostile.push_back({base, base + 100000, member}); break;     // covers many
        case 3: hostile.push_back({base + 100, base + 150, member}); break;  // exactly a gap
        default: hostile.push_back({base + 149, base + 151, member}); break; // one byte each side
        }
    }
    for (size_t i = 0; i < hostile.size(); i++)
        spans.insert(spans.begin() + (long)(random() % spans.size()), hostile[i]);
    claim_all(spans);
}

TEST_F(SpansTest, TheCentralDirectoryIsNeverClaimed) {
    reset_member_spans(1000, 1200);
    MemberSpan other = {0, 0, 0};
    EXPECT_EQ(claim_member_span(0, 1000, 1, &other), SPAN_CLAIMED);
    EXPECT_EQ(claim_member_span(1199, 1300, 2, &other), SPAN_OVERLAPS_DIRECTORY);
    EXPECT_EQ(other.start, 1000u);
    EXPECT_EQ(other.end, 1200u);
    EXPECT_EQ(claim_member_span(900, UINT64_MAX, 3, &other), SPAN_OVERLAPS_DIRECTORY);
    EXPECT_EQ(claim_member_span(1200, 1300, 4, &other), SPAN_CLAIMED);
    // A new archive starts with no spans.
    reset_member_spans(0, 0);
    EXPECT_EQ(claim_member_span(0, 1000, 1, &other), SPAN_CLAIMED);
}

}  // namespace
