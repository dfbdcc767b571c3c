// The overlap check's span list on a million members: in order (the usual
// case), in reverse and shuffled central-directory order, and with gaps that
// a member fits into (a selection of every other member), where no spans
// join and the list holds a million intervals.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <random>
#include <vector>
#include "pelko.h"

enum { MEMBERS = 1000000 };

// Members of 100 bytes, each followed by gap bytes, in the order asked for.
static std::vector<MemberSpan> members(uint64_t gap, int order) {
    std::vector<MemberSpan> spans;
    for (uint64_t i = 0; i < MEMBERS; i++)
        spans.push_back({i * (100 + gap), i * (100 + gap) + 100});
    if (order == 1) std::reverse(spans.begin(), spans.end());
    if (order == 2) std::shuffle(spans.begin(), spans.end(), std::mt19937(7));
    return spans;
}

static void BM_ClaimMillionSpans(benchmark::State &state) {
    std::vector<MemberSpan> spans = members((uint64_t)state.range(0), (int)state.range(1));
    for (auto _ : state) {
        reset_member_spans(0, 0);
        MemberSpan other;
        for (const MemberSpan &s : spans)
            benchmark::DoNotOptimize(claim_member_span(s.start, s.end, &other));
    }
    free_member_spans();
    state.SetItemsProcessed((int64_t)state.iterations() * MEMBERS);
}
// Arguments: the gap after each member (16: a data descriptor; 200: room for
// a member), and the order (0 in order, 1 reversed, 2 shuffled).
BENCHMARK(BM_ClaimMillionSpans)
    ->Args({16, 0})
    ->Args({16, 1})
    ->Args({16, 2})
    ->Args({200, 0})
    ->Args({200, 1})
    ->Args({200, 2})
    ->Unit(benchmark::kMillisecond);
