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
bool within(uint64_t at, const MemberSpan &s) { return s.start <= at && at < s.end; }

// Claims every span of the list, in order, checking each answer against
// the spans claimed before: an overlap must be found, and the bytes named
// must begin and end in spans claimed before, and meet the new one.
void claim_all(const std::vector<MemberSpan> &spans) {
    std::vector<MemberSpan> kept;
    for (const MemberSpan &s : spans) {
        bool overlaps =
            std::any_of(kept.begin(), kept.end(), [&](const MemberSpan &k) { return meet(k, s); });
        MemberSpan other = {0, 0};
        int got = claim_member_span(s.start, s.end, &other);
        ASSERT_EQ(got, overlaps ? SPAN_OVERLAPS_MEMBER : SPAN_CLAIMED)
            << "span " << s.start << "-" << s.end;
        if (overlaps) {
            ASSERT_TRUE(meet(other, s));
            for (uint64_t at : {other.start, other.end - 1})
                ASSERT_TRUE(std::any_of(kept.begin(), kept.end(),
                                        [&](const MemberSpan &k) { return within(at, k); }));
        } else {
            kept.push_back(s);
        }
    }
}

// Disjoint members of 100 bytes with a gap after each.
std::vector<MemberSpan> members_in_order(unsigned count, uint64_t gap) {
    std::vector<MemberSpan> spans;
    for (unsigned i = 0; i < count; i++) spans.push_back({i * (100 + gap), i * (100 + gap) + 100});
    return spans;
}

TEST_F(SpansTest, MembersInOrderReversedAndShuffledAreAllClaimed) {
    // Gaps a member fits into, and gaps (of a data descriptor) that none
    // fits into; thousands of spans, so that chunks split many times over.
    for (uint64_t gap : {50, 16, 0}) {
        std::vector<MemberSpan> spans = members_in_order(5000, gap);
        claim_all(spans);
        reset_member_spans(0, 0);
        std::reverse(spans.begin(), spans.end());
        claim_all(spans);
        reset_member_spans(0, 0);
        std::shuffle(spans.begin(), spans.end(), std::mt19937(11));
        claim_all(spans);
        reset_member_spans(0, 0);
    }
}

TEST_F(SpansTest, AFullChunkSplitsAroundANewSpanAtAnyPlace) {
    // One chunk's worth of members in order, then one member into each gap
    // in turn; claiming them all again must meet each one.
    for (uint64_t gap = 0; gap <= 256; gap++) {
        reset_member_spans(0, 0);
        std::vector<MemberSpan> spans = members_in_order(256, 100);
        for (MemberSpan &s : spans) s.start += 200, s.end += 200;
        spans.push_back({gap * 200 + 130, gap * 200 + 170});
        std::vector<MemberSpan> again = spans;
        spans.insert(spans.end(), again.begin(), again.end());
        claim_all(spans);
        if (HasFatalFailure()) return;
    }
}

TEST_F(SpansTest, EveryKindOfOverlapIsFoundAmongShuffledMembers) {
    std::vector<MemberSpan> spans = members_in_order(3000, 50);
    std::mt19937 random(5);
    std::shuffle(spans.begin(), spans.end(), random);
    // Spans that reach into both neighbours, lie inside one, cover many, fill
    // a gap exactly, or fill part of one so that what is left holds no
    // member; placed at random among the sound ones.
    std::vector<MemberSpan> hostile;
    for (unsigned i = 0; i < 600; i++) {
        uint64_t base = (random() % 3000) * 150;
        switch (i % 6) {
        case 0: hostile.push_back({base + 99, base + 160}); break;
        case 1: hostile.push_back({base + 10, base + 60}); break;
        case 2: hostile.push_back({base, base + 100000}); break;
        case 3: hostile.push_back({base + 100, base + 150}); break;
        case 4: hostile.push_back({base + 110, base + 140}); break;
        default: hostile.push_back({base + 100, base + 130}); break;
        }
    }
    for (const MemberSpan &h : hostile)
        spans.insert(spans.begin() + (long)(random() % spans.size()), h);
    claim_all(spans);
}

