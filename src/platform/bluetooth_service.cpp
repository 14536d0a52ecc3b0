/*
 * Converts Bluetooth addresses to and from text, keeps one installed service per radio, and
 * implements a complete service in memory. The simulated service, its servers and its searches
 * share one SimState under one mutex, while each link has a LinkPair that a controller side and a
 * device side both work on. Events reach listeners through a Dispatcher, which calls them on the
 * spot or queues them for one service thread. State is changed under a lock, the lock is released,
 * and only then is the callback posted, because a listener may call straight back into the
 * service.
 */
#include "platform/bluetooth_service.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/conversions.h"
#include "platform/threads.h"
#include "platform/win_error.h"

namespace platform {

using bluetooth_functions::kFilterByLastTimeSeen;
using bluetooth_functions::kIsPaired;
using bluetooth_functions::kPairRequest;
using bluetooth_functions::kReadManufacturer;
using bluetooth_functions::kRevokePairing;

namespace {

constexpr wchar_t kHexDigits[] = L"0123456789ABCDEF";

// Guards both pointers below; Installed hands out a reference to one of them, so its callers take
// this lock first and keep it while they use the reference.
std::mutex g_installedMutex;
std::shared_ptr<IBluetoothService> g_classic;
std::shared_ptr<IBluetoothService> g_lowEnergy;

std::shared_ptr<IBluetoothService>& Installed(BluetoothRadio radio) {
  // Any value other than LowEnergy selects the classic slot.
  return radio == BluetoothRadio::LowEnergy ? g_lowEnergy : g_classic;
}

}  // namespace

std::wstring BluetoothAddressText(BluetoothAddress address) {
  std::wstring text;
  // Walks from bits 40-47 down to bits 0-7, so 0x000A3A123456 gives 00, 0A, 3A, 12, 34, 56 joined
  // by colons. Bits above the low 48 are ignored.
  for (int shift = 40; shift >= 0; shift -= 8) {
    const unsigned byte = static_cast<unsigned>(address >> shift) & 0xFFu;
    if (!text.empty()) text += L':';
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0xFu];
  }
  return text;
}

bool ParseBluetoothAddressText(const wchar_t* text, BluetoothAddress& address) {
  if (text == nullptr) return false;
  const std::wstring_view view(text);
  // Six pairs and five colons make 17 characters, so the indexing below stays in range.
  if (view.size() != 17) return false;
  BluetoothAddress value = 0;
  for (std::size_t i = 0; i < 17; i += 3) {
    const int high = vrnutils::HexDigitValue(view[i]);
    const int low = vrnutils::HexDigitValue(view[i + 1]);
    // The last pair starts at i = 15, where i + 2 is 17 and no colon follows; the range test keeps
    // that index from being read.
    if (high < 0 || low < 0 || (i + 2 < 17 && view[i + 2] != L':')) return false;
    value = (value << 8) | static_cast<BluetoothAddress>(high * 16 + low);
  }
  // Written only after the whole text has passed, so a failed parse leaves the caller's address as
  // it was.
  address = value;
  return true;
}

namespace {

// One byte of an address: hexadecimal digits only (at least one), at most 0xFF.
bool ReadAddressByte(std::wstring_view part, BluetoothAddress& address) {
  if (part.empty()) return false;
  unsigned value = 0;
  for (const wchar_t c : part) {
    const int digit = vrnutils::HexDigitValue(c);
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
    // Checked after each digit, so value cannot overflow however long the part is. "00FF" passes
    // as 255, while "100" goes 1, 16, 256 and is refused.
    if (value > 0xFF) return false;
  }
  // Appends below the bytes read so far. A later byte may still fail, so callers pass a local
  // value and publish it only when all six are in.
  address = (address << 8) | value;
  return true;
}

// The result is a view into the same characters, valid as long as the text it came from. Tabs and
// other white space are kept and then fail as digits.
std::wstring_view TrimSpaces(std::wstring_view part) {
  while (!part.empty() && part.front() == L' ') part.remove_prefix(1);
  while (!part.empty() && part.back() == L' ') part.remove_suffix(1);
  return part;
}

}  // namespace

bool ReadBluetoothAddress(const wchar_t* text, BluetoothAddress& address) {
  if (text == nullptr) return false;
  const std::wstring_view whole(text);
  BluetoothAddress value = 0;
  // A single colon anywhere selects the separated form. "0:A:3A::12: 34:56" drops the empty part,
  // trims the space and yields 0x000A3A123456.
  if (whole.find(L':') != std::wstring_view::npos) {
    int parts = 0;
    std::size_t from = 0;
    for (;;) {
      const std::size_t colon = whole.find(L':', from);
      const std::wstring_view part =
          TrimSpaces(whole.substr(from, colon == std::wstring_view::npos ? whole.npos : colon - from));
      // The count goes up before the byte is read, so a seventh part is refused before it could
      // shift the first byte out of the low 48 bits.
      if (!part.empty() && (++parts > 6 || !ReadAddressByte(part, value))) return false;
      if (colon == std::wstring_view::npos) break;
      from = colon + 1;
    }
    if (parts != 6) return false;
  } else {
    // Without colons each byte must have exactly two digits, since nothing else marks where one
    // ends. Spaces are not trimmed in this form.
    if (whole.size() != 12) return false;
    for (std::size_t i = 0; i < 12; i += 2)
      if (!ReadAddressByte(whole.substr(i, 2), value)) return false;
  }
  address = value;
  return true;
}

