#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <vector>

// Latencies of one kind, with their quantiles by nearest rank.
class BenchSamples {
 public:
  void add(double us) { values_.push_back(us); }
  bool empty() const { return values_.empty(); }
  double at(double q) {
    std::sort(values_.begin(), values_.end());
    return values_[std::min(values_.size() - 1, static_cast<std::size_t>(q * (values_.size() - 1) + 0.5))];
  }

 private:
  std::vector<double> values_;
};

// The p50 and p99 of what was measured and of its anchor side by side, in
// microseconds, with the measured figure as a multiple of the anchor's.
inline void ReportQuantiles(benchmark::State& state, BenchSamples& measured, BenchSamples& anchor) {
  if (measured.empty() || anchor.empty()) return;
  struct Row {
    double q;
    const char* measured;
    const char* anchor;
    const char* ratio;
  };
  constexpr Row kRows[] = {
      {0.50, "p50_us", "anchor_p50_us", "p50_x_anchor"},
      {0.99, "p99_us", "anchor_p99_us", "p99_x_anchor"},
  };
  for (const Row& row : kRows) {
    const double mine = measured.at(row.q);
    const double base = anchor.at(row.q);
    state.counters[row.measured] = mine;
    state.counters[row.anchor] = base;
    state.counters[row.ratio] = base > 0 ? mine / base : 0;
  }
}
