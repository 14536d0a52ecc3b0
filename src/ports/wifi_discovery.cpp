/*
 * Finds devices by UDP broadcast. A search has two threads: one sends a request through
 * BuildRequest() to the broadcast address of each local adapter, the other collects datagrams on
 * the reply port until the time-out and passes them to ParseReply(). The derived classes supply
 * the ports and both message formats; an accepted reply goes to AddFoundDevice(), which stores it
 * and tells the sink. Impl keeps the current run, whose stop event, sockets and end mark the
 * threads share with start(), stop() and waitListener(). Starting a search first stops the one
 * before it, and the threads reach the owner through Run::withOwner().
 */
#include "ports/wifi_discovery.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/net_interfaces.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "platform/win_error.h"
#include "ports/wifi_discovery_messages.h"
#include "ports/wifi_discovery_run.h"
#include "runtime/socket_helpers.h"

namespace vrn::comm {
namespace {

using wifi_discovery::kDatagramSize;

// Slots of the two sockets within a run; each thread closes the one it uses when it ends.
constexpr std::size_t kListenSocket = 0;
constexpr std::size_t kBroadcastSocket = 1;
// The longest dotted IPv4 text has 15 characters, which leaves the last of the 16 bytes for the
// terminating zero.
constexpr std::size_t kDottedLimit = 15;

void CopyDotted(const std::string& text, char (&out)[16]) {
  const std::size_t n = std::min(text.size(), kDottedLimit);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

CVrnStringT<wchar_t> Wide(const std::string& text) {
  return CVrnStringT<wchar_t>(platform::Utf8ToWide(text));
}

// A failed socket call's line: the code and the system's text for it.
void TraceSocketError(const char* what) {
  // Read before anything else is called, since a later call could replace the thread's last socket
  // error.
  const int code = platform::WSAGetLastError();
  CVrnStringT<wchar_t> text;
  SocketHelpers::errorText(code, text);
  vrnutils::TraceA("%s %d %s", what, code, platform::WideToUtf8(text.c_str()).c_str());
}

}  // namespace

// ---------------------------------------------------------------------------

CVrnStringT<wchar_t> WiFiFoundDevice::GetDisplayName() const {
  // A single space joins the parts only when both are there, so a device with one name part shows
  // no stray blank. FindByName() compares against exactly this text.
  if (namePart2.IsEmpty()) return namePart1;
  if (namePart1.IsEmpty()) return namePart2;
  return namePart1 + CVrnStringT<wchar_t>(L" ") + namePart2;
}

CWiFiDevicesAvailableBase::CWiFiDevicesAvailableBase() {
  platform::WSADATA data;
  // Must come before InitLocalAddress() and the socket calls of a search; the destructor's
  // WSACleanup() is its counterpart.
  platform::WSAStartup(0x0101, &data);
  InitLocalAddress();
}

CWiFiDevicesAvailableBase::~CWiFiDevicesAvailableBase() { platform::WSACleanup(); }

// Builds the new list without the lock and swaps it in under the lock, so a reader gets the old
// list or the new one, never a half-filled one. When the listing fails, the stored list is still
// replaced by whatever was delivered, possibly nothing, and the result is false.
bool CWiFiDevicesAvailableBase::InitLocalAddress() {
  std::vector<platform::NetInterfaceAddress> adapters;
  const bool listed = platform::NetInterfaces().list(adapters);
  if (!listed)
    vrnutils::TraceA("vrn::comm::CWiFiDevicesAvailableBase::InitLocalAddress: adapter list error %d",
                     platform::WSAGetLastError());
  std::vector<LocalAddressEntry> entries;
  for (const platform::NetInterfaceAddress& adapter : adapters) {
    LocalAddressEntry entry;
    CopyDotted(platform::InetToText(adapter.address), entry.localAddress);
    vrnutils::TraceA("WIFI local address: %s", entry.localAddress);
    // The broadcast address keeps the first three octets of the adapter's own address: a.b.c.7
    // gives a.b.c.255.
    in_addr broadcast = adapter.address;
    // The fourth octet is the last byte of the address in network order.
    reinterpret_cast<unsigned char*>(&broadcast.s_addr)[3] = 255;
    CopyDotted(platform::InetToText(broadcast), entry.broadcastAddress);
    vrnutils::TraceA("WIFI broadcast mask: %s", entry.broadcastAddress);
    entries.push_back(entry);
  }
  std::scoped_lock guard(lock_);
  local_ = std::move(entries);
  return listed;
}

std::vector<LocalAddressEntry> CWiFiDevicesAvailableBase::GetLocalAddresses() const {
  std::scoped_lock guard(lock_);
  return local_;
}

// The index is checked under the same lock as the read, because a running search replaces the list
// from its broadcast thread. An index past the end gives an empty string.
CVrnStringT<char> CWiFiDevicesAvailableBase::GetLocalAddress(std::size_t i) const {
  std::scoped_lock guard(lock_);
  return i < local_.size() ? CVrnStringT<char>(local_[i].localAddress) : CVrnStringT<char>();
}

CVrnStringT<char> CWiFiDevicesAvailableBase::GetBroadcastAddress(std::size_t i) const {
  std::scoped_lock guard(lock_);
  return i < local_.size() ? CVrnStringT<char>(local_[i].broadcastAddress) : CVrnStringT<char>();
}

// The first match wins when two devices share a display name, and index is left untouched when
// none matches. The position counts in the order of discovery and holds until the list is cleared
// for the next search.
bool CWiFiDevicesAvailableBase::FindByName(const CVrnStringT<wchar_t>& name, int& index) const {
  std::scoped_lock guard(lock_);
  for (std::size_t i = 0; i < found_.size(); ++i)
    if (found_[i].GetDisplayName() == name) {
      index = static_cast<int>(i);
      return true;
    }
  return false;
}

std::vector<WiFiFoundDevice> CWiFiDevicesAvailableBase::GetFoundDevices() const {
  std::scoped_lock guard(lock_);
  return found_;
}

void CWiFiDevicesAvailableBase::AddFoundDevice(const WiFiFoundDevice& device) {
  if (qfutils::IsTraceEnabled())
    vrnutils::TraceW(L"WIFI found %ls %ls %ls", device.namePart1.c_str(), device.namePart2.c_str(),
                     device.address.c_str());
  else
    vrnutils::TraceW2(L"WIFI found %ls %ls %ls", device.namePart1.c_str(), device.namePart2.c_str(),
                      device.address.c_str());
  // The sink is copied under the lock and called after its release, so that OnDeviceFound() can
  // call methods that take lock_, such as GetFoundDevices(), and a slow sink does not hold up
  // other readers.
  IWiFiDevicesSink* sink = nullptr;
  {
    std::scoped_lock guard(lock_);
    // A device can answer each of the repeated requests, so the same address may come in many
    // times during a search. Only its first reply is stored and reported; later ones do not change
    // the stored names.
    const bool known = std::any_of(found_.begin(), found_.end(),
                                   [&](const WiFiFoundDevice& d) { return d.address == device.address; });
    if (known) return;
    found_.push_back(device);
    sink = sink_;
  }
  if (sink != nullptr) sink->OnDeviceFound(device);
}

void CWiFiDevicesAvailableBase::NotifySearchFinished() {
  IWiFiDevicesSink* sink = nullptr;
  {
    std::scoped_lock guard(lock_);
    sink = sink_;
  }
  if (sink != nullptr) sink->OnSearchFinished();
}

void CWiFiDevicesAvailableBase::ClearFoundDevices() {
  std::scoped_lock guard(lock_);
  found_.clear();
}

// The pointer is not owned. Since the callbacks run outside the lock, setting another sink does
// not wait for a call to the old one that is already under way.
void CWiFiDevicesAvailableBase::SetSink(IWiFiDevicesSink* sink) {
  std::scoped_lock guard(lock_);
  sink_ = sink;
}

void CWiFiDevicesAvailableBase::DeviceLog(const char* what, const unsigned char* data, unsigned int length) {
  const std::string prefix = std::string("WifiDeviceLog:") + what;
  vrnutils::TraceRaw(prefix.c_str(), data, length);
}

// ---------------------------------------------------------------------------

class CWiFi_Generic_Available::Impl {
 public:
  using Run = wifi_discovery::SearchRun<CWiFi_Generic_Available>;