bool NormalizeBluetoothAddressText(const wchar_t* text, std::wstring& normal) {
  BluetoothAddress address = 0;
  if (!ReadBluetoothAddress(text, address)) return false;
  normal = BluetoothAddressText(address);
  return true;
}

IBluetoothSearchListener::~IBluetoothSearchListener() = default;
IBluetoothLinkListener::~IBluetoothLinkListener() = default;
IBluetoothLink::~IBluetoothLink() = default;
IBluetoothServerListener::~IBluetoothServerListener() = default;
IBluetoothServer::~IBluetoothServer() = default;
IBluetoothService::~IBluetoothService() = default;
// The default for a service whose Connect cannot be interrupted: the call has no effect and
// Connect runs to its own result.
void IBluetoothService::CancelConnect(BluetoothAddress /*address*/) {}
SimulatedLinkEnd::~SimulatedLinkEnd() = default;

void SetBluetoothService(BluetoothRadio radio, std::shared_ptr<IBluetoothService> service) {
  const std::scoped_lock hold(g_installedMutex);
  Installed(radio) = std::move(service);
}

std::shared_ptr<IBluetoothService> GetBluetoothService(BluetoothRadio radio) {
  const std::scoped_lock hold(g_installedMutex);
  // Returns a shared reference, so a caller's service stays alive even if another thread installs
  // a different one meanwhile.
  return Installed(radio);
}

// ---- The simulator's callbacks ----

namespace {

// Runs the listeners' callbacks: at once on the caller's thread, or, in
// asynchronous mode, in order on a service thread of its own. Each callback
// carries a tag (the link it belongs to, say), so that a link's Close can
// wait for the one of its own under way.
struct Dispatcher {
  struct Callback {
    // Compared as an address only and never dereferenced.
    const void* tag = nullptr;
    std::function<void()> call;
  };

  mutable std::mutex mutex;
  // One condition variable serves every kind of wait here: work for the thread, a finished
  // callback, a lifted hold. Changes therefore use notify_all; waking a single waiter could pick
  // one whose condition is still false.
  std::condition_variable changed;
  // Zero means synchronous mode, and Post decides by it.
  vrnutils::ThreadHandle thread = 0;
  // Set by Run while the service thread lives. Otherwise it is the empty id, which equals no
  // running thread, so Gate lets every synchronous callback through.
  std::thread::id threadId;
  bool stopping = false;
  std::deque<Callback> queue;
  bool running = false;
  const void* runningTag = nullptr;
  // hold is the request to stop callbacks at the gate; held reports that one has actually arrived
  // there.
  bool hold = false;
  bool held = false;
  int closesWaiting = 0;

  void Post(const void* tag, std::function<void()> call) {
    std::unique_lock lock(mutex);
    if (thread == 0) {
      // The lock is released before the call because the callback itself takes this mutex in Gate
      // and may post again. A post made from inside a synchronous callback runs nested within it.
      lock.unlock();
      call();
      return;
    }
    queue.push_back({tag, std::move(call)});
    changed.notify_all();
  }

  // Returns once no callback of the tag is under way; on the service thread
  // at once (it cannot wait for itself).
  void WaitForTag(const void* tag) {
    std::unique_lock lock(mutex);
    if (std::this_thread::get_id() == threadId) return;
    ++closesWaiting;
    changed.notify_all();
    // Waits only for the callback now running, not for queued ones with the same tag. A link's
    // queued callbacks find closedByController set and skip their listener, so Close need not wait
    // for them.
    changed.wait(lock, [&] { return !running || runningTag != tag; });
    --closesWaiting;
    changed.notify_all();
  }

  // A callback that is about to call its listener waits here while callbacks
  // are held; only on the service thread.
  void Gate() {
    std::unique_lock lock(mutex);
    if (std::this_thread::get_id() != threadId) return;
    if (!hold) return;
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return !hold; });
    held = false;
  }

  void Run() {
    std::unique_lock lock(mutex);
    threadId = std::this_thread::get_id();
    for (;;) {
      // Stopping alone does not end the loop; it ends when the queue is empty too, so callbacks
      // queued before the stop still run.
      changed.wait(lock, [&] { return stopping || !queue.empty(); });
      if (queue.empty()) break;
      Callback next = std::move(queue.front());
      queue.pop_front();
      running = true;
      runningTag = next.tag;
      lock.unlock();
      next.call();
      // Dropping the captures can destroy the last reference to a link, whose destructor calls
      // Close and so WaitForTag, which locks this mutex. Under the lock that would deadlock.
      // running is still true here, so waiters also wait for the captures to be gone.
      next.call = nullptr;  // what it holds goes here, outside the lock
      lock.lock();
      running = false;
      runningTag = nullptr;
      changed.notify_all();
    }
    // Thread ids can be reused, so a stale one could make Gate or WaitForTag mistake a later
    // thread for the service thread.
    threadId = {};
  }
};

constexpr unsigned kServiceThreadStopLimitMs = 5000;
// A test waiting for callbacks gives up after this much real time.
constexpr std::chrono::seconds kCallbackWaitLimit{10};

unsigned long ServiceThread(void* parameter) {
  // Takes over the heap-allocated reference made by SetAsynchronous, which keeps the dispatcher
  // alive until Run has returned.
  const std::unique_ptr<std::shared_ptr<Dispatcher>> dispatcher(
      static_cast<std::shared_ptr<Dispatcher>*>(parameter));
  (*dispatcher)->Run();
  return 0;
}

