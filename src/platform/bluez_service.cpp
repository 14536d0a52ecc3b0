/*
 * Drives a Bluetooth adapter through the BlueZ daemon over D-Bus: searches, pairing, serial links
 * out and serial servers in. Callers block in Call until the D-Bus event loop thread brings the
 * reply; that same thread takes in signals, the daemon's pairing questions and the sockets of new
 * connections. Search and server listeners are called from a separate notice thread, and a link
 * reads its socket on a thread of its own once a listener is attached. MakeBluezService asks for
 * the daemon's owner and objects before the loop runs, then Start registers our objects and starts
 * the loop.
 */
#include "platform/bluez_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/app_settings.h"
#include "platform/clock.h"
#include "platform/text_codec.h"
#include "platform/threads.h"
#include "platform/trace.h"
#include "platform/win_error.h"

namespace platform {

using bluetooth_functions::kFilterByLastTimeSeen;
using bluetooth_functions::kIsPaired;
using bluetooth_functions::kPairRequest;
using bluetooth_functions::kReadManufacturer;
using bluetooth_functions::kRevokePairing;

using vrnutils::CloseThreadHandle;
using vrnutils::CreateNamedThread;
using vrnutils::StopThread;
using vrnutils::ThreadHandle;
using vrnutils::TraceA;

namespace {

constexpr const char* kBluezName = "org.bluez";
constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
constexpr const char* kDeviceInterface = "org.bluez.Device1";
constexpr const char* kAgentManagerInterface = "org.bluez.AgentManager1";
constexpr const char* kAgentInterface = "org.bluez.Agent1";
constexpr const char* kProfileManagerInterface = "org.bluez.ProfileManager1";
constexpr const char* kProfileInterface = "org.bluez.Profile1";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kObjectManagerInterface = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kRejected = "org.bluez.Error.Rejected";
constexpr const char* kSerialPortUuid = "00001101-0000-1000-8000-00805f9b34fb";
constexpr const char* kAgentPath = "/org/sondrel/bluetooth/agent";
constexpr const char* kProfilePath = "/org/sondrel/bluetooth/profile";

// Call hands these limits to sdbus-c++ in microseconds and uses them for its own wait in
// nanoseconds. Pairing gets twice the time of the other calls.
constexpr std::int64_t kCallLimitMs = 30000;
constexpr std::int64_t kPairLimitMs = 60000;
// Stands in when the inquiry setting is zero or negative.
constexpr std::int32_t kDefaultInquirySeconds = 15;
constexpr unsigned kThreadStopLimitMs = 5000;
constexpr std::size_t kReadChunk = 4096;

using Properties = std::map<std::string, sdbus::Variant>;
using InterfaceProperties = std::map<std::string, Properties>;
using ManagedObjects = std::map<sdbus::ObjectPath, InterfaceProperties>;

struct ErrorRow {
  const char* name;
  std::uint32_t code;
};

// BluezErrorCode looks for an exact name here. AlreadyExists counts as success, so asking for
// something that is already there passes. InProgress becomes kErrorInternalError, which
// StartSearch turns back into success. The generic org.bluez.Error.Failed has no row, since its
// meaning depends on the message.
constexpr ErrorRow kErrorRows[] = {
    {"org.bluez.Error.NotReady", kBluetoothRadioOff},
    {"org.bluez.Error.NotAvailable", kBluetoothRadioOff},
    {"org.freedesktop.DBus.Error.ServiceUnknown", kBluetoothRadioOff},
    {"org.bluez.Error.AuthenticationFailed", kBluetoothNotAuthenticated},
    {"org.bluez.Error.AuthenticationRejected", kBluetoothNotAuthenticated},
    {"org.bluez.Error.AuthenticationTimeout", kBluetoothNotAuthenticated},
    {"org.bluez.Error.AuthenticationCanceled", kBluetoothCancelled},
    {"org.bluez.Error.Canceled", kBluetoothCancelled},
    {"org.bluez.Error.ConnectionAttemptFailed", static_cast<std::uint32_t>(kWsaEhostdown)},
    {"org.bluez.Error.InProgress", kErrorInternalError},
    {"org.bluez.Error.AlreadyExists", kErrorSuccess},
    {"org.bluez.Error.DoesNotExist", kBluetoothUnreachable},
    {"org.bluez.Error.NotConnected", kBluetoothUnreachable},
    {"org.freedesktop.DBus.Error.UnknownObject", kBluetoothUnreachable},
    {"org.freedesktop.DBus.Error.UnknownMethod", kErrorInvalidFunction},
    {"org.freedesktop.DBus.Error.NoReply", kErrorTimeout},
    {"org.freedesktop.DBus.Error.Timeout", kErrorTimeout},
    {"org.bluez.Error.NotSupported", kErrorNotSupported},
    {"org.bluez.Error.InvalidArguments", kErrorInvalidParameter},
};

// bluetoothd says "Host is down" or names a page time-out in the message of
// its generic failure when the device does not answer.
bool SaysHostDown(const std::string& message) {
  // Matched as case-sensitive parts of the message, so "Host is down (112)" is found too.
  constexpr const char* kHostDownTexts[] = {"Host is down", "page-timeout", "Page Timeout"};
  return std::any_of(std::begin(kHostDownTexts), std::end(kHostDownTexts),
                     [&message](const char* text) { return message.find(text) != std::string::npos; });
}

std::string Narrow(const std::wstring& text) { return WideToUtf8(text); }

// The daemon's object path for a device: adapter "/org/bluez/hci0" and address 00:0A:3A:12:34:56
// give "/org/bluez/hci0/dev_00_0A_3A_12_34_56". The device need not exist; a call on such a path
// then comes back as an error.
std::string DevicePathOf(const std::string& adapter, BluetoothAddress address) {
  std::string text = Narrow(BluetoothAddressText(address));
  std::replace(text.begin(), text.end(), ':', '_');
  return adapter + "/dev_" + text;
}

// The address in a device object's path (".../dev_00_0A_3A_12_34_56").
bool AddressOfPath(const std::string& path, BluetoothAddress& address) {
  // The last "/dev_" counts and its five characters are skipped. A path without it, such as the
  // adapter's own, gives false.
  const std::size_t at = path.rfind("/dev_");
  if (at == std::string::npos) return false;
  std::wstring text = Utf8ToWide(path.substr(at + 5));
  std::replace(text.begin(), text.end(), L'_', L':');
  return ParseBluetoothAddressText(text.c_str(), address);
}

// Leaves value as it was when the property is missing or has another D-Bus type. Callers rely on
// this: a change signal carries only some properties, and their defaults must survive the rest.
template <typename T>
bool ReadProperty(const Properties& properties, const char* name, T& value) {
  const auto it = properties.find(name);
  // The type is checked first because get throws on a mismatch.
  if (it == properties.end() || !it->second.containsValueOfType<T>()) return false;
  value = it->second.get<T>();
  return true;
}

// Writes the bytes in array order with dashes before bytes 4, 6, 8 and 10, which gives groups of
// 8-4-4-4-12 digits. The digits must be lower case, as NewConnection compares UUIDs as plain text,
// also with kSerialPortUuid.
std::string UuidText(const std::array<std::uint8_t, 16>& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[id[i] >> 4];
    text += kHex[id[i] & 0xF];
  }
  return text;
}

// The vendor of a modalias such as "usb:v1D6Bp0246d0537": the four
// hexadecimal digits after "v".
bool VendorOfModalias(const std::string& modalias, std::uint32_t& vendor) {
  const std::size_t colon = modalias.find(':');
  // The last digit sits at colon + 5, so the text must be longer than that. In "usb:v1D6B" the
  // colon is at 3, the digits are at 5 to 8 and the size is 9, which just passes.
  if (colon == std::string::npos || colon + 5 >= modalias.size() + 0 || modalias[colon + 1] != 'v')
    return false;
  // Each digit shifts the value by four bits: 1D6B runs through 1, 29 and 470 to 7531. The result
  // goes to vendor only at the end, so a bad digit leaves it untouched.
  std::uint32_t value = 0;
  for (std::size_t i = colon + 2; i < colon + 6; ++i) {
    if (i >= modalias.size()) return false;
    const char c = modalias[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  vendor = value;
  return true;
}

// ---- The outcome of one D-Bus call, waited for off the reply thread ----

struct CallOutcome {
  // The reply handler in Call holds a share of the outcome, so a reply that arrives after the
  // waiter has given up still has a place to go.
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  // Set by CancelConnect to end a wait, or before the call to send it without waiting. Call looks
  // at it before done.
  bool cancelled = false;
  // Empty means the call succeeded, and only then is reply filled.
  std::string errorName;
  std::string errorMessage;
  std::optional<sdbus::MethodReply> reply;
};

// ---- Links ----

struct LinkCore {
  int fd = -1;
  // An eventfd that the reader polls next to the socket. Its poll has no time limit, so this is
  // what makes it notice stop or wantWrite.
  int wake = -1;
  BluetoothAddress peer = 0;
  std::mutex mutex;
  std::shared_ptr<IBluetoothLinkListener> listener;
  // Set when our side closes the link: the listener hears nothing more, not even an end. ended is
  // the other case, a link that stopped by itself, which the listener is told of once.
  bool closed = false;
  bool ended = false;
  // Set by Send when the socket takes no more, so that the reader also polls for room to write.
  bool wantWrite = false;
  std::atomic<bool> stop{false};
  // Lets ~BluezLink see that it runs on the reader thread, where it cannot wait for that thread to
  // end.
  std::atomic<std::thread::id> readerId{};

  // Runs when the last holder, the link or its reader thread, lets go, so nobody can still be
  // using either descriptor.
  ~LinkCore() {
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
  }

  // The eventfd adds up what is written, so several wakes may merge into one. That is enough, as
  // the reader looks at stop and wantWrite afresh in each round.
  void Wake() const {
    const std::uint64_t one = 1;
    if (wake >= 0) (void)!::write(wake, &one, sizeof one);
  }

  // The listener, unless the link was closed or has ended.
  std::shared_ptr<IBluetoothLinkListener> Current() {
    const std::scoped_lock hold(mutex);
    return closed || ended ? nullptr : listener;
  }

  // The first call wins and later ones do nothing, so OnLinkEnded comes at most once. The listener
  // is moved out and called without the mutex, so it may call Close or Send from there.
  // kErrorSuccess stands for a peer that closed in good order.
  void End(std::uint32_t error) {
    std::shared_ptr<IBluetoothLinkListener> to;
    {
      const std::scoped_lock hold(mutex);
      if (closed || ended) return;
      ended = true;
      to = std::move(listener);
    }
    if (to != nullptr) to->OnLinkEnded(error);
  }

  void Read() {
    // Stored before the first listener call, because a listener may drop the link from inside one
    // and the destructor then compares this id.
    readerId.store(std::this_thread::get_id());
    std::vector<std::uint8_t> buffer(kReadChunk);
    while (!stop.load()) {
      bool writeWanted = false;
      {
        // Read anew before each poll. A Send that sets the flag just after this also writes to
        // wake, which stays readable, so the poll returns at once and the next round sees the
        // flag.
        const std::scoped_lock hold(mutex);
        writeWanted = wantWrite;
      }
      pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (writeWanted ? POLLOUT : 0)), 0}, {wake, POLLIN, 0}};
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        End(Win32ErrorFromErrno(errno));
        return;
      }
      // Reading sets the eventfd back to zero; without that each poll would return immediately.
      // Socket data that is ready as well is left for the next round, after stop has been checked.
      if ((fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        (void)!::read(wake, &count, sizeof count);
        continue;
      }
      if ((fds[0].revents & POLLOUT) != 0) {
        std::shared_ptr<IBluetoothLinkListener> to;
        {
          const std::scoped_lock hold(mutex);
          // Cleared before OnSendReady, so a Send made from there that fills the socket again can
          // set it anew. Left set, it would make poll return over and over while the socket has
          // room.
          wantWrite = false;
          if (!closed && !ended) to = listener;
        }
        if (to != nullptr) to->OnSendReady();
      }
      // poll reports POLLHUP and POLLERR without being asked. They go on to the read below, which
      // yields the remaining data, the end of the stream or the error.
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got > 0) {
        // Current gives null once the link is closed, so bytes that still arrive are read and
        // dropped.
        if (const std::shared_ptr<IBluetoothLinkListener> to = Current())
          to->OnReceived(buffer.data(), static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // A read of 0 bytes is the peer's orderly end. After our own Close this line is reached too,
      // but End then does nothing.
      End(got == 0 ? kErrorSuccess : Win32ErrorFromErrno(errno));
      return;
    }
  }
};

unsigned long LinkReader(void* parameter) {
  // Takes over the heap-allocated share made by Attach and frees it when the thread ends. If the
  // link is gone by then, this closes the socket.
  const std::unique_ptr<std::shared_ptr<LinkCore>> core(static_cast<std::shared_ptr<LinkCore>*>(parameter));
  (*core)->Read();
  return 0;
}

// A serial link over the socket bluetoothd handed us. Its reader thread
// holds the socket with it, so the socket is closed only once both are done.
class BluezLink : public IBluetoothLink {
 public:
  // Takes ownership of fd. Nothing is read until Attach starts the reader.
  BluezLink(int fd, BluetoothAddress peer) : core_(std::make_shared<LinkCore>()) {
    core_->fd = fd;
    core_->peer = peer;
    // Non-blocking, so neither the write in Wake nor the reader's drain can hang.
    core_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }

  ~BluezLink() override {
    Close();
    if (reader_ == 0) return;
    // The last handle can be dropped inside a listener call on the reader thread, which would then
    // wait for itself. Close has set stop, and the thread holds its own share of the core, so it
    // can finish alone.
    if (std::this_thread::get_id() == core_->readerId.load()) {
      TraceA("BluezLink: dropped on its reader thread, which ends on its own");
      CloseThreadHandle(reader_);
      return;
    }
    StopThread(reader_, kThreadStopLimitMs, L"BluezLink: reader thread left running");
  }

  void Attach(const std::shared_ptr<IBluetoothLinkListener>& listener) override {
    {
      const std::scoped_lock hold(core_->mutex);
      // Only the first Attach counts: a null listener, a second one or a closed link is ignored.
      if (listener == nullptr || core_->listener != nullptr || core_->closed || reader_ != 0) return;
      // Set before the thread starts, otherwise the first bytes would find no listener and be
      // lost.
      core_->listener = listener;
    }
    // The thread owns this share once it has been created; only a failed creation leaves it to be
    // deleted here.
    auto* share = new std::shared_ptr<LinkCore>(core_);
    reader_ = CreateNamedThread(__FILE__, __LINE__, "BtLinkReader", LinkReader, share);
    if (reader_ == 0) {
      delete share;
      // Attach returns nothing, so the listener learns of the failure through OnLinkEnded.
      core_->End(kErrorNotEnoughMemory);
    }
  }

  // Success with accepted below size means that the socket is full. If it takes 4000 of 10000
  // bytes, accepted is 4000 and the caller sends the other 6000 after OnSendReady, which comes
  // from the reader thread and so needs an attached listener.
  std::uint32_t Send(const std::uint8_t* data, std::size_t size, std::size_t& accepted) override {
    accepted = 0;
    {
      const std::scoped_lock hold(core_->mutex);
      if (core_->closed || core_->ended) return kBluetoothUnreachable;
    }
    while (accepted < size) {
      // MSG_NOSIGNAL turns a write to a vanished peer into EPIPE instead of a SIGPIPE that would
      // kill the process. MSG_DONTWAIT gives EAGAIN on a full socket, whatever mode the descriptor
      // is in.
      const ssize_t put = ::send(core_->fd, data + accepted, size - accepted, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put > 0) {
        accepted += static_cast<std::size_t>(put);
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        {
          const std::scoped_lock hold(core_->mutex);
          // The flag goes up before the wake; the other way round the reader could wake, find it
          // unset and sleep on.
          core_->wantWrite = true;
        }
        core_->Wake();
        return kErrorSuccess;
      }
      const std::uint32_t error = put < 0 ? Win32ErrorFromErrno(errno) : kBluetoothUnreachable;
      // A failure reports nothing as accepted, even when earlier rounds of the loop had sent a
      // part.
      accepted = 0;
      return error;
    }
    return kErrorSuccess;
  }

  // Never waits for a listener call under way: the reader sees the stop and
  // ends on its own; nothing reaches the listener from a new call.
  void Close() override {
    {
      const std::scoped_lock hold(core_->mutex);
      // Makes a second Close harmless, which matters because the destructor calls it as well.
      if (core_->closed) return;
      core_->closed = true;
      core_->listener.reset();
    }
    // Set before the shutdown and the wake, so whichever of them rouses the reader, it finds stop
    // set. The descriptor is only shut down here; closing it now could let its number be reused
    // while the reader still polls it.
    core_->stop.store(true);
    ::shutdown(core_->fd, SHUT_RDWR);
    core_->Wake();
  }

  BluetoothAddress GetPeer() const override { return core_->peer; }

 private:
  std::shared_ptr<LinkCore> core_;
  ThreadHandle reader_ = 0;
};

// ---- Notices ----

// The thread that calls the search and server listeners, in order, and ends
// a search at its deadline. It holds this queue, not the service, so a
// listener may drop the service's last handle from a notice.
struct NoticeQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> calls;
  bool stopping = false;
  // One deadline at a time; kNoDeadlineNs means there is none.
  std::int64_t deadlineNs = kNoDeadlineNs;
  std::function<void()> onDeadline;
  std::atomic<std::thread::id> threadId{};