  explicit Impl(CWiFi_Generic_Available& owner) : owner_(owner) {}

  // Stops whatever runs, then opens both sockets and starts both threads.
  bool start(unsigned int timeoutMs);
  void stop();
  // Waits for the listener's end of the run under way, at most until deadlineNs.
  void waitListener(std::int64_t deadlineNs);

 private:
  bool openListenerSocket(Run& run);
  bool openBroadcastSocket(Run& run);
  static unsigned long ListenThread(Run& run);
  static unsigned long BroadcastThread(Run& run);

  CWiFi_Generic_Available& owner_;
  std::mutex lock_;  // guards the three below
  // Shared so that waitListener() can go on waiting on its own copy after stop() has taken this
  // one away.
  std::shared_ptr<Run> run_;
  vrnutils::ThreadHandle listener_ = 0;
  vrnutils::ThreadHandle broadcaster_ = 0;
};

bool CWiFi_Generic_Available::Impl::openListenerSocket(Run& run) {
  const platform::SOCKET s = platform::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == platform::INVALID_SOCKET) {
    TraceSocketError("vrn::comm::CWiFi_Generic_Available::Impl::OpenListenerSocket: WinSock socket error");
    return false;
  }
  // Another search's socket on the same port does not fail this bind.
  const int one = 1;
  platform::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
  // Bound to every local address, so a reply is received whichever adapter it comes in on.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(owner_.GetReplyPort());
  if (platform::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) == platform::SOCKET_ERROR) {
    TraceSocketError("vrn::comm::CWiFi_Generic_Available::Impl::OpenListenerSocket: WinSock bind error");
    // The run takes over the socket only at setSocket() below, so until then a failure has to
    // close it here.
    platform::closesocket(s);
    return false;
  }
  run.setSocket(kListenSocket, s);
  return true;
}