// ---- Simulated links ----

// Both sides of one simulated link. Bytes and the end that arrive before the
// controller attaches a listener (or while it is handed what came before)
// wait here, so the listener sees them in order.
struct LinkPair {
  explicit LinkPair(std::shared_ptr<Dispatcher> d) : dispatcher(std::move(d)) {}

  std::shared_ptr<Dispatcher> dispatcher;
  // Guards the link's state below. It is released before a listener is called, since the listener
  // may use Send or Close, which lock it again.
  std::mutex mutex;
  BluetoothAddress peer = 0;
  // False once either side ended the link. closedByController is narrower: only it silences
  // callbacks, so bytes and an end the device sent before are still delivered after End.
  bool open = true;
  bool closedByController = false;
  // True from Attach until Flush has emptied waiting. Meanwhile new bytes from the device join
  // waiting although a listener is set; posting them directly could break their order.
  bool flushing = false;
  std::shared_ptr<IBluetoothLinkListener> listener;
  std::vector<std::uint8_t> waiting;
  bool endWaiting = false;
  std::uint32_t endError = 0;
  // Bytes the controller sent and the device has not yet taken; their count is what window limits,
  // with a window of 0 meaning no limit.
  std::vector<std::uint8_t> sent;
  std::size_t window = 0;
  bool sendHeldBack = false;

  // Calls the listener unless the controller closed the link meanwhile.
  void Deliver(const std::shared_ptr<IBluetoothLinkListener>& to,
               const std::function<void(IBluetoothLinkListener&)>& call) {
    {
      // The check is made when the callback runs, not when it was posted, so a Close in between
      // suppresses it. A Close that comes after the check finds this callback running on the
      // service thread and waits for it.
      const std::scoped_lock hold(mutex);
      if (closedByController) return;
    }
    dispatcher->Gate();
    call(*to);
  }

  // Hands what waited to the listener, in order, then the end if one came.
  void Flush(const std::shared_ptr<IBluetoothLinkListener>& to) {
    std::unique_lock hold(mutex);
    // The lock is dropped for each delivery and the device may add bytes during it, so the loop
    // repeats until waiting is empty. It also looks for a Close each time, which OnReceived itself
    // may have made.
    for (;;) {
      if (closedByController) return;
      std::vector<std::uint8_t> bytes;
      bytes.swap(waiting);
      if (bytes.empty()) break;
      hold.unlock();
      dispatcher->Gate();
      to->OnReceived(bytes.data(), bytes.size());
      hold.lock();
    }
    // Cleared under the same lock that found waiting empty. Were the lock released in between,
    // bytes could be added to waiting with nobody left to deliver them.
    flushing = false;
    const bool ended = std::exchange(endWaiting, false);
    if (ended) listener.reset();
    hold.unlock();
    if (!ended) return;
    dispatcher->Gate();
    // endError can be read without the lock: End stored it after setting open to false, and any
    // later End returns before touching it.
    to->OnLinkEnded(endError);
  }
};

// The controller's handle to a link. Destroying it closes the link, while the LinkPair lives on
// for device sides and queued callbacks that still refer to it.
class ControllerSide : public IBluetoothLink {
 public:
  explicit ControllerSide(std::shared_ptr<LinkPair> pair) : pair_(std::move(pair)) {}
  ~ControllerSide() override { Close(); }

  void Attach(const std::shared_ptr<IBluetoothLinkListener>& listener) override {
    {
      const std::scoped_lock hold(pair_->mutex);
      // A null listener, a second listener or a link already closed is ignored without an error.
      if (listener == nullptr || pair_->listener != nullptr || pair_->closedByController) return;
      pair_->listener = listener;
      // Set together with the listener under one lock, so no Send from the device can see the
      // listener and overtake the bytes that waited.
      pair_->flushing = true;
    }
    // In synchronous mode Flush runs inside Post, and the listener may release this object there;
    // the local reference keeps the pair and its dispatcher alive until Post returns.
    const std::shared_ptr<LinkPair> pair = pair_;
    pair_->dispatcher->Post(pair.get(), [pair, listener] { pair->Flush(listener); });
  }

  std::uint32_t Send(const std::uint8_t* data, std::size_t size, std::size_t& accepted) override {
    const std::scoped_lock hold(pair_->mutex);
    accepted = 0;
    if (!pair_->open) return kBluetoothUnreachable;
    std::size_t room = size;
    // With a window of 100 and 70 bytes untaken, a Send of 50 accepts 30. If the window was
    // lowered below what is already untaken, room is 0 instead of an unsigned wraparound.
    if (pair_->window != 0)
      room = pair_->window > pair_->sent.size() ? pair_->window - pair_->sent.size() : 0;
    accepted = std::min(size, room);
    if (accepted != 0) pair_->sent.insert(pair_->sent.end(), data, data + accepted);
    // Remembered so that TakeSent knows a sender is waiting to hear OnSendReady.
    if (accepted < size) pair_->sendHeldBack = true;
    return kErrorSuccess;
  }

