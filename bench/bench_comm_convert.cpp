/*
 * Times text conversions on fixed inputs, built before each timed loop so that the loop measures
 * little but the call, with DoNotOptimize keeping unread results from being dropped.
 */
#include <benchmark/benchmark.h>

#include "ports/comm_convert.h"

namespace {

// "tcpc/a" is the last pattern searched, so every earlier one is tried first.
void BM_ReceiverPortNameToIdLatePattern(benchmark::State& state) {
  const CVrnStringA text("set,dev/tcpc/a,115200");
  for (auto _ : state) benchmark::DoNotOptimize(ReceiverPortNameToId(text, true));
}
BENCHMARK(BM_ReceiverPortNameToIdLatePattern);

// The flag differs from the case above as well as the text, so a gap between the two times need
// not come from the text alone.
void BM_ReceiverPortNameToIdNoMatch(benchmark::State& state) {
  const CVrnStringA text("set,dev/ntrip/a,115200");
  for (auto _ : state) benchmark::DoNotOptimize(ReceiverPortNameToId(text, false));
}
BENCHMARK(BM_ReceiverPortNameToIdNoMatch);

void BM_FormatW84Position(benchmark::State& state) {
  double latitude = -33.856784;
  for (auto _ : state) {
    benchmark::DoNotOptimize(comm_convert::FormatW84Position(latitude, 151.215297, 42.125));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FormatW84Position);

// The output strings live outside the loop, so from the second pass on each call gets strings that
// earlier passes have used.
void BM_ParsePortStatusReply(benchmark::State& state) {
  const CVrnStringA reply("RE01A,\"S:ON,C:115200,L:@A0123456789ABCDEF-0000000000000000000000000@\",OK");
  CVrnStringW s, c, l;
  for (auto _ : state) {
    benchmark::DoNotOptimize(comm_convert::ParsePortStatusReply(reply, s, c, l));
    benchmark::DoNotOptimize(l.c_str());
  }
}
BENCHMARK(BM_ParsePortStatusReply);

}  // namespace