bool CWiFi_Generic_Available::Impl::openBroadcastSocket(Run& run) {
  const platform::SOCKET s = platform::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == platform::INVALID_SOCKET) {
    vrnutils::TraceA("vrn::comm::CWiFi_Generic_Available::Impl::OpenBroadcastSocket: WinSock socket error %d",
                     platform::WSAGetLastError());
    return false;
  }
  // Without SO_BROADCAST the system refuses to send to a broadcast address, so a failure here ends
  // the attempt.
  const int one = 1;
  if (platform::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one), sizeof one) ==
      platform::SOCKET_ERROR) {
    vrnutils::TraceA(
        "vrn::comm::CWiFi_Generic_Available::Impl::OpenBroadcastSocket: WinSock setsockopt error %d",
        platform::WSAGetLastError());
    platform::closesocket(s);
    return false;
  }
  run.setSocket(kBroadcastSocket, s);
  return true;
}

// A time-out of 0 stands for one send period. Returns true only when both threads were started;
// every failure path closes the sockets that no thread has taken over.
bool CWiFi_Generic_Available::Impl::start(unsigned int timeoutMs) {
  stop();
  const unsigned int period = owner_.GetSendPeriod();
  // What the threads need of the owner is read here, where virtual calls are safe.
  auto run =
      std::make_shared<Run>(owner_, timeoutMs != 0 ? timeoutMs : period, owner_.GetRequestPort(), period);
  // The listener comes first: its port is bound before the first request goes out, so that even a
  // very quick reply finds a socket waiting.
  if (!openListenerSocket(*run)) return false;
  const vrnutils::ThreadHandle listener = wifi_discovery::StartRunThread("WiFiListen", run, &ListenThread);
  if (listener == 0) {
    vrnutils::TraceA("vrn::comm::CWiFi_Generic_Available::Impl::StartListener: thread creation error %d",
                     platform::GetLastError());
    // ListenThread closes this socket itself when it ends; as it never started, the job falls to
    // this path.
    run->closeSocket(kListenSocket);
    return false;
  }
  vrnutils::ThreadHandle broadcaster = 0;
  if (openBroadcastSocket(*run)) {
    broadcaster = wifi_discovery::StartRunThread("WiFiBroadcast", run, &BroadcastThread);
    if (broadcaster == 0) {
      vrnutils::TraceA("vrn::comm::CWiFi_Generic_Available::Impl::StartBroadcast: thread creation error %d",
                       platform::GetLastError());
      run->closeSocket(kBroadcastSocket);
    }
  }
  {
    std::scoped_lock guard(lock_);
    // Stored even when the broadcaster could not be started, because the listener is already
    // running and the stop() below finds it through these members.
    run_ = run;
    listener_ = listener;
    broadcaster_ = broadcaster;
  }
  if (broadcaster == 0) {
    stop();
    return false;
  }
  return true;
}