  void Close() override {
    {
      const std::scoped_lock hold(pair_->mutex);
      // Only the first call does the work; later ones, the destructor's included, return at once.
      if (pair_->closedByController) return;
      pair_->open = false;
      pair_->closedByController = true;
      pair_->listener.reset();
      pair_->waiting.clear();
      pair_->endWaiting = false;
    }
    // Comes after the flag is set, so no further callback can start, and after the lock is
    // released, because the callback being waited for may need that lock to finish.
    pair_->dispatcher->WaitForTag(pair_.get());
  }

  BluetoothAddress GetPeer() const override { return pair_->peer; }

 private:
  std::shared_ptr<LinkPair> pair_;
};

// The device's handle to a link. It holds no state of its own, so several can serve the same pair,
// and dropping one does not end the link.
class DeviceSide : public SimulatedLinkEnd {
 public:
  explicit DeviceSide(std::shared_ptr<LinkPair> pair) : pair_(std::move(pair)) {}

  std::vector<std::uint8_t> TakeSent() override {
    std::unique_lock hold(pair_->mutex);
    std::vector<std::uint8_t> bytes;
    bytes.swap(pair_->sent);
    std::shared_ptr<IBluetoothLinkListener> listener;
    if (pair_->sendHeldBack && pair_->open && pair_->listener != nullptr) {
      // Cleared before posting, so each held-back state is announced once. With no listener
      // attached it stays set for a later TakeSent.
      pair_->sendHeldBack = false;
      listener = pair_->listener;
    }
    hold.unlock();
    if (listener != nullptr) Post(listener, [](IBluetoothLinkListener& l) { l.OnSendReady(); });
    return bytes;
  }

  void SetWindow(std::size_t bytes) override {
    const std::scoped_lock hold(pair_->mutex);
    // Applies from the controller's next Send; bytes already untaken count against it.
    pair_->window = bytes;
  }

  bool Send(const std::vector<std::uint8_t>& bytes) override {
    std::unique_lock hold(pair_->mutex);
    if (!pair_->open) return false;
    if (pair_->listener == nullptr || pair_->flushing) {
      pair_->waiting.insert(pair_->waiting.end(), bytes.begin(), bytes.end());
      return true;
    }
    // Copied under the lock, because Close or End may clear the pair's listener as soon as it is
    // released.
    const std::shared_ptr<IBluetoothLinkListener> listener = pair_->listener;
    hold.unlock();
    // An empty send posts nothing, yet still returns true to say the link is open.
    if (!bytes.empty())
      Post(listener, [bytes](IBluetoothLinkListener& l) { l.OnReceived(bytes.data(), bytes.size()); });
    return true;
  }

  void End(std::uint32_t error) override {
    std::unique_lock hold(pair_->mutex);
    // Only the first end counts, and an end after the controller's Close is dropped.
    if (!pair_->open) return;
    pair_->open = false;
    if (pair_->listener == nullptr || pair_->flushing) {
      pair_->endWaiting = true;
      pair_->endError = error;
      return;
    }
    // Moved out of the pair, as nothing more is due after the end. The end is posted behind bytes
    // already queued, so the listener sees those first.
    const std::shared_ptr<IBluetoothLinkListener> listener = std::move(pair_->listener);
    hold.unlock();
    Post(listener, [error](IBluetoothLinkListener& l) { l.OnLinkEnded(error); });
  }

  bool IsOpen() const override {
    const std::scoped_lock hold(pair_->mutex);
    return pair_->open;
  }

 private:
  void Post(const std::shared_ptr<IBluetoothLinkListener>& listener,
            std::function<void(IBluetoothLinkListener&)> call) {
    // The callback holds the pair, so the tag, which is the pair's address, cannot be reused by
    // another link while the callback is queued. Close waits on this same tag.
    const std::shared_ptr<LinkPair> pair = pair_;
    pair_->dispatcher->Post(pair.get(),
                            [pair, listener, call = std::move(call)] { pair->Deliver(listener, call); });
  }

  std::shared_ptr<LinkPair> pair_;
};

struct SimDevice {
  BluetoothDevice device;
  // Empty when the device asks for no PIN.
  std::wstring pin;
  bool paired = false;
};

struct Failure {
  std::uint32_t error = 0;
  // Calls still to fail; CallFunction counts it down and ignores the entry at 0.
  int times = 0;
};

bool AddressParameter(const BluetoothValues& values, BluetoothAddress& address) {
  std::wstring text;
  // A missing address reads as empty text with a result of true; it is the parse, which needs 17
  // characters, that refuses it.
  return BluetoothTextParameter(values, L"Address", text) && ParseBluetoothAddressText(text.c_str(), address);
}

}  // namespace

// ---- Simulated server ----

namespace {

struct SimState {
  std::shared_ptr<Dispatcher> dispatcher = std::make_shared<Dispatcher>();
  // Guards everything here except the dispatcher, which has its own mutex and is never replaced.
  // Release it before posting: a synchronous post calls the listener at once, and a call back into
  // the service would lock it again.
  mutable std::mutex mutex;
  std::vector<SimDevice> devices;
  bool powered = true;
  std::uint32_t vendorId = 0;
  std::vector<BluetoothFunction> functions = StandardBluetoothFunctions();
  std::map<std::wstring, Failure> failures;
  bool holdSearches = false;
  std::shared_ptr<IBluetoothSearchListener> search;
  int searchesStarted = 0;
  bool filterByLastTimeSeen = false;
  // The latest link opened by Connect for each address. The entry keeps the pair after the
  // controller drops its link, so what was sent can still be read.
  std::map<BluetoothAddress, std::shared_ptr<LinkPair>> deviceLinks;
  std::vector<std::wstring> calls;
  std::uint32_t connectDelayMs = 0;