  // Calls run in the order they were posted. Once stopping is set they are dropped, and with them
  // the listeners and links they hold.
  void Post(std::function<void()> call) {
    const std::scoped_lock hold(mutex);
    if (stopping) return;
    calls.push_back(std::move(call));
    changed.notify_all();
  }

  // Replaces any earlier deadline, whose call then never runs. The notice thread wakes because
  // deadlineNs no longer equals the value it went to sleep with.
  void SetDeadline(std::int64_t atNs, std::function<void()> call) {
    const std::scoped_lock hold(mutex);
    deadlineNs = atNs;
    onDeadline = std::move(call);
    changed.notify_all();
  }

  void Run() {
    threadId.store(std::this_thread::get_id());
    std::unique_lock lock(mutex);
    for (;;) {
      // The copy is what lets the wait below detect a deadline set in the meantime.
      const std::int64_t deadline = deadlineNs;
      Clock().waitUntil(changed, lock, deadline, [&] {
        return stopping || !calls.empty() || deadlineNs != deadline || Clock().nowNs() >= deadlineNs;
      });
      // Leaves before taking another call, so nothing more is run after Shutdown.
      if (stopping) return;
      std::function<void()> call;
      // Queued calls go before a deadline that has passed. The deadline is not lost, as it stays
      // in the past and is taken up once the queue is empty.
      if (!calls.empty()) {
        call = std::move(calls.front());
        calls.pop_front();
      } else if (Clock().nowNs() >= deadlineNs) {
        // Cleared so that it fires once.
        deadlineNs = kNoDeadlineNs;
        call = std::move(onDeadline);
      }
      // A wake for a changed deadline brings nothing to run; go round and wait for the new time.
      if (!call) continue;
      // The call runs without the mutex, as it may post notices, set a deadline or shut the
      // service down, all of which lock it.
      lock.unlock();
      call();
      // Dropped before the lock is taken again: what the call holds may include the last handle of
      // the service, whose Shutdown locks this same mutex.
      call = nullptr;
      lock.lock();
    }
  }
};

unsigned long NoticeThread(void* parameter) {
  // Takes over the share made by BluezService::Start, so the queue lives as long as the thread,
  // even after the service is gone.
  const std::unique_ptr<std::shared_ptr<NoticeQueue>> queue(
      static_cast<std::shared_ptr<NoticeQueue>*>(parameter));
  (*queue)->Run();
  return 0;
}

// ---- The service ----

class BluezService;

// One search from start to end. Its pointer is its identity: notices and deadlines compare it with
// search_ to tell whether their search is still the current one.
struct SearchRun {
  std::shared_ptr<IBluetoothSearchListener> listener;
  std::int64_t deadlineNs = kNoDeadlineNs;
  std::map<BluetoothAddress, BluetoothDevice> reported;
};

struct KnownDevice {
  BluetoothDevice device;
  // False until the daemon has given a readable address; until then the device is not reported.
  bool hasAddress = false;
  bool paired = false;
};

// A connect waiting for the socket of its device.
struct PendingConnect {
  BluetoothAddress address = 0;
  // -1 until NewConnection stores the socket here. From then on it belongs to this record, until
  // Connect's finish takes it out.
  int fd = -1;
  bool cancelled = false;
};

// Shared by the server handle and the service, and changed under the service's mutex_ once the
// server is in use. A null listener means not started or already shut down.
struct ServerState {
  std::string uuid;
  std::shared_ptr<IBluetoothServerListener> listener;
  std::map<BluetoothAddress, std::wstring> pins;
};

// Holds the service weakly, so a server does not keep it alive. Once the service is gone, Start
// and RegisterAuthentication return kErrorInvalidHandle and Shutdown does nothing.
class BluezServer : public IBluetoothServer {
 public:
  BluezServer(std::weak_ptr<BluezService> service, std::string uuid, std::string name)
      : service_(std::move(service)), state_(std::make_shared<ServerState>()), name_(std::move(name)) {
    state_->uuid = std::move(uuid);
  }
  ~BluezServer() override { Shutdown(); }
  std::uint32_t Start(const std::shared_ptr<IBluetoothServerListener>& listener) override;
  void Shutdown() override;
  std::uint32_t RegisterAuthentication(BluetoothAddress address, const std::wstring& pin) override;

 private:
  std::weak_ptr<BluezService> service_;
  std::shared_ptr<ServerState> state_;
  std::string name_;
};

// Lock order: discoveryMutex_ before mutex_, and an outcome's mutex before mutex_. mutex_ must not
// be held across Call, because the event loop thread takes it to check senders and note devices,
// and that same thread has to deliver the reply.
class BluezService : public IBluetoothService, public std::enable_shared_from_this<BluezService> {
 public:
  BluezService(std::unique_ptr<sdbus::IConnection> connection, std::string adapter)
      : connection_(std::move(connection)), adapter_(std::move(adapter)) {}
  ~BluezService() override { Shutdown(); }

  // Registers our objects and signal matches, then runs the event loop.
  bool Start(const ManagedObjects& objects, const std::string& owner);

  bool IsPowered() override;
  std::vector<BluetoothFunction> GetFunctions() override;
  std::uint32_t CallFunction(const std::wstring& name, const BluetoothValues& parameters,
                             BluetoothValues& result) override;
  std::uint32_t StartSearch(const std::shared_ptr<IBluetoothSearchListener>& listener) override;
  void StopSearch(const std::shared_ptr<IBluetoothSearchListener>& listener) override;
  std::uint32_t Connect(BluetoothAddress address, std::uint32_t channel, const std::wstring& pin,
                        std::shared_ptr<IBluetoothLink>& link) override;
  std::uint32_t CreateServer(const BluetoothServiceRecord& record,
                             std::shared_ptr<IBluetoothServer>& server) override;
  void CancelConnect(BluetoothAddress address) override;

  // ---- For the servers ----
  std::uint32_t Start(const std::shared_ptr<ServerState>& server,
                      const std::shared_ptr<IBluetoothServerListener>& listener, const std::string& name);
  std::uint32_t Register(const std::shared_ptr<ServerState>& server, BluetoothAddress address,
                         const std::wstring& pin);
  void Unlisten(const std::shared_ptr<ServerState>& server);

 private:
  void Shutdown();
  sdbus::IProxy& Proxy(const std::string& path);
  // Sends the call and waits (on the layer's clock, never on the reply
  // thread) for its reply, the limit, or a cancel of the outcome.
  std::uint32_t Call(const std::string& path, const char* interface, const char* method,
                     const std::function<void(sdbus::MethodCall&)>& arguments, std::int64_t limitMs,
                     const std::shared_ptr<CallOutcome>& outcome = nullptr);
  std::uint32_t GetProperty(const std::string& path, const char* interface, const char* name,
                            sdbus::Variant& value);
  std::uint32_t Pair(BluetoothAddress address, const std::wstring& pin);
  std::uint32_t EnsureProfile(const std::string& uuid, const std::string& name);
  bool IsDevicePaired(BluetoothAddress address);

  // Claims the agent for one device; false while another is paired or
  // connected.
  bool ClaimTarget(BluetoothAddress address, const std::wstring& pin);
  void ReleaseTarget();
  // The PIN our agent gives the device; false: the request is refused.
  bool PinFor(const std::string& devicePath, std::wstring& pin);
  void CheckSender() const;

  // ---- On the D-Bus thread ----
  void OnInterfacesAdded(sdbus::Message& message);
  void OnPropertiesChanged(sdbus::Message& message);
  void OnOwnerChanged(sdbus::Message& message);
  void NoteDevice(const std::string& path, const Properties& properties);
  void NewConnection(const std::string& uuid, const sdbus::ObjectPath& device, sdbus::UnixFd fd);

  // ---- Notices ----
  void Post(std::function<void()> call) { notices_->Post(std::move(call)); }
  // Ends the search when it is still the current one (any when run is
  // empty), stopping discovery when asked.
  void EndSearch(const std::shared_ptr<SearchRun>& run, std::uint32_t error, bool stopDiscovery);
  void ReportDevice(const BluetoothDevice& device);

  // Declared first and so destroyed last: the proxies, objects and matches below all work on this
  // connection.
  std::unique_ptr<sdbus::IConnection> connection_;
  std::string adapter_;
  // True from the start of the event loop to its end. Without the loop no reply arrives, so
  // Shutdown sends nothing when this is false.
  bool loopRunning_ = false;

  std::mutex proxyMutex_;
  std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies_;
  std::unique_ptr<sdbus::IObject> agent_;
  std::map<std::string, std::unique_ptr<sdbus::IObject>> profiles_;  // by UUID, under mutex_
  // Each slot keeps its signal subscription alive; clearing the vector ends them.
  std::vector<sdbus::Slot> matches_;