void CWiFi_Generic_Available::Impl::stop() {
  std::shared_ptr<Run> run;
  vrnutils::ThreadHandle listener = 0;
  vrnutils::ThreadHandle broadcaster = 0;
  {
    // Taking the run and the handles out under the lock makes a second stop() find nothing and
    // return, so the destructors may call it again. The stopping itself happens outside the lock,
    // which leaves waitListener() free to enter.
    std::scoped_lock guard(lock_);
    run = std::move(run_);
    listener = std::exchange(listener_, 0);
    broadcaster = std::exchange(broadcaster_, 0);
  }
  if (!run) return;
  wifi_discovery::StopRunThreads(*run, {listener, broadcaster}, kPollTimeMs,
                                 L"vrn::comm::CWiFi_Generic_Available::Impl::Stop: thread left running");
}

void CWiFi_Generic_Available::Impl::waitListener(std::int64_t deadlineNs) {
  std::shared_ptr<Run> run;
  {
    std::scoped_lock guard(lock_);
    run = run_;
  }
  if (run) run->waitEnded(deadlineNs);
}

unsigned long CWiFi_Generic_Available::Impl::ListenThread(Run& run) {
  const platform::SOCKET s = run.socket(kListenSocket);
  // The end is fixed once, before the loop, so that incoming datagrams do not prolong the search.
  const std::int64_t endNs =
      platform::Clock().nowNs() + static_cast<std::int64_t>(run.timeoutMs) * platform::kNsPerMs;
  unsigned char buffer[kDatagramSize];
  for (std::int64_t now = platform::Clock().nowNs(); now < endNs; now = platform::Clock().nowNs()) {
    if (run.stop.isSet()) break;
    // The poll time, cut at the time-out so that the search ends on time; the
    // stop event ends the wait at once.
    const std::int64_t untilNs = std::min<std::int64_t>(endNs, now + kPollTimeMs * platform::kNsPerMs);
    const platform::InputWait wait = platform::WaitForInput(static_cast<int>(s), {&run.stop}, untilNs);
    if (wait == platform::InputWait::kWoken) break;
    if (wait != platform::InputWait::kInput) continue;
    // Cleared for each datagram, so that a short one is not followed by the remains of a longer
    // one before it.
    std::fill(std::begin(buffer), std::end(buffer), 0);
    sockaddr_in from{};
    int fromLength = sizeof from;
    const int n = platform::recvfrom(s, reinterpret_cast<char*>(buffer), sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n == platform::SOCKET_ERROR) {
      vrnutils::TraceA("vrn::comm::CWiFi_Generic_Available::Impl::ListenThread: WinSock recvfrom error %d",
                       platform::WSAGetLastError());
      // One failed receive does not end the search; the loop goes on until the time-out or the
      // stop event.
      continue;
    }
    DeviceLog("WIFI recv:", buffer, static_cast<unsigned int>(n));
    // The result of ParseReply() is not used: a rejected datagram is passed over and listening
    // continues. The loop ends when withOwner() returns false.
    if (!run.withOwner([&](CWiFi_Generic_Available& owner) {
          owner.ParseReply(from.sin_addr.s_addr, buffer, static_cast<unsigned int>(n));
        }))
      break;
  }
  // The order matters to Search(): the sink is told and the socket closed before markEnded(), so a
  // wait released by that mark finds both done. A stopped search comes through here as well as one
  // that timed out.
  run.withOwner([](CWiFi_Generic_Available& owner) { owner.NotifySearchFinished(); });
  run.closeSocket(kListenSocket);
  run.markEnded();
  return 0;
}