  // The listening server's state, guarded by mutex.
  std::shared_ptr<IBluetoothServerListener> serverListener;
  // Identifies the listening server by address only; it is never dereferenced. A server's
  // destructor shuts it down, which clears this if it is still the one listening.
  const void* listeningServer = nullptr;
  std::map<BluetoothAddress, std::wstring> serverPins;

  SimDevice* Find(BluetoothAddress address) {
    const auto it = std::find_if(devices.begin(), devices.end(),
                                 [address](const SimDevice& d) { return d.device.address == address; });
    // Points into devices, so it is valid only while the lock is held and no device is added or
    // removed.
    return it != devices.end() ? &*it : nullptr;
  }

  std::vector<BluetoothDevice> InRange() const {
    std::vector<BluetoothDevice> found;
    for (const SimDevice& d : devices) found.push_back(d.device);
    return found;
  }

  // Ends the listening server (lock held); the listener to tell, if any.
  std::shared_ptr<IBluetoothServerListener> EndServer() {
    listeningServer = nullptr;
    serverPins.clear();
    // Moving from the member leaves it empty, so an ended server's listener is handed out once and
    // told of one end.
    return std::move(serverListener);
  }

  // Lock not held.
  void TellServerEnded(const std::shared_ptr<IBluetoothServerListener>& listener, std::uint32_t error) {
    // Captures the dispatcher and listener rather than this object, so the queued callback does
    // not depend on the state still existing.
    dispatcher->Post(listener.get(), [d = dispatcher, listener, error] {
      d->Gate();
      listener->OnServerEnded(error);
    });
  }

  void TellSearchEnded(const std::shared_ptr<IBluetoothSearchListener>& listener, std::uint32_t error) {
    dispatcher->Post(listener.get(), [d = dispatcher, listener, error] {
      d->Gate();
      listener->OnSearchEnded(error);
    });
  }
};

// Shares the state with the service, so a server object may outlive the service that created it.
class SimServer : public IBluetoothServer {
 public:
  explicit SimServer(std::shared_ptr<SimState> impl) : impl_(std::move(impl)) {}
  ~SimServer() override { Shutdown(); }

  std::uint32_t Start(const std::shared_ptr<IBluetoothServerListener>& listener) override {
    std::unique_lock hold(impl_->mutex);
    if (!impl_->powered) return kBluetoothRadioOff;
    // Starting a server that already listens succeeds and keeps its first listener; the one passed
    // now is not used.
    if (impl_->listeningServer == this) return kErrorSuccess;
    // One server listens at a time: the latest takes over.
    std::shared_ptr<IBluetoothServerListener> previous = impl_->EndServer();
    impl_->listeningServer = this;
    impl_->serverListener = listener;
    hold.unlock();
    // The displaced server's listener hears success, the same as for a normal shutdown.
    if (previous != nullptr) impl_->TellServerEnded(previous, kErrorSuccess);
    return kErrorSuccess;
  }

  void Shutdown() override {
    std::unique_lock hold(impl_->mutex);
    // A server that never started, or that another has replaced, must not end the current one.
    if (impl_->listeningServer != this) return;
    const std::shared_ptr<IBluetoothServerListener> listener = impl_->EndServer();
    hold.unlock();
    if (listener != nullptr) impl_->TellServerEnded(listener, kErrorSuccess);
  }

  std::uint32_t RegisterAuthentication(BluetoothAddress address, const std::wstring& pin) override {
    const std::scoped_lock hold(impl_->mutex);
    // Refused unless this server is listening, because PINs belong to the listening period and
    // EndServer clears them. A second PIN for an address replaces the first.
    if (impl_->listeningServer != this) return kErrorInvalidHandle;
    impl_->serverPins[address] = pin;
    return kErrorSuccess;
  }

 private:
  std::shared_ptr<SimState> impl_;
};

}  // namespace

// Deriving from SimState lets SimServer work with the state by a name it can reach, as Impl itself
// is private to the service.
struct SimulatedBluetoothService::Impl : SimState {};

// ---- SimulatedBluetoothService ----

SimulatedBluetoothService::SimulatedBluetoothService() : impl_(std::make_shared<Impl>()) {}

// Lets the service thread run what is queued and stop before the state is released.
SimulatedBluetoothService::~SimulatedBluetoothService() { SetAsynchronous(false); }

bool SimulatedBluetoothService::IsPowered() {
  const std::scoped_lock hold(impl_->mutex);
  return impl_->powered;
}

std::vector<BluetoothFunction> SimulatedBluetoothService::GetFunctions() {
  const std::scoped_lock hold(impl_->mutex);
  return impl_->functions;
}

