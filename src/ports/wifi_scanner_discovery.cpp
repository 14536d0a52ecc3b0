#include "ports/wifi_scanner_discovery.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "platform/win_error.h"
#include "ports/wifi_discovery_messages.h"
#include "ports/wifi_discovery_run.h"
#include "runtime/socket_helpers.h"

namespace vrn::comm {
namespace {

namespace scanner = wifi_discovery::scanner;
using wifi_discovery::kDatagramSize;

constexpr std::size_t kSocket = 0;

void TraceSocketError(const char* what) {
  const int code = platform::WSAGetLastError();
  CVrnStringT<wchar_t> text;
  SocketHelpers::errorText(code, text);
  vrnutils::TraceA("%s %d %s", what, code, platform::WideToUtf8(text.c_str()).c_str());
}

CVrnStringT<wchar_t> Wide(const std::string& text) {
  return CVrnStringT<wchar_t>(platform::Utf8ToWide(text));
}

}  // namespace

class CWiFi_QNBScanner_Available::Impl {
 public:
  using Run = wifi_discovery::SearchRun<CWiFi_QNBScanner_Available>;

  explicit Impl(CWiFi_QNBScanner_Available& owner) : owner_(owner) {}

  bool start(unsigned int timeoutMs);
  void stop();
  void waitThread(std::int64_t deadlineNs);

  // Touched only by the thread that parses: the comm thread, or a caller
  // of ParseReply while no search runs.
  scanner::Decoder decoder;

 private:
  static unsigned long CommThread(Run& run);
  // The last parse result of what came within waitMs; 1 when nothing came.
  static int ListenForResponse(Run& run, unsigned int waitMs);

  CWiFi_QNBScanner_Available& owner_;
  std::mutex lock_;  // guards the two below
  std::shared_ptr<Run> run_;
  vrnutils::ThreadHandle thread_ = 0;
};

bool CWiFi_QNBScanner_Available::Impl::start(unsigned int timeoutMs) {
  stop();
  auto run = std::make_shared<Run>(owner_, timeoutMs != 0 ? timeoutMs : kSendPeriodMs,
                                   owner_.GetRequestPort(), kSendPeriodMs);
  const platform::SOCKET s = platform::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == platform::INVALID_SOCKET) {
    TraceSocketError("vrn::comm::CWiFi_QNBScanner_Available::Impl::startThread: WinSock socket error");
    return false;
  }
  run->setSocket(kSocket, s);
  const int one = 1;
  platform::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
  // Linux refuses a send to a broadcast address without it.
  platform::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(owner_.GetReplyPort());
  if (platform::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) == platform::SOCKET_ERROR) {
    TraceSocketError("vrn::comm::CWiFi_QNBScanner_Available::Impl::startThread: WinSock bind error");
    return false;
  }
  owner_.InitLocalAddress();
  if (owner_.GetLocalAddresses().empty()) return false;
  const vrnutils::ThreadHandle thread = wifi_discovery::StartRunThread("WiFiScanner", run, &CommThread);
  if (thread == 0) {
    vrnutils::TraceA("vrn::comm::CWiFi_QNBScanner_Available::Impl::startThread: thread creation error %u",
                     platform::GetLastError());
    return false;
  }
  std::scoped_lock guard(lock_);
  run_ = std::move(run);
  thread_ = thread;
  return true;
}

void CWiFi_QNBScanner_Available::Impl::stop() {
  std::shared_ptr<Run> run;
  vrnutils::ThreadHandle thread = 0;
  {
    std::scoped_lock guard(lock_);
    run = std::move(run_);
    thread = std::exchange(thread_, 0);
  }
  if (!run) return;
  wifi_discovery::StopRunThreads(*run, {thread}, kPollTimeMs,
                                 L"vrn::comm::CWiFi_QNBScanner_Available::Impl::stop: thread left running");
}

void CWiFi_QNBScanner_Available::Impl::waitThread(std::int64_t deadlineNs) {
  std::shared_ptr<Run> run;
  {
    std::scoped_lock guard(lock_);
    run = run_;
  }
  if (run) run->waitEnded(deadlineNs);
}

