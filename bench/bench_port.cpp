/*
 * Measures what a port's send costs with no device behind it, and what asking a timer for its
 * remaining time costs. The stub port's send reports each block to the observers and succeeds at
 * once, so no device time enters the figures. Both port benchmarks switch tracing off and register
 * their observers before the timed loop.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "ports/port.h"

namespace {

using namespace vrn::comm::vrn_ports;

class SinkPort : public RSPort {
 public:
  bool receiveByte(unsigned char*, const AsyncTimer&) override { return false; }
  int receiveImmediately(unsigned char*, unsigned int) override { return 0; }
  int receiveFast(unsigned char*, unsigned int, const AsyncTimer&) override { return 0; }
  RetCode send(const unsigned char* data, unsigned int size, const AsyncTimer&) override {
    // A direct call to this override reaches the observers through this line; nothing is written,
    // and the whole block counts as sent.
    notifySent(data, size);
    return Ok;
  }
  RetCode purge() override { return Ok; }
  void close() override {}
  bool isOpen() override { return true; }
};

struct CountingObserver : IPortObserver {
  void onDataSent(const unsigned char*, unsigned int size) override { bytes += size; }
  void onDataReceived(const unsigned char*, unsigned int size) override { bytes += size; }
  std::size_t bytes = 0;
};

// One send reported to a number of observers, trace off.
void BM_SendToObservers(benchmark::State& state) {
  SinkPort port;
  port.setTraceEnabled(false);
  std::vector<CountingObserver> observers(static_cast<std::size_t>(state.range(0)));
  // The vector already has its final size here; growing it after this would move the observers
  // whose addresses were handed out.
  for (auto& o : observers) port.addObserver(&o);
  const std::vector<unsigned char> block(256, 'x');
  const AsyncTimer timer(1000);
  for (auto _ : state) benchmark::DoNotOptimize(port.send(block.data(), 256, timer));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 256);
}
// The run without observers is the baseline for the runs with one and four.
BENCHMARK(BM_SendToObservers)->Arg(0)->Arg(1)->Arg(4);

void BM_SensitiveSend(benchmark::State& state) {
  SinkPort port;
  port.setTraceEnabled(false);
  CountingObserver observer;
  port.addObserver(&observer);
  const std::vector<unsigned char> block(64, 'p');
  const AsyncTimer timer(1000);
  for (auto _ : state) benchmark::DoNotOptimize(port.sendSensitive(block.data(), 64, timer, 10, 8));
}
BENCHMARK(BM_SensitiveSend);

void BM_AsyncTimerRemaining(benchmark::State& state) {
  const AsyncTimer timer(100000);
  for (auto _ : state) benchmark::DoNotOptimize(timer.remainingMs());
}
BENCHMARK(BM_AsyncTimerRemaining);

}  // namespace