  std::shared_ptr<NoticeQueue> notices_ = std::make_shared<NoticeQueue>();
  ThreadHandle noticeThread_ = 0;
  mutable std::mutex mutex_;
  // The daemon's unique name on the bus, in the form ":1.42", as messages carry it in their sender
  // field. Empty while no daemon is there.
  std::string owner_;
  std::map<std::string, KnownDevice> devices_;
  std::shared_ptr<SearchRun> search_;
  bool targetActive_ = false;
  BluetoothAddress target_ = 0;
  std::wstring targetPin_;
  std::shared_ptr<PendingConnect> pending_;
  std::shared_ptr<CallOutcome> connectCall_;
  std::vector<std::shared_ptr<ServerState>> servers_;
  bool filterByLastTimeSeen_ = false;

  // Starts and stops of discovery go out one at a time, so the stop of an
  // ended search never reaches the daemon after the start of the next.
  std::mutex discoveryMutex_;
};

}  // namespace

// An exact name in the table decides first. The generic failure is split by its message: with
// "Host is down" it gives kWsaEhostdown, with another text kBluetoothUnreachable. Names known to
// neither give kErrorGenFailure.
std::uint32_t BluezErrorCode(const std::string& name, const std::string& message) {
  for (const ErrorRow& row : kErrorRows)
    if (name == row.name) return row.code;
  if (name == "org.bluez.Error.Failed")
    return SaysHostDown(message) ? static_cast<std::uint32_t>(kWsaEhostdown) : kBluetoothUnreachable;
  return kErrorGenFailure;
}