unsigned long CWiFi_QNBScanner_Available::Impl::CommThread(Run& run) {
  std::vector<LocalAddressEntry> entries;
  run.withOwner([&](CWiFi_QNBScanner_Available& owner) { entries = owner.GetLocalAddresses(); });
  const platform::SOCKET s = run.socket(kSocket);
  unsigned long result = 0;
  if (!entries.empty()) {
    const unsigned int passes =
        std::max(1u, run.timeoutMs / (run.periodMs * static_cast<unsigned int>(entries.size())));
    for (unsigned int pass = 0; pass < passes && !run.stop.isSet(); ++pass) {
      for (const LocalAddressEntry& entry : entries) {
        vrnutils::TraceA("WIFI addr:%s", entry.broadcastAddress);
        unsigned char buffer[kDatagramSize] = {};
        unsigned int length = sizeof buffer;
        bool built = false;
        run.withOwner([&](CWiFi_QNBScanner_Available& owner) {
          built = owner.BuildRequest(buffer, length, entry.localAddress);
        });
        if (!built || length > sizeof buffer) {
          run.stop.set();
          result = static_cast<unsigned long>(-1);
          break;
        }
        DeviceLog("WIFI send:", buffer, length);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(run.requestPort);
        to.sin_addr.s_addr = platform::inet_addr(entry.broadcastAddress);
        if (platform::sendto(s, reinterpret_cast<const char*>(buffer), static_cast<int>(length), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to) == platform::SOCKET_ERROR)
          vrnutils::TraceA("vrn::comm::CWiFi_QNBScanner_Available::Impl::commThread: WinSock sendto error %d",
                           platform::WSAGetLastError());
        ListenForResponse(run, kResponseWaitMs);
        if (run.stop.isSet()) break;
      }
    }
  }
  run.withOwner([](CWiFi_QNBScanner_Available& owner) { owner.NotifySearchFinished(); });
  run.closeSocket(kSocket);
  run.markEnded();
  return result;
}

int CWiFi_QNBScanner_Available::Impl::ListenForResponse(Run& run, unsigned int waitMs) {
  const platform::SOCKET s = run.socket(kSocket);
  run.withOwner([](CWiFi_QNBScanner_Available& owner) { owner.ResetParser(); });
  const std::int64_t endNs =
      platform::Clock().nowNs() + static_cast<std::int64_t>(waitMs) * platform::kNsPerMs;
  int result = kReplyRejected;
  unsigned char buffer[kDatagramSize];
  for (std::int64_t now = platform::Clock().nowNs(); now < endNs; now = platform::Clock().nowNs()) {
    if (run.stop.isSet()) break;
    // The poll time, cut at the time-out so that the search ends on time; the
    // stop event ends the wait at once.
    const std::int64_t untilNs = std::min<std::int64_t>(endNs, now + kPollTimeMs * platform::kNsPerMs);
    const platform::InputWait wait = platform::WaitForInput(static_cast<int>(s), {&run.stop}, untilNs);
    if (wait == platform::InputWait::kWoken) break;
    if (wait != platform::InputWait::kInput) continue;
    vrnutils::TraceA("WIFI recv:");
    std::fill(std::begin(buffer), std::end(buffer), 0);
    sockaddr_in from{};
    int fromLength = sizeof from;
    const int n = platform::recvfrom(s, reinterpret_cast<char*>(buffer), sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n == platform::SOCKET_ERROR || n == 0) {
      vrnutils::TraceA(
          "vrn::comm::CWiFi_QNBScanner_Available::Impl::listenForResponse: WinSock recvfrom error %d",
          platform::WSAGetLastError());
      continue;
    }
    if (!run.withOwner([&](CWiFi_QNBScanner_Available& owner) {
          result = owner.ParseReply(from.sin_addr.s_addr, buffer, static_cast<unsigned int>(n));
          // An incomplete message keeps its bytes for the next datagram.
          if (result != kReplyIncomplete) owner.ResetParser();
        }))
      break;
  }
  return result;
}