std::uint32_t SimulatedBluetoothService::CallFunction(const std::wstring& name,
                                                      const BluetoothValues& parameters,
                                                      BluetoothValues& result) {
  const std::scoped_lock hold(impl_->mutex);
  // Recorded before any check, so Calls also lists unknown and failing calls.
  impl_->calls.push_back(name);
  result.clear();
  if (std::none_of(impl_->functions.begin(), impl_->functions.end(),
                   [&name](const BluetoothFunction& f) { return f.name == name; }))
    return kErrorInvalidFunction;
  const auto failure = impl_->failures.find(name);
  // A planned failure comes before the parameters are examined and changes nothing else. With
  // times = 2 the next two calls fail and the third runs normally.
  if (failure != impl_->failures.end() && failure->second.times > 0) {
    --failure->second.times;
    return failure->second.error;
  }

  if (name == kReadManufacturer) {
    result.push_back({L"VendorID", _variant_t(static_cast<unsigned long>(impl_->vendorId))});
    return kErrorSuccess;
  }
  if (name == kFilterByLastTimeSeen) {
    const BluetoothValue* enable = FindBluetoothValue(parameters, L"Enable");
    if (enable == nullptr) return kErrorInvalidParameter;
    try {
      // A value that does not convert to a number throws, and the setting then keeps its previous
      // state.
      impl_->filterByLastTimeSeen = static_cast<int>(enable->value) != 0;
    } catch (const _com_error&) {
      return kErrorInvalidParameter;
    }
    return kErrorSuccess;
  }

  BluetoothAddress address = 0;
  // The functions handled above take no address; every one from here on needs it.
  if (!AddressParameter(parameters, address)) return kErrorInvalidParameter;
  SimDevice* device = impl_->Find(address);
  if (name == kIsPaired) {
    // A device that is not known counts as not paired rather than as an error.
    result.push_back({L"", _variant_t(device != nullptr && device->paired)});
    return kErrorSuccess;
  }
  if (name == kRevokePairing) {
    // Revoking succeeds even for an unknown or unpaired device.
    if (device != nullptr) device->paired = false;
    return kErrorSuccess;
  }
  // PairRequest
  std::wstring pin;
  if (!BluetoothTextParameter(parameters, L"PIN", pin)) return kErrorInvalidParameter;
  if (!impl_->powered) return kBluetoothRadioOff;
  if (device == nullptr) return kBluetoothUnreachable;
  // A device with PIN "1234" refuses an empty or different PIN; one without a PIN accepts any.
  if (!device->pin.empty() && pin != device->pin) return kBluetoothNotAuthenticated;
  device->paired = true;
  return kErrorSuccess;
}

std::uint32_t SimulatedBluetoothService::StartSearch(
    const std::shared_ptr<IBluetoothSearchListener>& listener) {
  if (listener == nullptr) return kErrorInvalidParameter;
  std::unique_lock hold(impl_->mutex);
  if (!impl_->powered) return kBluetoothRadioOff;
  // Swapped in under the lock, so whichever call removes a listener is the only one to report its
  // end.
  std::shared_ptr<IBluetoothSearchListener> previous = std::exchange(impl_->search, listener);
  ++impl_->searchesStarted;
  const bool held = impl_->holdSearches;
  hold.unlock();
  // Restarting with the same listener gives no cancelled end for the earlier run, since listener
  // and search are one identity.
  if (previous != nullptr && previous != listener) impl_->TellSearchEnded(previous, kBluetoothCancelled);
  // FinishSearch locks the state itself, so the lock must be free by now.
  if (!held) FinishSearch();
  return kErrorSuccess;
}

void SimulatedBluetoothService::StopSearch(const std::shared_ptr<IBluetoothSearchListener>& listener) {
  std::unique_lock hold(impl_->mutex);
  // A listener whose search was already replaced or finished cannot stop a newer one.
  if (listener == nullptr || impl_->search != listener) return;
  impl_->search.reset();
  hold.unlock();
  impl_->TellSearchEnded(listener, kBluetoothCancelled);
}

std::uint32_t SimulatedBluetoothService::Connect(BluetoothAddress address, std::uint32_t channel,
                                                 const std::wstring& pin,
                                                 std::shared_ptr<IBluetoothLink>& link) {
  if (channel != kBluetoothAnyChannel &&
      (channel < kBluetoothFirstChannel || channel > kBluetoothLastChannel))
    return kErrorInvalidParameter;
  std::uint32_t delayMs = 0;
  {
    const std::scoped_lock hold(impl_->mutex);
    delayMs = impl_->connectDelayMs;
  }
  // Sleeps without the lock so other calls can proceed. Power, device and PIN are checked
  // afterwards, so changes made during the delay decide the result.
  if (delayMs != 0) Clock().sleepMs(delayMs);
  const std::scoped_lock hold(impl_->mutex);
  if (!impl_->powered) return kBluetoothRadioOff;
  SimDevice* device = impl_->Find(address);
  if (device == nullptr) return kBluetoothUnreachable;
  if (!device->pin.empty() && !device->paired) {
    if (pin != device->pin) return kBluetoothNotAuthenticated;
    // A link made with the right PIN also pairs the device, so the next Connect succeeds with an
    // empty PIN.
    device->paired = true;
  }
  auto pair = std::make_shared<LinkPair>(impl_->dispatcher);
  pair->peer = address;
  // Replaces the entry of an earlier link to the address without closing that link.
  impl_->deviceLinks[address] = pair;
  link = std::make_shared<ControllerSide>(pair);
  return kErrorSuccess;
}

std::uint32_t SimulatedBluetoothService::CreateServer(const BluetoothServiceRecord& /*record*/,
                                                      std::shared_ptr<IBluetoothServer>& server) {
  // The server does not listen until its Start is called.
  server = std::make_shared<SimServer>(impl_);
  return kErrorSuccess;
}

