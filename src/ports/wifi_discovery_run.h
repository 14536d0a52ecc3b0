#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "platform/net.h"
#include "platform/threads.h"
#include "platform/wake_event.h"

// What one discovery search shares with its threads. Each thread holds a
// share of it, so a thread left running past its stop limit never finds it
// freed; such a thread reaches the strategy only through the gate, which its
// stopper closes. Inside the discovery engines; not part of the interface.
namespace vrn::comm::wifi_discovery {

class SearchRunBase {
 public:
  static constexpr std::size_t kSocketCount = 2;

  SearchRunBase(void* owner, unsigned int timeoutMs, unsigned short requestPort, unsigned int periodMs);
  ~SearchRunBase();
  SearchRunBase(const SearchRunBase&) = delete;
  SearchRunBase& operator=(const SearchRunBase&) = delete;

  // Set by a stop, or by a thread that gives the search up.
  platform::WakeEvent stop;
  const unsigned int timeoutMs;
  const unsigned short requestPort;
  const unsigned int periodMs;

  void setSocket(std::size_t i, platform::SOCKET socket);
  platform::SOCKET socket(std::size_t i) const;
  // Closed by the thread that uses it as it ends, or by the run's end.
  void closeSocket(std::size_t i);

  // The listening thread's end, waited for on the layer's clock.
  void markEnded();
  bool waitEnded(std::int64_t deadlineNs);

  // After it, no call reaches the owner; returns once no call of another
  // thread is under way.
  void closeGate();

 protected:
  // The owner while the gate is open, counting the call; null once closed.
  // previous keeps the run the thread was inside before, for leave.
  void* enter(const SearchRunBase*& previous);
  void leave(const SearchRunBase* previous);

 private:
  mutable std::mutex lock_;
  std::condition_variable idle_;
  std::condition_variable ended_;
  void* owner_;  // guarded by lock_
  int calls_ = 0;
  bool listenerEnded_ = false;
  std::array<platform::SOCKET, kSocketCount> sockets_{platform::INVALID_SOCKET, platform::INVALID_SOCKET};
};

template <typename Owner>
class SearchRun : public SearchRunBase {
 public:
  SearchRun(Owner& owner, unsigned int timeoutMs, unsigned short requestPort, unsigned int periodMs)
      : SearchRunBase(&owner, timeoutMs, requestPort, periodMs) {}

  // Calls f(owner) unless the gate is closed; false when it was.
  template <typename F>
  bool withOwner(F&& f) {
    const SearchRunBase* previous = nullptr;
    void* owner = enter(previous);
    if (owner == nullptr) return false;
    struct Leave {
      SearchRun* run;
      const SearchRunBase* previous;
      ~Leave() { run->leave(previous); }
    } done{this, previous};
    f(*static_cast<Owner*>(owner));
    return true;
  }
};

// Runs body(run) on a named, registered thread that holds a share of the
// run; 0 when no thread could be made.
template <typename Run>
vrnutils::ThreadHandle StartRunThread(const char* name, const std::shared_ptr<Run>& run,
                                      unsigned long (*body)(Run&)) {
  struct Launch {
    std::shared_ptr<Run> run;
    unsigned long (*body)(Run&);
  };
  auto* launch = new Launch{run, body};
  const vrnutils::ThreadHandle handle = vrnutils::CreateNamedThread(
      __FILE__, __LINE__, name,
      [](void* parameter) -> unsigned long {
        const std::unique_ptr<Launch> own(static_cast<Launch*>(parameter));
        return own->body(*own->run);
      },
      launch);
  if (handle == 0) {
    delete launch;
    return 0;
  }
  vrnutils::RegisterThread(handle);
  return handle;
}

// Sets the run's stop event and stops each thread within limitMs; when one
// outlives it, the gate is closed so that it no longer reaches the owner.
// The run is released; a thread left running keeps its own share.
void StopRunThreads(SearchRunBase& run, std::initializer_list<vrnutils::ThreadHandle> threads,
                    unsigned int limitMs, const wchar_t* text);

}  // namespace vrn::comm::wifi_discovery