TEST_F(SpansTest, SpansAcrossFourGibibytesAndMembersLargerThanThat) {
    // Intervals are kept as offsets of 32 bits from a base where they fit:
    // members on both sides of each 4 GiB boundary, some of them larger
    // than 4 GiB, with gaps a member fits into, in every order.
    const uint64_t GiB = 1ull << 30;
    std::vector<MemberSpan> spans;
    uint64_t at = 4 * GiB - 300 * 150;
    for (unsigned i = 0; i < 1500; i++) {
        uint64_t size = i % 500 == 250 ? 5 * GiB : 100;
        spans.push_back({at, at + size});
        at += size + (i % 3 ? 50 : 16);
        if (i % 500 == 400) at += 3 * GiB;
    }
    for (int order = 0; order < 3; order++) {
        std::vector<MemberSpan> these = spans;
        if (order == 1) std::reverse(these.begin(), these.end());
        if (order == 2) std::shuffle(these.begin(), these.end(), std::mt19937(17));
        // Each one claimed, then each one met again, and spans that reach
        // across neighbours.
        std::vector<MemberSpan> again = these;
        these.insert(these.end(), again.begin(), again.end());
        for (unsigned i = 0; i + 1 < spans.size(); i += 97)
            these.push_back({spans[i].end - 1, spans[i + 1].start + 1});
        claim_all(these);
        reset_member_spans(0, 0);
        if (HasFatalFailure()) return;
    }
    // Sound members joined into one interval that grows past 4 GiB.
    MemberSpan other;
    for (uint64_t start = 0; start < 6 * GiB; start += GiB / 4)
        ASSERT_EQ(claim_member_span(start, start + GiB / 4 - 16, &other), SPAN_CLAIMED);
    ASSERT_EQ(claim_member_span(3 * GiB, 3 * GiB + 100, &other), SPAN_OVERLAPS_MEMBER);
    EXPECT_EQ(other.start, 0u);
    EXPECT_EQ(other.end, 6 * GiB - 16);
}

TEST_F(SpansTest, TheCentralDirectoryIsNeverClaimed) {
    reset_member_spans(1000, 1200);
    MemberSpan other = {0, 0};
    EXPECT_EQ(claim_member_span(0, 1000, &other), SPAN_CLAIMED);
    EXPECT_EQ(claim_member_span(1199, 1300, &other), SPAN_OVERLAPS_DIRECTORY);
    EXPECT_EQ(other.start, 1000u);
    EXPECT_EQ(other.end, 1200u);
    EXPECT_EQ(claim_member_span(900, UINT64_MAX, &other), SPAN_OVERLAPS_DIRECTORY);
    EXPECT_EQ(claim_member_span(1200, 1300, &other), SPAN_CLAIMED);
    // A new archive starts with no spans.
    reset_member_spans(0, 0);
    EXPECT_EQ(claim_member_span(0, 1000, &other), SPAN_CLAIMED);
}

TEST_F(SpansTest, MembersOfASoundArchiveJoinIntoOneInterval) {
    for (uint64_t gap : {16, 0}) {
        std::vector<MemberSpan> spans = members_in_order(10000, gap);
        std::shuffle(spans.begin(), spans.end(), std::mt19937(3));
        for (const MemberSpan &s : spans) {
            MemberSpan other;
            ASSERT_EQ(claim_member_span(s.start, s.end, &other), SPAN_CLAIMED);
        }
        // The bytes met are the one interval from the first member to the last.
        MemberSpan other = {0, 0};
        ASSERT_EQ(claim_member_span(0, UINT64_MAX, &other), SPAN_OVERLAPS_MEMBER);
        EXPECT_EQ(other.start, 0u);
        EXPECT_EQ(other.end, 9999 * (100 + gap) + 100);
        reset_member_spans(0, 0);
    }
}

}  // namespace