void SimulatedBluetoothService::AddDevice(const BluetoothDevice& device, const std::wstring& pin) {
  const std::scoped_lock hold(impl_->mutex);
  SimDevice* known = impl_->Find(device.address);
  if (known != nullptr) {
    // Replaces the description and PIN but keeps the paired flag of a known device.
    known->device = device;
    known->pin = pin;
  } else {
    impl_->devices.push_back({device, pin, false});
  }
}

void SimulatedBluetoothService::RemoveDevice(BluetoothAddress address) {
  const std::scoped_lock hold(impl_->mutex);
  // Links already open to the device are left as they are.
  std::erase_if(impl_->devices, [address](const SimDevice& d) { return d.device.address == address; });
}

void SimulatedBluetoothService::SetPowered(bool on) {
  const std::scoped_lock hold(impl_->mutex);
  impl_->powered = on;
}

void SimulatedBluetoothService::SetVendorId(std::uint32_t vendorId) {
  const std::scoped_lock hold(impl_->mutex);
  impl_->vendorId = vendorId;
}

void SimulatedBluetoothService::RemoveFunction(const std::wstring& name) {
  const std::scoped_lock hold(impl_->mutex);
  std::erase_if(impl_->functions, [&name](const BluetoothFunction& f) { return f.name == name; });
}

void SimulatedBluetoothService::FailFunction(const std::wstring& name, std::uint32_t error, int times) {
  const std::scoped_lock hold(impl_->mutex);
  // Replaces any earlier plan for the same function, including calls it had left.
  impl_->failures[name] = {error, times};
}

void SimulatedBluetoothService::SetPaired(BluetoothAddress address, bool paired) {
  const std::scoped_lock hold(impl_->mutex);
  if (SimDevice* device = impl_->Find(address)) device->paired = paired;
}

void SimulatedBluetoothService::HoldSearches(bool hold) {
  const std::scoped_lock lock(impl_->mutex);
  // Lifting the hold affects later searches; one already held still needs FinishSearch or
  // FailSearch.
  impl_->holdSearches = hold;
}

void SimulatedBluetoothService::FinishSearch() {
  std::unique_lock hold(impl_->mutex);
  // Taken out of the state first, so a second FinishSearch or a StopSearch finds no search and the
  // listener gets one end.
  const std::shared_ptr<IBluetoothSearchListener> listener = std::move(impl_->search);
  if (listener == nullptr) return;
  std::vector<BluetoothDevice> found = impl_->InRange();
  hold.unlock();
  // All devices and the end travel in one callback, so no other queued callback falls between
  // them. The list is a copy made under the lock, so later device changes do not affect it.
  impl_->dispatcher->Post(listener.get(), [d = impl_->dispatcher, listener, found = std::move(found)] {
    d->Gate();
    for (const BluetoothDevice& device : found) listener->OnDeviceFound(device);
    listener->OnSearchEnded(kErrorSuccess);
  });
}

void SimulatedBluetoothService::FailSearch(std::uint32_t error) {
  std::unique_lock hold(impl_->mutex);
  const std::shared_ptr<IBluetoothSearchListener> listener = std::move(impl_->search);
  hold.unlock();
  if (listener != nullptr) impl_->TellSearchEnded(listener, error);
}

std::shared_ptr<SimulatedLinkEnd> SimulatedBluetoothService::ConnectIncoming(BluetoothAddress address) {
  std::unique_lock hold(impl_->mutex);
  const std::shared_ptr<IBluetoothServerListener> listener = impl_->serverListener;
  if (impl_->listeningServer == nullptr || listener == nullptr) return nullptr;
  auto pair = std::make_shared<LinkPair>(impl_->dispatcher);
  pair->peer = address;
  hold.unlock();
  std::shared_ptr<IBluetoothLink> link = std::make_shared<ControllerSide>(pair);
  // The callback becomes the link's only owner. If the listener keeps no reference in OnIncoming,
  // the link closes when the callback is discarded.
  impl_->dispatcher->Post(listener.get(), [d = impl_->dispatcher, listener, link = std::move(link)] {
    d->Gate();
    listener->OnIncoming(link);
  });
  // May return before OnIncoming has run; what the device sends until Attach waits in the pair.
  return std::make_shared<DeviceSide>(pair);
}

void SimulatedBluetoothService::FailServer(std::uint32_t error) {
  std::unique_lock hold(impl_->mutex);
  const std::shared_ptr<IBluetoothServerListener> listener = impl_->EndServer();
  hold.unlock();
  if (listener != nullptr) impl_->TellServerEnded(listener, error);
}

void SimulatedBluetoothService::SetConnectDelay(std::uint32_t ms) {
  const std::scoped_lock hold(impl_->mutex);
  impl_->connectDelayMs = ms;
}