namespace {

// ---- Set-up and shut-down ----

bool BluezService::Start(const ManagedObjects& objects, const std::string& owner) {
  // No lock is needed yet, as neither the event loop nor the notice thread is running.
  owner_ = owner;
  // Devices the daemon already knows are noted now, mainly for their pairing state, which
  // NewConnection consults. No search is running, so none is reported.
  for (const auto& [path, interfaces] : objects) {
    const auto device = interfaces.find(kDeviceInterface);
    if (device != interfaces.end()) NoteDevice(path, device->second);
  }
  try {
    agent_ = sdbus::createObject(*connection_, kAgentPath);
    // Nothing to undo for Release or Cancel: the pairing or connect under way learns its outcome
    // from the reply to its own call.
    agent_->registerMethod("Release").onInterface(kAgentInterface).implementedAs([] {});
    agent_->registerMethod("Cancel").onInterface(kAgentInterface).implementedAs([] {});
    // The agent's questions share one pattern: check that the daemon is asking, then let PinFor
    // say whether the device is one we deal with. The thrown error goes back to the daemon as a
    // refusal.
    agent_->registerMethod("RequestPinCode")
        .onInterface(kAgentInterface)
        .implementedAs([this](const sdbus::ObjectPath& device) -> std::string {
          CheckSender();
          std::wstring pin;
          // PinFor may succeed with an empty PIN. That will do for a confirmation, but here there
          // would be no text to send.
          if (!PinFor(device, pin) || pin.empty())
            throw sdbus::Error(kRejected, "not the device being paired");
          return Narrow(pin);
        });
    agent_->registerMethod("DisplayPinCode")
        .onInterface(kAgentInterface)
        .implementedAs([this](const sdbus::ObjectPath& device, const std::string& /*pin*/) {
          CheckSender();
          std::wstring pin;
          if (!PinFor(device, pin)) throw sdbus::Error(kRejected, "not the device being paired");
        });
    agent_->registerMethod("RequestPasskey")
        .onInterface(kAgentInterface)
        .implementedAs([this](const sdbus::ObjectPath& device) -> std::uint32_t {
          CheckSender();
          std::wstring pin;
          // A passkey is a number from 0 to 999999, so only one to six digits will do. Checking
          // them first also keeps std::stoul from throwing on letters. Leading zeros fall away:
          // "001234" is sent as 1234.
          if (!PinFor(device, pin) || pin.empty() || pin.size() > 6 ||
              !std::all_of(pin.begin(), pin.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
            throw sdbus::Error(kRejected, "no passkey for this device");
          return static_cast<std::uint32_t>(std::stoul(Narrow(pin)));
        });
    agent_->registerMethod("DisplayPasskey")
        .onInterface(kAgentInterface)
        .implementedAs(
            [this](const sdbus::ObjectPath& device, std::uint32_t /*passkey*/, std::uint16_t /*entered*/) {
              CheckSender();
              std::wstring pin;
              if (!PinFor(device, pin)) throw sdbus::Error(kRejected, "not the device being paired");
            });
    // Returning normally is the yes to the daemon, and the error is the no. The same holds for the
    // two authorization questions below.
    agent_->registerMethod("RequestConfirmation")
        .onInterface(kAgentInterface)
        .implementedAs([this](const sdbus::ObjectPath& device, std::uint32_t /*passkey*/) {
          CheckSender();
          std::wstring pin;
          if (!PinFor(device, pin)) throw sdbus::Error(kRejected, "not the device being paired");
        });
    agent_->registerMethod("RequestAuthorization")
        .onInterface(kAgentInterface)
        .implementedAs([this](const sdbus::ObjectPath& device) {
          CheckSender();
          std::wstring pin;
          if (!PinFor(device, pin)) throw sdbus::Error(kRejected, "not the device being paired");
        });
    agent_->registerMethod("AuthorizeService")
        .onInterface(kAgentInterface)
        .implementedAs([this](const sdbus::ObjectPath& device, const std::string& /*uuid*/) {
          CheckSender();
          std::wstring pin;
          if (!PinFor(device, pin)) throw sdbus::Error(kRejected, "not the device being paired");
        });
    // Puts the object on the bus, so the methods have to be registered before this.
    agent_->finishRegistration();

    matches_.push_back(
        connection_->addMatch("type='signal',sender='org.bluez',interface='org.freedesktop.DBus."
                              "ObjectManager',member='InterfacesAdded'",
                              [this](sdbus::Message& message) { OnInterfacesAdded(message); }));
    matches_.push_back(
        connection_->addMatch("type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',"
                              "member='PropertiesChanged'",
                              [this](sdbus::Message& message) { OnPropertiesChanged(message); }));
    // The arg0 condition has the bus send only changes of this one name, not those of every
    // program that comes and goes.
    matches_.push_back(
        connection_->addMatch("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                              "member='NameOwnerChanged',"
                              "arg0='org.bluez'",
                              [this](sdbus::Message& message) { OnOwnerChanged(message); }));
  } catch (const sdbus::Error& error) {
    TraceA("Bluetooth: our agent could not be set up: %s", error.what());
    return false;
  }

  // The notice thread is created before the event loop, so signals have someone to serve their
  // notices from the start. If it cannot be created, Start fails with loopRunning_ still false and
  // Shutdown sends no call.
  auto* share = new std::shared_ptr<NoticeQueue>(notices_);
  noticeThread_ = CreateNamedThread(__FILE__, __LINE__, "BtBluezNotices", NoticeThread, share);
  if (noticeThread_ == 0) {
    delete share;
    return false;
  }
  // Must come before the first Call, whose reply arrives through this loop; otherwise the call
  // would wait out its whole limit.
  connection_->enterEventLoopAsync();
  loopRunning_ = true;

  // A refusal is only logged and Start still succeeds, since searches do not need the agent.
  // KeyboardDisplay tells the daemon that this agent can both enter and show a passkey.
  const std::uint32_t agentError = Call(
      "/org/bluez", kAgentManagerInterface, "RegisterAgent",
      [](sdbus::MethodCall& call) {
        call << sdbus::ObjectPath(kAgentPath) << std::string("KeyboardDisplay");
      },
      kCallLimitMs);
  if (agentError != kErrorSuccess) {
    TraceA("Bluetooth: the daemon refused our agent (%u)", agentError);
  } else {
    const std::uint32_t defaultError = Call(
        "/org/bluez", kAgentManagerInterface, "RequestDefaultAgent",
        [](sdbus::MethodCall& call) { call << sdbus::ObjectPath(kAgentPath); }, kCallLimitMs);
    if (defaultError != kErrorSuccess)
      TraceA("Bluetooth: our agent is not the default one (%u)", defaultError);
  }
  return true;
}

// The order matters: first the notice thread, then the agent's farewell while the loop can still
// bring its reply, then the loop, and last the objects, which no handler can be using by then.
void BluezService::Shutdown() {
  {
    const std::scoped_lock hold(notices_->mutex);
    notices_->stopping = true;
    // Waiting notices and the deadline call may hold a bare pointer to this service, so they are
    // dropped here and not left to run after it is gone.
    notices_->calls.clear();
    notices_->onDeadline = nullptr;
    notices_->changed.notify_all();
  }
  if (noticeThread_ != 0) {
    // The last handle was dropped inside a notice, so waiting would mean waiting for ourselves.
    // The thread sees stopping when that notice returns, and it holds the queue on its own.
    if (std::this_thread::get_id() == notices_->threadId.load()) {
      TraceA("BluezService: dropped from a notice; its notice thread ends on its own");
      CloseThreadHandle(noticeThread_);
    } else {
      StopThread(noticeThread_, kThreadStopLimitMs, L"BluezService: notice thread left running");
    }
    noticeThread_ = 0;
  }
  // The short limit keeps a silent daemon from holding up the shutdown for more than two seconds.
  if (loopRunning_) {
    (void)Call(
        "/org/bluez", kAgentManagerInterface, "UnregisterAgent",
        [](sdbus::MethodCall& call) { call << sdbus::ObjectPath(kAgentPath); }, 2000);
    connection_->leaveEventLoop();
    loopRunning_ = false;
  }
  matches_.clear();
  profiles_.clear();
  agent_.reset();
  proxies_.clear();
}

// ---- D-Bus calls ----

sdbus::IProxy& BluezService::Proxy(const std::string& path) {
  const std::scoped_lock hold(proxyMutex_);
  // Made at the first use of a path and kept. The returned reference stays valid without the lock,
  // because a std::map does not move its entries and they are removed only in Shutdown.
  std::unique_ptr<sdbus::IProxy>& proxy = proxies_[path];
  if (proxy == nullptr) proxy = sdbus::createProxy(*connection_, kBluezName, path);
  return *proxy;
}

std::uint32_t BluezService::Call(const std::string& path, const char* interface, const char* method,
                                 const std::function<void(sdbus::MethodCall&)>& arguments,
                                 std::int64_t limitMs, const std::shared_ptr<CallOutcome>& given) {
  // A caller passes its own outcome to read the reply afterwards or to let another thread cancel
  // the wait.
  const std::shared_ptr<CallOutcome> outcome = given != nullptr ? given : std::make_shared<CallOutcome>();
  try {
    sdbus::IProxy& proxy = Proxy(path);
    sdbus::MethodCall call = proxy.createMethodCall(interface, method);
    if (arguments) arguments(call);
    // Sends without waiting; the handler runs later on the event loop thread. It captures the
    // outcome alone, not this service or the caller's locals, since it may run after Call has
    // returned. The limit is converted to microseconds: 30000 ms become 30000000.
    proxy.callMethod(
        call,
        [outcome](sdbus::MethodReply& reply, const sdbus::Error* error) {
          const std::scoped_lock hold(outcome->mutex);
          if (error != nullptr) {
            outcome->errorName = error->getName();
            outcome->errorMessage = error->getMessage();
          } else {
            outcome->reply = std::move(reply);
          }
          outcome->done = true;
          outcome->changed.notify_all();
        },
        static_cast<std::uint64_t>(limitMs) * 1000);
  } catch (const sdbus::Error& error) {
    TraceA("Bluetooth: %s.%s not sent: %s", interface, method, error.what());
    return BluezErrorCode(error.getName(), error.getMessage());
  }
  std::unique_lock lock(outcome->mutex);
  // Our own limit runs beside the library's. Whichever is first, the caller sees kErrorTimeout, as
  // the table maps the bus's time-out names to it as well.
  const std::int64_t deadline = Clock().nowNs() + limitMs * kNsPerMs;
  Clock().waitUntil(outcome->changed, lock, deadline, [&] { return outcome->done || outcome->cancelled; });
  // Checked before done, so a cancel wins over a reply that came at the same moment. An outcome
  // cancelled beforehand returns here right after the call was sent.
  if (outcome->cancelled) return kBluetoothCancelled;
  if (!outcome->done) return kErrorTimeout;
  if (outcome->errorName.empty()) return kErrorSuccess;
  // Not worth a trace, as it is turned into success.
  if (outcome->errorName != "org.bluez.Error.AlreadyExists")
    TraceA("Bluetooth: %s.%s: %s %s", interface, method, outcome->errorName.c_str(),
           outcome->errorMessage.c_str());
  return BluezErrorCode(outcome->errorName, outcome->errorMessage);
}

std::uint32_t BluezService::GetProperty(const std::string& path, const char* interface, const char* name,
                                        sdbus::Variant& value) {
  auto outcome = std::make_shared<CallOutcome>();
  // The name and interface may be captured by reference, because Call fills in the arguments
  // before it returns.
  const std::uint32_t error = Call(
      path, kPropertiesInterface, "Get",
      [&](sdbus::MethodCall& call) { call << std::string(interface) << std::string(name); }, kCallLimitMs,
      outcome);
  if (error != kErrorSuccess) return error;
  // The handler may still be leaving its own locked section. The reply is present here, since Call
  // reported success only for an outcome without an error name.
  const std::scoped_lock hold(outcome->mutex);
  try {
    *outcome->reply >> value;
  } catch (const sdbus::Error&) {
    return kErrorInvalidData;
  }
  return kErrorSuccess;
}

// A daemon that fails to answer counts as a radio that is off, so callers need just this one
// check.
bool BluezService::IsPowered() {
  sdbus::Variant value;
  if (GetProperty(adapter_, kAdapterInterface, "Powered", value) != kErrorSuccess) return false;
  return value.containsValueOfType<bool>() && value.get<bool>();
}

// Asks the daemon instead of devices_, which is only as fresh as the last signal. A device the
// daemon does not know is simply not paired.
bool BluezService::IsDevicePaired(BluetoothAddress address) {
  sdbus::Variant value;
  if (GetProperty(DevicePathOf(adapter_, address), kDeviceInterface, "Paired", value) != kErrorSuccess)
    return false;
  return value.containsValueOfType<bool>() && value.get<bool>();
}

// ---- The agent ----

void BluezService::CheckSender() const {
  // Any program on the bus can call our agent, so the sender must be the daemon's current unique
  // name. The message is available only while a handler runs, so this may be called only from the
  // agent's methods.
  const sdbus::Message* message = agent_ != nullptr ? agent_->getCurrentlyProcessedMessage() : nullptr;
  const std::scoped_lock hold(mutex_);
  if (message == nullptr || owner_.empty() || message->getSender() != owner_)
    throw sdbus::Error(kRejected, "not from the Bluetooth daemon");
}

bool BluezService::ClaimTarget(BluetoothAddress address, const std::wstring& pin) {
  const std::scoped_lock hold(mutex_);
  // There is no queue: a second pairing or connect is turned away, and its caller gets
  // kErrorInternalError.
  if (targetActive_) return false;
  targetActive_ = true;
  target_ = address;
  targetPin_ = pin;
  return true;
}

// Has to follow each successful ClaimTarget; a claim left standing would block later pairings and
// connects, and the agent would go on answering for that device.
void BluezService::ReleaseTarget() {
  const std::scoped_lock hold(mutex_);
  targetActive_ = false;
  target_ = 0;
  targetPin_.clear();
}

// Looks first at the device being paired or connected by us, then at the devices registered with
// listening servers. True with an empty PIN means that the device is expected but has no PIN; the
// caller decides whether that will do.
bool BluezService::PinFor(const std::string& devicePath, std::wstring& pin) {
  BluetoothAddress address = 0;
  if (!AddressOfPath(devicePath, address)) return false;
  const std::scoped_lock hold(mutex_);
  if (targetActive_ && address == target_) {
    pin = targetPin_;
    return true;
  }
  for (const std::shared_ptr<ServerState>& server : servers_) {
    const auto it = server->pins.find(address);
    if (server->listener != nullptr && it != server->pins.end()) {
      pin = it->second;
      return true;
    }
  }
  return false;
}

// ---- Signals ----

void BluezService::NoteDevice(const std::string& path, const Properties& properties) {
  BluetoothDevice found;
  bool report = false;
  {
    const std::scoped_lock hold(mutex_);
    // Creates the record on first sight and otherwise updates it. A property absent from this
    // signal keeps its earlier value.
    KnownDevice& known = devices_[path];
    std::string text;
    if (ReadProperty(properties, "Address", text)) {
      const std::wstring wide = Utf8ToWide(text);
      known.hasAddress = ParseBluetoothAddressText(wide.c_str(), known.device.address);
    }
    // The alias stands in only until the device says its name.
    if (ReadProperty(properties, "Name", text) ||
        (known.device.name.empty() && ReadProperty(properties, "Alias", text)))
      known.device.name = Utf8ToWide(text);
    std::uint32_t cod = 0;
    if (ReadProperty(properties, "Class", cod)) known.device.classOfDevice = cod;
    bool paired = false;
    if (ReadProperty(properties, "Paired", paired)) known.paired = paired;
    // rfind from position 0 tests for a prefix. The slash matters: without it adapter
    // "/org/bluez/hci1" would also claim the devices of "/org/bluez/hci10".
    report = known.hasAddress && path.rfind(adapter_ + "/", 0) == 0;
    found = known.device;
  }
  // Outside the locked block, as ReportDevice takes mutex_ itself.
  if (report) ReportDevice(found);
}

void BluezService::ReportDevice(const BluetoothDevice& device) {
  std::shared_ptr<SearchRun> run;
  {
    const std::scoped_lock hold(mutex_);
    run = search_;
  }
  if (run == nullptr) return;
  // The check for repeats happens on the notice thread, just before the listener is called, so it
  // compares with what the listener has really been told.
  Post([this, run, device] {
    {
      const std::scoped_lock hold(mutex_);
      // The search may have ended while this notice was queued; its listener must not get devices
      // after OnSearchEnded.
      if (search_ != run) return;
      const auto it = run->reported.find(device.address);
      // Only a new name or class is worth a second report: a device first seen without a name is
      // reported again when its name arrives, while a signal that changes neither is dropped.
      if (it != run->reported.end() && it->second.name == device.name &&
          it->second.classOfDevice == device.classOfDevice)
        return;
      run->reported[device.address] = device;
    }
    run->listener->OnDeviceFound(device);
  });
}

void BluezService::OnInterfacesAdded(sdbus::Message& message) {
  try {
    sdbus::ObjectPath path;
    InterfaceProperties interfaces;
    message >> path >> interfaces;
    const auto device = interfaces.find(kDeviceInterface);
    if (device != interfaces.end()) NoteDevice(path, device->second);
  } catch (const sdbus::Error& error) {
    TraceA("Bluetooth: a malformed InterfacesAdded: %s", error.what());
  }
}

void BluezService::OnPropertiesChanged(sdbus::Message& message) {
  try {
    std::string interface;
    Properties changed;
    std::vector<std::string> invalidated;
    message >> interface >> changed >> invalidated;
    const std::string path = message.getPath();
    if (interface == kDeviceInterface) {
      NoteDevice(path, changed);
    } else if (interface == kAdapterInterface && path == adapter_) {
      // Starts as true, so a change that does not mention Powered is not taken for a radio
      // switched off.
      bool powered = true;
      if (ReadProperty(changed, "Powered", powered) && !powered)
        EndSearch(nullptr, kBluetoothRadioOff, false);
    }
  } catch (const sdbus::Error& error) {
    TraceA("Bluetooth: a malformed PropertiesChanged: %s", error.what());
  }
}

void BluezService::OnOwnerChanged(sdbus::Message& message) {
  try {
    std::string name;
    std::string before;
    std::string after;
    message >> name >> before >> after;
    if (name != kBluezName) return;
    {
      const std::scoped_lock hold(mutex_);
      // A restarted daemon comes with another unique name. An empty one makes the sender checks
      // refuse everything until a daemon is back.
      owner_ = after;
    }
    if (after.empty()) {
      TraceA("Bluetooth: the Bluetooth daemon left the bus");
      EndSearch(nullptr, kBluetoothRadioOff, false);
    }
  } catch (const sdbus::Error& error) {
    TraceA("Bluetooth: a malformed NameOwnerChanged: %s", error.what());
  }
}

// ---- Searches ----

void BluezService::EndSearch(const std::shared_ptr<SearchRun>& expected, std::uint32_t error,
                             bool stopDiscovery) {
  // The signal handlers pass false for stopDiscovery and so skip this lock and the call. They run
  // on the event loop thread, and a StartSearch holding the lock may be waiting for a reply that
  // only that thread can deliver.
  std::unique_lock discovery(discoveryMutex_, std::defer_lock);
  if (stopDiscovery) discovery.lock();
  std::shared_ptr<SearchRun> run;
  {
    const std::scoped_lock hold(mutex_);
    if (search_ == nullptr || (expected != nullptr && search_ != expected)) return;
    // Whoever moves the search out of search_ is the one to report its end, so a deadline, a stop
    // and a radio failure that coincide do not report it twice.
    run = std::move(search_);
  }
  if (stopDiscovery) (void)Call(adapter_, kAdapterInterface, "StopDiscovery", nullptr, kCallLimitMs);
  if (discovery.owns_lock()) discovery.unlock();
  Post([run, error] { run->listener->OnSearchEnded(error); });
}

std::uint32_t BluezService::StartSearch(const std::shared_ptr<IBluetoothSearchListener>& listener) {
  if (listener == nullptr) return kErrorInvalidParameter;
  if (!IsPowered()) return kBluetoothRadioOff;
  const std::int32_t setting = qfutils::GetDeviceSettings().bluetoothInquiryTimeout;
  // A setting of 20 gives 20 seconds; 0 or less gives the default of 15.
  const std::int64_t seconds = setting > 0 ? setting : kDefaultInquirySeconds;

  // Held to the end of the function, so that no StopDiscovery slips in between the steps of this
  // start.
  const std::scoped_lock discovery(discoveryMutex_);
  auto run = std::make_shared<SearchRun>();
  run->listener = listener;
  std::shared_ptr<SearchRun> previous;
  {
    const std::scoped_lock hold(mutex_);
    previous = std::exchange(search_, nullptr);
  }
  // A search by another listener is cancelled in favour of this one. The same listener starting
  // again gets no end notice for its earlier search.
  if (previous != nullptr && previous->listener != listener)
    Post([previous] { previous->listener->OnSearchEnded(kBluetoothCancelled); });

  // "bredr" restricts the discovery to classic Bluetooth and leaves out low-energy devices.
  const std::uint32_t filterError = Call(
      adapter_, kAdapterInterface, "SetDiscoveryFilter",
      [](sdbus::MethodCall& call) {
        call << Properties{{"Transport", sdbus::Variant(std::string("bredr"))}};
      },
      kCallLimitMs);
  if (filterError != kErrorSuccess) return filterError;
  run->deadlineNs = Clock().nowNs() + seconds * 1000 * kNsPerMs;
  {
    const std::scoped_lock hold(mutex_);
    // Set before StartDiscovery is sent, because the first devices can be signalled before its
    // reply and would otherwise find no search to report to.
    search_ = run;
  }
  // The call carries its own run, so a deadline left over from a search that has ended finds
  // another one, or none, in search_ and does nothing. It runs on the notice thread, which may
  // wait for the reply to StopDiscovery.
  notices_->SetDeadline(run->deadlineNs, [this, run] { EndSearch(run, kErrorSuccess, true); });
  std::uint32_t error = Call(adapter_, kAdapterInterface, "StartDiscovery", nullptr, kCallLimitMs);
  if (error == kErrorInternalError) error = kErrorSuccess;  // "in progress": ours runs already
  if (error != kErrorSuccess) {
    // The caller learns of this failure from the return value, without an end notice. The
    // comparison is needed because a radio failure may have ended the search meanwhile.
    const std::scoped_lock hold(mutex_);
    if (search_ == run) search_.reset();
    return error;
  }

  // The devices the daemon knows already.
  auto outcome = std::make_shared<CallOutcome>();
  // The daemon sends no InterfacesAdded for devices it already has, so they are fed in here. One
  // that was signalled meanwhile is not reported twice. If the list cannot be had, the search
  // still counts as started.
  if (Call("/", kObjectManagerInterface, "GetManagedObjects", nullptr, kCallLimitMs, outcome) ==
      kErrorSuccess) {
    ManagedObjects objects;
    try {
      const std::scoped_lock hold(outcome->mutex);
      *outcome->reply >> objects;
    } catch (const sdbus::Error& failure) {
      TraceA("Bluetooth: a malformed object list: %s", failure.what());
    }
    for (const auto& [path, interfaces] : objects) {
      const auto device = interfaces.find(kDeviceInterface);
      if (device != interfaces.end()) NoteDevice(path, device->second);
    }
  }
  return kErrorSuccess;
}

void BluezService::StopSearch(const std::shared_ptr<IBluetoothSearchListener>& listener) {
  if (listener == nullptr) return;
  const std::scoped_lock discovery(discoveryMutex_);
  std::shared_ptr<SearchRun> run;
  {
    const std::scoped_lock hold(mutex_);
    // Only the listener of the current search can stop it; a late stop from an earlier one has no
    // effect.
    if (search_ == nullptr || search_->listener != listener) return;
    // Taken out before StopDiscovery, so device notices still in the queue are dropped and the end
    // is the last thing the listener hears.
    run = std::move(search_);
  }
  (void)Call(adapter_, kAdapterInterface, "StopDiscovery", nullptr, kCallLimitMs);
  Post([run] { run->listener->OnSearchEnded(kBluetoothCancelled); });
}

// ---- Named functions ----

std::vector<BluetoothFunction> BluezService::GetFunctions() { return StandardBluetoothFunctions(); }

std::uint32_t BluezService::Pair(BluetoothAddress address, const std::wstring& pin) {
  // Claimed before the call goes out, as the daemon asks our agent for the PIN while Call is still
  // waiting for the reply.
  if (!ClaimTarget(address, pin)) return kErrorInternalError;
  const std::uint32_t error =
      Call(DevicePathOf(adapter_, address), kDeviceInterface, "Pair", nullptr, kPairLimitMs);
  ReleaseTarget();
  return error;
}

std::uint32_t BluezService::CallFunction(const std::wstring& name, const BluetoothValues& parameters,
                                         BluetoothValues& result) {
  result.clear();
  if (name == kReadManufacturer) {
    sdbus::Variant value;
    const std::uint32_t error = GetProperty(adapter_, kAdapterInterface, "Modalias", value);
    if (error != kErrorSuccess) return error;
    std::uint32_t vendor = 0;
    if (!value.containsValueOfType<std::string>() || !VendorOfModalias(value.get<std::string>(), vendor))
      return kErrorInvalidData;
    result.push_back({L"VendorID", _variant_t(static_cast<unsigned long>(vendor))});
    return kErrorSuccess;
  }
  if (name == kFilterByLastTimeSeen) {
    const BluetoothValue* enable = FindBluetoothValue(parameters, L"Enable");
    if (enable == nullptr) return kErrorInvalidParameter;
    try {
      const bool on = static_cast<int>(enable->value) != 0;
      const std::scoped_lock hold(mutex_);
      filterByLastTimeSeen_ = on;
    } catch (const _com_error&) {
      return kErrorInvalidParameter;
    }
    return kErrorSuccess;
  }
  // Unknown names are refused before the address is looked at, so the caller can tell a missing
  // function from a bad parameter.
  if (name != kPairRequest && name != kRevokePairing && name != kIsPaired) return kErrorInvalidFunction;

  std::wstring text;
  BluetoothAddress address = 0;
  if (!BluetoothTextParameter(parameters, L"Address", text) ||
      !ParseBluetoothAddressText(text.c_str(), address))
    return kErrorInvalidParameter;
  // An unknown device gives the value false with success, not an error.
  if (name == kIsPaired) {
    result.push_back({L"", _variant_t(IsDevicePaired(address))});
    return kErrorSuccess;
  }
  if (name == kRevokePairing) {
    const std::uint32_t error = Call(
        adapter_, kAdapterInterface, "RemoveDevice",
        [&](sdbus::MethodCall& call) { call << sdbus::ObjectPath(DevicePathOf(adapter_, address)); },
        kCallLimitMs);
    return error == kBluetoothUnreachable ? kErrorSuccess : error;  // not known: nothing to revoke
  }
  std::wstring pin;
  if (!BluetoothTextParameter(parameters, L"PIN", pin)) return kErrorInvalidParameter;
  if (!IsPowered()) return kBluetoothRadioOff;
  return Pair(address, pin);
}

// ---- Links ----

std::uint32_t BluezService::EnsureProfile(const std::string& uuid, const std::string& name) {
  {
    const std::scoped_lock hold(mutex_);
    // A profile is registered once for each UUID and kept until Shutdown. A later call for the
    // same UUID returns at once, so the first name given stays in force.
    if (profiles_.count(uuid) != 0) return kErrorSuccess;
  }
  // An object path may not contain the dashes of a UUID, so it ends in a number from 0 to 99999
  // derived from it.
  const std::string path =
      std::string(kProfilePath) + "/" + std::to_string(std::hash<std::string>{}(uuid) % 100000);
  std::unique_ptr<sdbus::IObject> profile;
  try {
    profile = sdbus::createObject(*connection_, path);
    profile->registerMethod("Release").onInterface(kProfileInterface).implementedAs([] {});
    profile->registerMethod("RequestDisconnection")
        .onInterface(kProfileInterface)
        .implementedAs([](const sdbus::ObjectPath& /*device*/) {});
    // The handler belongs to the object itself, so a plain pointer stays valid for as long as the
    // handler can run.
    sdbus::IObject* self = profile.get();
    profile->registerMethod("NewConnection")
        .onInterface(kProfileInterface)
        .implementedAs(
            [this, uuid, self](const sdbus::ObjectPath& device, sdbus::UnixFd fd, const Properties&) {
              const sdbus::Message* message = self->getCurrentlyProcessedMessage();
              {
                // The same test as CheckSender, but on the message of this profile object instead
                // of the agent's. The lock has to be released before NewConnection, which takes it
                // again.
                const std::scoped_lock hold(mutex_);
                if (message == nullptr || owner_.empty() || message->getSender() != owner_)
                  throw sdbus::Error(kRejected, "not from the Bluetooth daemon");
              }
              NewConnection(uuid, device, std::move(fd));
            });
    profile->finishRegistration();
  } catch (const sdbus::Error& error) {
    TraceA("Bluetooth: the profile object could not be made: %s", error.what());
    return kErrorGenFailure;
  }
  // The object is on the bus before it is announced, as the daemon may call it as soon as it knows
  // it. If the daemon refuses, the object disappears with the local pointer.
  const std::uint32_t error = Call(
      "/org/bluez", kProfileManagerInterface, "RegisterProfile",
      [&](sdbus::MethodCall& call) {
        call << sdbus::ObjectPath(path) << uuid
             << Properties{{"Name", sdbus::Variant(name)}, {"AutoConnect", sdbus::Variant(false)}};
      },
      kCallLimitMs);
  if (error != kErrorSuccess) return error;
  const std::scoped_lock hold(mutex_);
  profiles_.emplace(uuid, std::move(profile));
  return kErrorSuccess;
}

void BluezService::NewConnection(const std::string& uuid, const sdbus::ObjectPath& device, sdbus::UnixFd fd) {
  BluetoothAddress address = 0;
  // While fd still owns the socket, throwing closes it. That holds for each refusal in this
  // function, as release is called only once a taker is certain.
  if (!AddressOfPath(device, address) || !fd.isValid()) throw sdbus::Error(kRejected, "no device");
  std::shared_ptr<IBluetoothServerListener> server;
  std::shared_ptr<CallOutcome> waiting;
  {
    const std::scoped_lock hold(mutex_);
    // A Connect of ours that waits for this very device goes first, but only on the serial port
    // UUID, only if it was not cancelled, and only for its first socket.
    if (uuid == kSerialPortUuid && pending_ != nullptr && pending_->address == address &&
        !pending_->cancelled && pending_->fd < 0) {
      pending_->fd = fd.release();
      waiting = connectCall_;
    }
  }
  if (waiting != nullptr) {
    // The connect waits on its outcome's lock, which it takes before ours.
    const std::scoped_lock outcome(waiting->mutex);
    // Notified under the outcome's lock, so the wake cannot fall between Connect's check of the
    // socket and its going to sleep. mutex_ has been released by now, which keeps the lock order.
    waiting->changed.notify_all();
    return;
  }
  {
    const std::scoped_lock hold(mutex_);
    // The first listening server with this UUID decides; others with the same UUID are not asked.
    for (const std::shared_ptr<ServerState>& state : servers_) {
      if (state->uuid != uuid || state->listener == nullptr) continue;
      const auto known = devices_.find(device);
      const bool paired = known != devices_.end() && known->second.paired;
      // Either will do: the address was registered with this server, or the daemon's last word on
      // the device was that it is paired.
      if (state->pins.count(address) != 0 || paired) server = state->listener;
      break;
    }
  }
  if (server == nullptr) throw sdbus::Error(kRejected, "no link was asked of this device");
  // From here the descriptor is ours; closing on exec keeps it out of programs that this process
  // starts.
  const int handed = fd.release();
  ::fcntl(handed, F_SETFD, FD_CLOEXEC);
  // Wrapped before it is posted, so if the queue is already stopping, dropping the notice destroys
  // the link and closes its socket.
  std::shared_ptr<IBluetoothLink> link = std::make_shared<BluezLink>(handed, address);
  Post([server, link] { server->OnIncoming(link); });
}

std::uint32_t BluezService::Connect(BluetoothAddress address, std::uint32_t channel, const std::wstring& pin,
                                    std::shared_ptr<IBluetoothLink>& link) {
  // The channel is only checked for its range; the connect below goes by the serial port UUID.
  if (channel != kBluetoothAnyChannel &&
      (channel < kBluetoothFirstChannel || channel > kBluetoothLastChannel))
    return kErrorInvalidParameter;
  if (!IsPowered()) return kBluetoothRadioOff;
  std::uint32_t error = EnsureProfile(kSerialPortUuid, "Serial Port");
  if (error != kErrorSuccess) return error;

  auto pending = std::make_shared<PendingConnect>();
  pending->address = address;
  auto outcome = std::make_shared<CallOutcome>();
  {
    const std::scoped_lock hold(mutex_);
    // One connect at a time for the whole service. It is entered before the pairing, so that
    // CancelConnect can find it during that time too.
    if (pending_ != nullptr) return kErrorInternalError;
    pending_ = pending;
    connectCall_ = outcome;
  }
  // Each return from here on must go through this, or pending_ would stay set and later connects
  // would be refused. It takes the socket and clears pending_ under one lock, so a late
  // NewConnection cannot store a socket that nobody would close.
  auto finish = [&](std::uint32_t result) {
    int fd = -1;
    {
      const std::scoped_lock hold(mutex_);
      fd = std::exchange(pending->fd, -1);
      pending_.reset();
      connectCall_.reset();
    }
    // A link needs both the daemon's success and a socket. A socket with an error is closed, and
    // success without a socket becomes kBluetoothUnreachable.
    if (result == kErrorSuccess && fd >= 0) {
      link = std::make_shared<BluezLink>(fd, address);
      return result;
    }
    if (fd >= 0) ::close(fd);
    return result == kErrorSuccess ? kBluetoothUnreachable : result;
  };

  // Without a PIN no pairing is started here; any questions during the connect then go to the
  // agent with an empty PIN.
  if (!pin.empty() && !IsDevicePaired(address)) {
    error = Pair(address, pin);
    if (error != kErrorSuccess) return finish(error);
  }
  {
    // CancelConnect cannot cut the pairing short, as Pair waits on an outcome of its own. Its mark
    // takes effect here, before the connect is sent.
    const std::scoped_lock hold(mutex_);
    if (pending->cancelled) outcome->cancelled = true;
  }
  // Pair gave its claim back, so the device is claimed again to let the agent answer for it during
  // the connect.
  if (!ClaimTarget(address, pin)) return finish(kErrorInternalError);
  const std::string path = DevicePathOf(adapter_, address);
  error = outcome->cancelled ? kBluetoothCancelled
                             : Call(
                                   path, kDeviceInterface, "ConnectProfile",
                                   [](sdbus::MethodCall& call) { call << std::string(kSerialPortUuid); },
                                   kCallLimitMs, outcome);
  ReleaseTarget();
  if (error == kErrorSuccess) {
    // The socket comes with NewConnection, before the daemon's answer.
    std::unique_lock lock(outcome->mutex);
    // Usually true at the first look; otherwise this waits up to a second for the socket. The
    // check takes mutex_ while the outcome's lock is held, which fixes that order for other code.
    Clock().waitUntil(outcome->changed, lock, Clock().nowNs() + 1000 * kNsPerMs, [&] {
      const std::scoped_lock hold(mutex_);
      return pending->fd >= 0;
    });
  }
  if (error == kBluetoothCancelled) {
    // Sent, not waited for: the cancel ends the connect at once.
    auto unwaited = std::make_shared<CallOutcome>();
    // Marked beforehand, so Call returns as soon as the message is sent.
    unwaited->cancelled = true;
    (void)Call(path, kDeviceInterface, "Disconnect", nullptr, kCallLimitMs, unwaited);
  }
  return finish(error);
}

void BluezService::CancelConnect(BluetoothAddress address) {
  std::shared_ptr<CallOutcome> outcome;
  {
    const std::scoped_lock hold(mutex_);
    if (pending_ == nullptr || pending_->address != address) return;
    // Besides ending the wait, this keeps NewConnection from giving the cancelled connect a
    // socket.
    pending_->cancelled = true;
    outcome = connectCall_;
  }
  if (outcome == nullptr) return;
  // Taken after mutex_ has been released: Connect locks the two in the opposite order, and holding
  // both here could leave each thread waiting for the other.
  const std::scoped_lock hold(outcome->mutex);
  outcome->cancelled = true;
  outcome->changed.notify_all();
}

// ---- Servers ----

std::uint32_t BluezService::CreateServer(const BluetoothServiceRecord& record,
                                         std::shared_ptr<IBluetoothServer>& server) {
  // Nothing reaches the daemon yet; the profile is registered when the server is started.
  server =
      std::make_shared<BluezServer>(weak_from_this(), UuidText(record.serviceId),
                                    record.name.empty() ? std::string("Serial Port") : Narrow(record.name));
  return kErrorSuccess;
}

std::uint32_t BluezService::Start(const std::shared_ptr<ServerState>& server,
                                  const std::shared_ptr<IBluetoothServerListener>& listener,
                                  const std::string& name) {
  if (listener == nullptr) return kErrorInvalidParameter;
  if (!IsPowered()) return kBluetoothRadioOff;
  // Done before the listener is set and without mutex_, as it waits for the daemon. A device that
  // connects in between finds no listener and is refused.
  const std::uint32_t error = EnsureProfile(server->uuid, name);
  if (error != kErrorSuccess) return error;
  const std::scoped_lock hold(mutex_);
  server->listener = listener;
  // Starting again replaces the listener without entering the server twice.
  if (std::find(servers_.begin(), servers_.end(), server) == servers_.end()) servers_.push_back(server);
  return kErrorSuccess;
}

std::uint32_t BluezService::Register(const std::shared_ptr<ServerState>& server, BluetoothAddress address,
                                     const std::wstring& pin) {
  const std::scoped_lock hold(mutex_);
  // The server must be started first. Registering an address again replaces its PIN.
  if (server->listener == nullptr) return kErrorInvalidHandle;
  server->pins[address] = pin;
  return kErrorSuccess;
}

// The profile stays registered with the daemon, but NewConnection finds no server for it any more
// and refuses. A second call finds no listener and posts nothing, so destroying a server after its
// Shutdown gives no second OnServerEnded.
void BluezService::Unlisten(const std::shared_ptr<ServerState>& server) {
  std::shared_ptr<IBluetoothServerListener> listener;
  {
    const std::scoped_lock hold(mutex_);
    std::erase(servers_, server);
    listener = std::move(server->listener);
    server->pins.clear();
  }
  if (listener != nullptr) Post([listener] { listener->OnServerEnded(kErrorSuccess); });
}

std::uint32_t BluezServer::Start(const std::shared_ptr<IBluetoothServerListener>& listener) {
  // The locked pointer keeps the service alive until the call is over.
  const std::shared_ptr<BluezService> service = service_.lock();
  if (service == nullptr) return kErrorInvalidHandle;
  return service->Start(state_, listener, name_);
}

void BluezServer::Shutdown() {
  if (const std::shared_ptr<BluezService> service = service_.lock()) service->Unlisten(state_);
}

std::uint32_t BluezServer::RegisterAuthentication(BluetoothAddress address, const std::wstring& pin) {
  const std::shared_ptr<BluezService> service = service_.lock();
  if (service == nullptr) return kErrorInvalidHandle;
  return service->Register(state_, address, pin);
}

}  // namespace

// ---- Making the service ----

std::shared_ptr<IBluetoothService> MakeBluezService(const std::string& busAddress) {
  std::unique_ptr<sdbus::IConnection> connection;
  try {
    connection = busAddress.empty() ? sdbus::createSystemBusConnection()
                                    : sdbus::createSessionBusConnectionWithAddress(busAddress);
  } catch (const sdbus::Error& error) {
    TraceA("Bluetooth: no bus to reach the Bluetooth daemon: %s", error.what());
    return nullptr;
  }
  std::string owner;
  ManagedObjects objects;
  try {
    // These calls block and need no event loop, which is started only later. GetNameOwner fails
    // when nobody holds the name, and that is how a missing daemon shows.
    const auto bus = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bus->callMethod("GetNameOwner")
        .onInterface("org.freedesktop.DBus")
        .withArguments(std::string(kBluezName))
        .storeResultsTo(owner);
    const auto root = sdbus::createProxy(*connection, kBluezName, "/");
    root->callMethod("GetManagedObjects").onInterface(kObjectManagerInterface).storeResultsTo(objects);
  } catch (const sdbus::Error& error) {
    TraceA("Bluetooth: the bus has no Bluetooth daemon: %s", error.what());
    return nullptr;
  }
  std::string adapter;
  // The map is sorted by path, so with several adapters the lowest one is used, "/org/bluez/hci0"
  // before "/org/bluez/hci1".
  for (const auto& [path, interfaces] : objects)
    if (interfaces.count(kAdapterInterface) != 0) {
      adapter = path;
      break;
    }
  if (adapter.empty()) {
    TraceA("Bluetooth: the Bluetooth daemon has no adapter");
    return nullptr;
  }
  auto service = std::make_shared<BluezService>(std::move(connection), adapter);
  // On failure the last handle goes here, and the destructor takes down whatever Start had set up.
  if (!service->Start(objects, owner)) return nullptr;
  return service;
}

bool SelectBluetoothService() {
  std::shared_ptr<IBluetoothService> service =
      MakeBluezService(qfutils::GetDeviceSettings().bluetoothBusAddress);
  // Kept across calls, so a controller without Bluetooth is traced once and not at each selection.
  // Only a failure sets it.
  static std::atomic<bool> said{false};
  if (service == nullptr && !said.exchange(true)) TraceA("Bluetooth: none on this controller");
  // Read before the move below, which leaves service empty. A null service is passed on as well.
  const bool installed = service != nullptr;
  SetBluetoothService(BluetoothRadio::Classic, std::move(service));
  return installed;
}

}  // namespace platform