unsigned long CWiFi_Generic_Available::Impl::BroadcastThread(Run& run) {
  std::vector<LocalAddressEntry> entries;
  // The adapters are listed anew for each run, so a network joined since the last search is
  // included. The thread then works on its own copy; if it stays empty, nothing is sent and the
  // listener runs on to its time-out.
  run.withOwner([&](CWiFi_Generic_Available& owner) {
    owner.InitLocalAddress();
    entries = owner.GetLocalAddresses();
  });
  // At least 1, because the period is a divisor below.
  const unsigned int periodMs = std::max(run.periodMs, 1u);
  const platform::SOCKET s = run.socket(kBroadcastSocket);
  unsigned long result = 0;
  if (!entries.empty()) {
    // One pass asks on every adapter with a period after each request. With a time-out of 5000 ms,
    // a period of 500 ms and two adapters, a pass takes 1000 ms, which gives 5 passes. A time-out
    // shorter than one pass still gives one.
    const unsigned int passes =
        std::max(1u, run.timeoutMs / (periodMs * static_cast<unsigned int>(entries.size())));
    for (unsigned int pass = 0; pass < passes && result == 0; ++pass) {
      for (const LocalAddressEntry& entry : entries) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(run.requestPort);
        to.sin_addr.s_addr = platform::inet_addr(entry.broadcastAddress);
        vrnutils::TraceA("WIFI addr:%s", entry.broadcastAddress);
        unsigned char buffer[kDatagramSize] = {};
        // Goes in as the room in the buffer and comes back as the length of the request, so it has
        // to be set again before each call.
        unsigned int length = sizeof buffer;
        bool built = false;
        if (!run.withOwner([&](CWiFi_Generic_Available& owner) {
              built = owner.BuildRequest(buffer, length, entry.localAddress);
            })) {
          result = 1;
          break;
        }
        if (!built || length > sizeof buffer) {
          // The listener gives up too: nothing can be asked.
          run.stop.set();
          result = static_cast<unsigned long>(-1);
          break;
        }
        DeviceLog("WIFI send:", buffer, length);
        // A failed send is only traced: one adapter without a connection must not keep the others
        // from being asked.
        if (platform::sendto(s, reinterpret_cast<const char*>(buffer), static_cast<int>(length), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to) == platform::SOCKET_ERROR)
          vrnutils::TraceA(
              "vrn::comm::CWiFi_Generic_Available::Impl::BroadcastThread: WinSock sendto error %d",
              platform::WSAGetLastError());
        // Waiting on the stop event instead of sleeping lets stop() end a long period at once;
        // true means that the event was set.
        if (run.stop.waitUntil(platform::Clock().nowNs() +
                               static_cast<std::int64_t>(periodMs) * platform::kNsPerMs)) {
          result = 1;
          break;
        }
      }
    }
    // Inside the loops 1 marks a search that was cut short. That is an ordinary end, so the thread
    // reports 0 and keeps the other value for a request that could not be built.
    if (result == 1) result = 0;
  }
  run.closeSocket(kBroadcastSocket);
  return result;
}

// ---------------------------------------------------------------------------

CWiFi_Generic_Available::CWiFi_Generic_Available() : impl_(std::make_unique<Impl>(*this)) {}

CWiFi_Generic_Available::~CWiFi_Generic_Available() { impl_->stop(); }

// Blocks until the listener has ended, then stops the broadcaster too. True means that the search
// ran, not that a device was found; the results are read with GetFoundDevices().
bool CWiFi_Generic_Available::Search(unsigned int timeoutMs) {
  ClearFoundDevices();
  // Follows the same rule for 0 as Impl::start(), so that the wait matches the run's own time-out.
  // The extra kPollTimeMs gives the listener time to finish after it.
  const unsigned int effective = timeoutMs != 0 ? timeoutMs : GetSendPeriod();
  const std::int64_t deadline =
      platform::Clock().nowNs() + static_cast<std::int64_t>(effective + kPollTimeMs) * platform::kNsPerMs;
  if (!impl_->start(timeoutMs)) return false;
  impl_->waitListener(deadline);
  impl_->stop();
  return true;
}