void SimulatedBluetoothService::SetAsynchronous(bool on) {
  Dispatcher& dispatcher = *impl_->dispatcher;
  std::unique_lock lock(dispatcher.mutex);
  if (on) {
    // Already asynchronous: a second thread would break the order of callbacks.
    if (dispatcher.thread != 0) return;
    dispatcher.stopping = false;
    // The thread gets its own reference through a plain pointer and frees it itself; it is deleted
    // here only when no thread was created to do so.
    auto* share = new std::shared_ptr<Dispatcher>(impl_->dispatcher);
    dispatcher.thread = vrnutils::CreateNamedThread(__FILE__, __LINE__, "BtSimService", ServiceThread, share);
    if (dispatcher.thread == 0) delete share;  // traced; the callbacks stay synchronous
    return;
  }
  // From here on new posts run on the caller's thread, while the service thread works off its
  // queue.
  const vrnutils::ThreadHandle thread = std::exchange(dispatcher.thread, 0);
  if (thread == 0) return;
  // The thread runs what it holds, then ends.
  dispatcher.stopping = true;
  // A callback waiting at the gate would otherwise keep the thread from ending.
  dispatcher.hold = false;
  dispatcher.changed.notify_all();
  // Run needs this mutex to finish, so waiting for the thread with it locked would block both.
  lock.unlock();
  vrnutils::StopThread(thread, kServiceThreadStopLimitMs,
                       L"SimulatedBluetoothService: service thread left running");
}

void SimulatedBluetoothService::WaitForCallbacks() {
  Dispatcher& dispatcher = *impl_->dispatcher;
  std::unique_lock lock(dispatcher.mutex);
  // The queue is already empty while the last callback runs, so running must be checked as well.
  // On timeout it returns without reporting it.
  dispatcher.changed.wait_for(lock, kCallbackWaitLimit,
                              [&] { return dispatcher.queue.empty() && !dispatcher.running; });
}

void SimulatedBluetoothService::HoldCallbacks(bool hold) {
  Dispatcher& dispatcher = *impl_->dispatcher;
  const std::scoped_lock lock(dispatcher.mutex);
  dispatcher.hold = hold;
  dispatcher.changed.notify_all();
}

bool SimulatedBluetoothService::IsCallbackHeld() const {
  Dispatcher& dispatcher = *impl_->dispatcher;
  const std::scoped_lock lock(dispatcher.mutex);
  return dispatcher.held;
}

int SimulatedBluetoothService::ClosesWaiting() const {
  Dispatcher& dispatcher = *impl_->dispatcher;
  const std::scoped_lock lock(dispatcher.mutex);
  return dispatcher.closesWaiting;
}

bool SimulatedBluetoothService::IsPaired(BluetoothAddress address) const {
  const std::scoped_lock hold(impl_->mutex);
  const SimDevice* device = impl_->Find(address);
  return device != nullptr && device->paired;
}

bool SimulatedBluetoothService::IsSearching() const {
  const std::scoped_lock hold(impl_->mutex);
  return impl_->search != nullptr;
}

int SimulatedBluetoothService::SearchesStarted() const {
  const std::scoped_lock hold(impl_->mutex);
  return impl_->searchesStarted;
}

bool SimulatedBluetoothService::FilterByLastTimeSeen() const {
  const std::scoped_lock hold(impl_->mutex);
  return impl_->filterByLastTimeSeen;
}

bool SimulatedBluetoothService::IsServerListening() const {
  const std::scoped_lock hold(impl_->mutex);
  return impl_->listeningServer != nullptr;
}

std::shared_ptr<SimulatedLinkEnd> SimulatedBluetoothService::DeviceEnd(BluetoothAddress address) const {
  const std::scoped_lock hold(impl_->mutex);
  const auto it = impl_->deviceLinks.find(address);
  // Each call makes a new handle to the same pair, so every handle sees the same bytes and state.
  return it != impl_->deviceLinks.end() ? std::make_shared<DeviceSide>(it->second) : nullptr;
}

bool SimulatedBluetoothService::ServerPin(BluetoothAddress address, std::wstring& pin) const {
  const std::scoped_lock hold(impl_->mutex);
  const auto it = impl_->serverPins.find(address);
  if (it == impl_->serverPins.end()) return false;
  pin = it->second;
  return true;
}

std::vector<std::wstring> SimulatedBluetoothService::Calls() const {
  const std::scoped_lock hold(impl_->mutex);
  return impl_->calls;
}

// The simulator starts from this list, and CallFunction treats whatever its named branches leave
// over as PairRequest. A function added here needs its own branch there.
std::vector<BluetoothFunction> StandardBluetoothFunctions() {
  return {
      {kReadManufacturer, 0, {}},
      {kPairRequest, 0, {{L"Address", VT_BSTR}, {L"PIN", VT_BSTR}}},
      {kRevokePairing, 0, {{L"Address", VT_BSTR}}},
      {kIsPaired, 0, {{L"Address", VT_BSTR}}},
      {kFilterByLastTimeSeen, 0, {{L"Enable", VT_INT}}},
  };
}

// Matches the exact name, case included, and returns the first of duplicates. The pointer goes
// into values and is valid until that vector changes.
const BluetoothValue* FindBluetoothValue(const BluetoothValues& values, const wchar_t* name) {
  const auto it =
      std::find_if(values.begin(), values.end(), [name](const BluetoothValue& v) { return v.name == name; });
  return it != values.end() ? &*it : nullptr;
}

bool BluetoothTextParameter(const BluetoothValues& values, const wchar_t* name, std::wstring& text) {
  const BluetoothValue* value = FindBluetoothValue(values, name);
  text.clear();
  if (value == nullptr || value->value.vt == VT_EMPTY) return true;
  if (value->value.vt != VT_BSTR) return false;
  // Taking the length from the BSTR keeps text with embedded null characters whole. A null BSTR
  // reads as empty text.
  if (value->value.bstrVal != nullptr) text.assign(value->value.bstrVal, SysStringLen(value->value.bstrVal));
  return true;
}

}  // namespace platform
