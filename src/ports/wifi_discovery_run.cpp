#include "ports/wifi_discovery_run.h"

#include <utility>

#include "platform/clock.h"
#include "platform/trace.h"

namespace vrn::comm::wifi_discovery {
namespace {

// The run whose gate the calling thread is inside, so that a stop made from
// within a call (a sink that stops the search) does not wait for itself.
thread_local const SearchRunBase* t_inside = nullptr;

}  // namespace

SearchRunBase::SearchRunBase(void* owner, unsigned int timeoutMs, unsigned short requestPort,
                             unsigned int periodMs)
    : timeoutMs(timeoutMs), requestPort(requestPort), periodMs(periodMs), owner_(owner) {}

SearchRunBase::~SearchRunBase() {
  for (std::size_t i = 0; i < kSocketCount; ++i) closeSocket(i);
}

void SearchRunBase::setSocket(std::size_t i, platform::SOCKET socket) {
  std::scoped_lock guard(lock_);
  sockets_.at(i) = socket;
}

platform::SOCKET SearchRunBase::socket(std::size_t i) const {
  std::scoped_lock guard(lock_);
  return sockets_.at(i);
}

void SearchRunBase::closeSocket(std::size_t i) {
  platform::SOCKET socket = platform::INVALID_SOCKET;
  {
    std::scoped_lock guard(lock_);
    socket = std::exchange(sockets_.at(i), platform::INVALID_SOCKET);
  }
  if (socket != platform::INVALID_SOCKET) platform::closesocket(socket);
}

void SearchRunBase::markEnded() {
  std::scoped_lock guard(lock_);
  listenerEnded_ = true;
  ended_.notify_all();
}

bool SearchRunBase::waitEnded(std::int64_t deadlineNs) {
  std::unique_lock guard(lock_);
  return platform::Clock().waitUntil(ended_, guard, deadlineNs, [&] { return listenerEnded_; });
}

void SearchRunBase::closeGate() {
  std::unique_lock guard(lock_);
  owner_ = nullptr;
  const int own = t_inside == this ? 1 : 0;
  // Only a call under way can hold this: it returns to the engine's loop,
  // which then finds the gate closed.
  idle_.wait(guard, [&] { return calls_ <= own; });
}

void* SearchRunBase::enter(const SearchRunBase*& previous) {
  std::scoped_lock guard(lock_);
  if (owner_ == nullptr) return nullptr;
  ++calls_;
  previous = std::exchange(t_inside, this);
  return owner_;
}

void SearchRunBase::leave(const SearchRunBase* previous) {
  std::scoped_lock guard(lock_);
  --calls_;
  t_inside = previous;
  idle_.notify_all();
}

void StopRunThreads(SearchRunBase& run, std::initializer_list<vrnutils::ThreadHandle> threads,
                    unsigned int limitMs, const wchar_t* text) {
  run.stop.set();
  bool allEnded = true;
  for (const vrnutils::ThreadHandle thread : threads)
    if (thread != 0 && !vrnutils::StopThread(thread, limitMs, text)) allEnded = false;
  if (!allEnded) run.closeGate();
}

}  // namespace vrn::comm::wifi_discovery