// Returns without waiting for results. The sink is set before the threads start, so that the first
// device found already reaches it.
bool CWiFi_Generic_Available::Start(IWiFiDevicesSink* sink, unsigned int timeoutMs) {
  SetSink(sink);
  ClearFoundDevices();
  return impl_->start(timeoutMs);
}

void CWiFi_Generic_Available::Stop() { impl_->stop(); }

// ---------------------------------------------------------------------------

CWiFi_Ipbc_Available::CWiFi_Ipbc_Available() = default;

// Stops here and not just in the base destructor: the threads call BuildRequest() and ParseReply()
// of this class, which are gone once this destructor has finished.
CWiFi_Ipbc_Available::~CWiFi_Ipbc_Available() { Stop(); }

unsigned short CWiFi_Ipbc_Available::GetRequestPort() { return wifi_discovery::kInstrumentRequestPort; }

unsigned short CWiFi_Ipbc_Available::GetReplyPort() { return wifi_discovery::kInstrumentReplyPort; }

// length is the room on entry and the built size on return. A null buffer gives false and a length
// of 0, and a null local address is passed on as empty text.
bool CWiFi_Ipbc_Available::BuildRequest(unsigned char* buffer, unsigned int& length,
                                        const char* localAddress) {
  std::size_t built = 0;
  const bool ok =
      buffer != nullptr && wifi_discovery::BuildInstrumentRequest(
                               {buffer, length}, built, localAddress != nullptr ? localAddress : "");
  length = static_cast<unsigned int>(built);
  return ok;
}

// The device's address is taken from the sender of the datagram, not from its content. sender is
// in network byte order, as recvfrom() delivers it, and goes into in_addr unchanged. kDeviceTaken
// means that the reply was understood, even when the device was already in the list.
int CWiFi_Ipbc_Available::ParseReply(std::uint32_t sender, const unsigned char* data, unsigned int length) {
  wifi_discovery::ReplyNames names;
  if (data == nullptr || !wifi_discovery::ParseInstrumentReply({data, length}, names)) return kReplyRejected;
  in_addr from{};
  from.s_addr = sender;
  WiFiFoundDevice device;
  device.address = Wide(platform::InetToText(from));
  device.namePart1 = Wide(names.part1);
  device.namePart2 = Wide(names.part2);
  AddFoundDevice(device);
  return kDeviceTaken;
}

// ---------------------------------------------------------------------------

CWiFi_Xandel_Available::CWiFi_Xandel_Available(int linkType)
    : replyCode_(wifi_discovery::RemoteControllerReplyCode(linkType)) {}

// Stops the threads while this class's overrides still exist.
CWiFi_Xandel_Available::~CWiFi_Xandel_Available() { Stop(); }

unsigned short CWiFi_Xandel_Available::GetRequestPort() { return wifi_discovery::kRemoteControllerPort; }

// The same port as for requests, so the listener can also receive broadcast requests, this
// program's own among them, and ParseReply() is given those too.
unsigned short CWiFi_Xandel_Available::GetReplyPort() { return wifi_discovery::kRemoteControllerPort; }

// The adapter's address is left unnamed because this request does not carry it.
bool CWiFi_Xandel_Available::BuildRequest(unsigned char* buffer, unsigned int& length, const char*) {
  std::size_t built = 0;
  const bool ok = buffer != nullptr && wifi_discovery::BuildRemoteControllerRequest({buffer, length}, built);
  length = static_cast<unsigned int>(built);
  return ok;
}

// The parser is given the reply code that the constructor derived from the link type. This
// protocol yields one name, so namePart2 stays empty and the display name is namePart1 alone.
int CWiFi_Xandel_Available::ParseReply(std::uint32_t sender, const unsigned char* data, unsigned int length) {
  std::string name;
  if (data == nullptr || !wifi_discovery::ParseRemoteControllerReply({data, length}, replyCode_, name))
    return kReplyRejected;
  in_addr from{};
  from.s_addr = sender;
  WiFiFoundDevice device;
  device.address = Wide(platform::InetToText(from));
  device.namePart1 = Wide(name);
  AddFoundDevice(device);
  return kDeviceTaken;
}

}  // namespace vrn::comm