// ---------------------------------------------------------------------------

CWiFi_QNBScanner_Available::CWiFi_QNBScanner_Available() : impl_(std::make_unique<Impl>(*this)) {}

CWiFi_QNBScanner_Available::~CWiFi_QNBScanner_Available() { impl_->stop(); }

bool CWiFi_QNBScanner_Available::Search(unsigned int timeoutMs) {
  ClearFoundDevices();
  const unsigned int effective = timeoutMs != 0 ? timeoutMs : kSendPeriodMs;
  const std::int64_t deadline =
      platform::Clock().nowNs() + static_cast<std::int64_t>(effective + kPollTimeMs) * platform::kNsPerMs;
  if (!impl_->start(timeoutMs)) return false;
  impl_->waitThread(deadline);
  impl_->stop();
  return true;
}

bool CWiFi_QNBScanner_Available::Start(IWiFiDevicesSink* sink, unsigned int timeoutMs) {
  SetSink(sink);
  ClearFoundDevices();
  return impl_->start(timeoutMs);
}

void CWiFi_QNBScanner_Available::Stop() { impl_->stop(); }

unsigned short CWiFi_QNBScanner_Available::GetRequestPort() { return wifi_discovery::kScannerPort; }

unsigned short CWiFi_QNBScanner_Available::GetReplyPort() { return wifi_discovery::kScannerPort; }

bool CWiFi_QNBScanner_Available::BuildRequest(unsigned char* buffer, unsigned int& length, const char*) {
  std::size_t built = 0;
  const bool ok = buffer != nullptr && scanner::BuildRequest({buffer, length}, built);
  length = static_cast<unsigned int>(built);
  return ok;
}

void CWiFi_QNBScanner_Available::ResetParser() { impl_->decoder.reset(); }

int CWiFi_QNBScanner_Available::ParseReply(std::uint32_t, const unsigned char* data, unsigned int length) {
  if (data == nullptr) return kReplyRejected;
  scanner::Decoder& decoder = impl_->decoder;
  const std::span<const std::uint8_t> datagram(data, length);
  const std::size_t leftOver = decoder.feed(datagram);
  if (!decoder.complete()) return kReplyIncomplete;
  const auto acceptable = [&] {
    return decoder.version() == scanner::kVersion && decoder.identifier() == scanner::kIdentifier &&
           decoder.accepted();
  };
  switch (decoder.kind()) {
    case scanner::kRequest:
      vrnutils::TraceA("broadcast msg!");
      decoder.reset();
      return kReplyIncomplete;
    case scanner::kFirstResponse: {
      vrnutils::TraceA("first response msg!");
      std::uint8_t error = 0;
      std::uint8_t subcode = 0;
      if (decoder.version() != scanner::kVersion || decoder.identifier() != scanner::kIdentifier)
        return kReplyRejected;
      if (!decoder.firstResponse(error, subcode)) return kReplyRejected;
      if (error != 0) {
        vrnutils::TraceA("search failed! error_code=%d, error_subcode=%d", error, subcode);
        return kReplyRejected;
      }
      if (!decoder.accepted()) return kReplyRejected;
      if (leftOver > 0) {
        decoder.reset();
        decoder.feed(datagram.last(leftOver));
        if (!decoder.complete()) return kReplyIncomplete;
      }
      if (decoder.kind() != scanner::kSecondResponse) return kReplyIncomplete;
      [[fallthrough]];
    }
    case scanner::kSecondResponse: {
      vrnutils::TraceA("second response msg!");
      if (!acceptable()) return kReplyRejected;
      wifi_discovery::ReplyNames names;
      std::string address;
      if (!decoder.secondResponse(names, address)) return kReplyRejected;
      WiFiFoundDevice device;
      device.address = Wide(address);
      device.namePart1 = Wide(names.part1);
      device.namePart2 = Wide(names.part2);
      AddFoundDevice(device);
      return kDeviceTaken;
    }
    default:
      return kReplyIncomplete;
  }
}

}  // namespace vrn::comm
