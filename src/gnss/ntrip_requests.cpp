#include "gnss/ntrip_requests.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "gnss/text_helpers.h"
#include "platform/clock.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "platform/win_error.h"
#include "receiver/gga_buffer.h"
#include "runtime/socket_helpers.h"

namespace {

using WString = CVrnStringT<wchar_t>;
using AString = CVrnStringT<char>;

constexpr const char* kSourceTableRequest =
    "GET %s HTTP/1.1\r\nHost: %s:%d\r\nNtrip-Version: Ntrip/%s\r\nUser-Agent: NTRIP HalvexNtrip/1.0.4\r\n"
    "%sAccept: */*\r\nConnection: close\r\n\r\n";
constexpr const char* kMountPointRequest =
    "GET /%s HTTP/1.1\r\nHost: %s:%d\r\nNtrip-Version: Ntrip/%s\r\nUser-Agent: NTRIP HalvexNtrip/1.0.4\r\n"
    "%s%sAccept: */*\r\nConnection: close\r\n\r\n";

constexpr int kNtripVersion1 = 1;
constexpr std::int64_t kSendTimeoutMs = 10000;

const char* VersionText(std::int32_t version) { return version == kNtripVersion1 ? "1.0" : "2.0"; }

// A text that goes into a request line or header as it is.
template <typename C>
bool IsPlainField(const std::basic_string<C>& text) {
  return std::none_of(text.begin(), text.end(),
                      [](C c) { return c == C('\r') || c == C('\n') || c == C('\0') || c == C(' '); });
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 3; ++k)
      word = (word << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k)
      out.push_back(k <= n ? kAlphabet[(word >> (18 - 6 * k)) & 0x3F] : '=');
  }
  return out;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The GGA buffer's sentence with exactly one CR LF, or empty when the buffer
// holds anything but one printable "$...*hh" line.
std::string GgaSentenceLine(std::string text) {
  if (text.ends_with("\r\n"))
    text.resize(text.size() - 2);
  else if (text.ends_with('\n'))
    text.pop_back();
  const bool printable = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
  const std::size_t n = text.size();
  if (!printable || n < 4 || text.front() != '$' || text[n - 3] != '*' || !IsHexDigit(text[n - 2]) ||
      !IsHexDigit(text[n - 1]))
    return {};
  return text + "\r\n";
}

// The "Ntrip-GGA" header from the GGA buffer, read under its lock; empty
// when the buffer stays empty for the wait or holds no single sentence.
std::string PositionHeader() {
  if (!WaitForGgaBuffer(kNtripGgaWaitMs)) return {};
  CSyncReceiveBuffer* buffer = GetGgaBuffer();
  int count = 0;
  const unsigned char* data = buffer->LockData(count);
  std::string text = data != nullptr && count > 0
                         ? std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count))
                         : std::string();
  buffer->UnlockData();
  const std::string line = GgaSentenceLine(std::move(text));
  if (line.empty()) {
    vrnutils::TraceA(
        "[sendNtripMountPointRequest] The GGA buffer holds no single printable sentence; "
        "the position is left out.");
    return {};
  }
  return "Ntrip-GGA: " + line;
}

// Sends every byte, waiting for room on a non-blocking socket up to a bound.
bool SendWhole(platform::SOCKET socket, const std::string& text) {
  const std::int64_t deadline = platform::Clock().nowNs() + kSendTimeoutMs * platform::kNsPerMs;
  std::size_t sent = 0;
  while (sent < text.size()) {
    const int left = static_cast<int>(std::min<std::size_t>(text.size() - sent, 1 << 20));
    const int n = platform::send(socket, text.data() + sent, left, 0);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0 || platform::WSAGetLastError() != platform::kWsaEwouldblock) return false;
    const std::int64_t leftNs = deadline - platform::Clock().nowNs();
    if (leftNs <= 0) return false;
    platform::fd_set writable;
    platform::FdZero(writable);
    platform::FdSet(socket, writable);
    timeval wait{};
    wait.tv_sec = static_cast<time_t>(leftNs / 1000000000);
    wait.tv_usec = static_cast<suseconds_t>(leftNs % 1000000000 / 1000);
    if (platform::select(0, nullptr, &writable, nullptr, &wait) <= 0) return false;
  }
  return true;
}

void TraceRequest(const std::string& tracedCopy) {
  const std::wstring wide = platform::Utf8ToWide(tracedCopy);
  vrnutils::Trace(L"\n%ls", wide.c_str());
}

// Where a header ends in the text read so far; npos while it has not.
std::size_t HeaderEnd(std::string_view text) {
  constexpr std::string_view kIcyOk = "ICY 200 OK";
  if (text.starts_with(kIcyOk)) {
    const std::size_t line = text.find('\n');
    if (line != std::string_view::npos) return line + 1;
  }
  const std::size_t blank = text.find("\r\n\r\n");
  if (blank != std::string_view::npos) return blank + 4;
  const std::size_t bare = text.find("\n\n");
  return bare == std::string_view::npos ? std::string_view::npos : bare + 2;
}

// A TCP connection to host:port made before the deadline; INVALID_SOCKET
// when it cannot be made.
platform::SOCKET ConnectBefore(const std::string& host, std::int32_t port, std::int64_t deadlineNs) {
  if (port < 1 || port > 65535) {
    vrnutils::TraceA("[checkNtripServerSync] Port %d is out of range.", port);
    return platform::INVALID_SOCKET;
  }
  in_addr address{};
  if (!platform::GetHostAddressIPv4(host.c_str(), address)) {
    SocketHelpers::logError("GetHostAddressIPv4", "checkNtripServerSync");
    return platform::INVALID_SOCKET;
  }
  const platform::SOCKET s = platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == platform::INVALID_SOCKET) {
    SocketHelpers::logError("socket", "checkNtripServerSync");
    return s;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr = address;
  const std::int64_t leftNs = std::max<std::int64_t>(deadlineNs - platform::Clock().nowNs(), 0);
  const bool connected =
      SocketHelpers::setNonBlocking(s) &&
      (platform::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 ||
       SocketHelpers::completeConnect(s, static_cast<std::uint64_t>(leftNs / platform::kNsPerMs))) &&
      SocketHelpers::setBlocking(s);
  if (!connected) {
    SocketHelpers::logError("connect", "checkNtripServerSync");
    SocketHelpers::closeSocket(s);
    return platform::INVALID_SOCKET;
  }
  return s;
}

}  // namespace

AString MakeBasicAuthorizationHeader(const WString& user, const WString& password) {
  if (user.Find(L':') >= 0) return {};
  const std::string credentials =
      platform::WideToUtf8(user.str()) + ":" + platform::WideToUtf8(password.str());
  return AString("Authorization: Basic " + Base64(credentials) + "\r\n");
}

int sendNtripSourceTableRequest(platform::SOCKET socket, const WString& host, std::int32_t port,
                                const WString& user, const WString& password, std::int32_t version,
                                bool noAuthQuery) {
  if (!IsPlainField(host.str())) {
    vrnutils::TraceA("[sendNtripSourceTableRequest] Refused: the host holds CR, LF, NUL or a space.");
    return kNtripSourceTableRequestFailed;
  }
  const bool withCredentials = !user.IsEmpty() && version != kNtripVersion1;
  AString authorization;
  if (withCredentials) {
    authorization = MakeBasicAuthorizationHeader(user, password);
    if (authorization.IsEmpty()) {
      vrnutils::TraceA("[sendNtripSourceTableRequest] Refused: the user name holds ':'.");
      return kNtripSourceTableRequestFailed;
    }
  }
  const char* path = version == kNtripVersion1 ? "/" : (noAuthQuery ? "/" : "/?auth=1");
  const std::string hostText = platform::WideToUtf8(host.str());
  const AString request = vrn_printf(kSourceTableRequest, path, hostText.c_str(), port, VersionText(version),
                                     authorization.c_str());
  vrnutils::Trace(L"[sendNtripSourceTableRequest] Requesting source table on %ls:%d.", host.c_str(), port);
  // The traced copy is formatted without the credentials, never cut out of the request.
  TraceRequest(vrn_printf(kSourceTableRequest, path, hostText.c_str(), port, VersionText(version), "").str());
  return SendWhole(socket, request.str()) ? kNtripRequestSent : kNtripSourceTableRequestFailed;
}

int sendNtripMountPointRequest(platform::SOCKET socket, const WString& host, std::int32_t port,
                               const AString& mountpoint, const WString& user, const WString& password,
                               std::int32_t version) {
  if (!IsPlainField(host.str()) || !IsPlainField(mountpoint.str())) {
    vrnutils::TraceA(
        "[sendNtripMountPointRequest] Refused: the host or mount point holds CR, LF, NUL or a space.");
    return kNtripMountPointRequestFailed;
  }
  AString authorization;
  if (!user.IsEmpty()) {
    authorization = MakeBasicAuthorizationHeader(user, password);
    if (authorization.IsEmpty()) {
      vrnutils::TraceA("[sendNtripMountPointRequest] Refused: the user name holds ':'.");
      return kNtripMountPointRequestFailed;
    }
  }
  const std::string position = version == 0 || version == 2 ? PositionHeader() : std::string();
  const std::string hostText = platform::WideToUtf8(host.str());
  const AString request = vrn_printf(kMountPointRequest, mountpoint.c_str(), hostText.c_str(), port,
                                     VersionText(version), authorization.c_str(), position.c_str());
  const std::wstring wideMountpoint = platform::Utf8ToWide(mountpoint.str());
  vrnutils::Trace(L"[sendNtripMountPointRequest] Connecting mount point '%ls' on %ls:%d.",
                  wideMountpoint.c_str(), host.c_str(), port);
  TraceRequest(vrn_printf(kMountPointRequest, mountpoint.c_str(), hostText.c_str(), port,
                          VersionText(version), "", position.c_str())
                   .str());
  return SendWhole(socket, request.str()) ? kNtripRequestSent : kNtripMountPointRequestFailed;
}

bool GetNtripErrorText(const char* code, WString& out) {
  // Built once, thread-safe, on first use.
  static const std::map<std::string, std::string, std::less<>> kErrors = {
      {"NAV00", "Unknown error."},
      {"NAV01", "Invalid NTRIP mountpoint."},
      {"NAV02", "Invalid NTRIP username."},
      {"NAV03", "Invalid NTRIP password."},
      {"NAV04", "NTRIP account disabled."},
      {"NAV05", "NTRIP account inactive."},
      {"NAV06", "Invalid NTRIP subscription."},
      {"NAV07", "Out of zone."},
      {"NAV08", "Appropriate NTRIP caster engine not found."},
      {"NAV09", "Connection limit reached."},
  };
  if (code == nullptr) return false;
  const auto found = kErrors.find(std::string_view(code));
  if (found == kErrors.end()) return false;
  out = WString(platform::Utf8ToWide(found->second));
  return true;
}

bool GetNtripHeaderValue(const char* text, const char* name, AString& out) {
  out = AString();
  if (text == nullptr || name == nullptr) return false;
  const std::string_view all(text);
  const std::size_t at = all.find(name);
  if (at == std::string_view::npos) return false;
  const std::size_t from = at + std::string_view(name).size();
  const std::size_t text_finish = all.find('\n', from);
  if (text_finish == std::string_view::npos) {
    vrnutils::ReportGuardFailure(__FILE__, __LINE__, "text_finish", "is null.");
    return false;
  }
  std::string_view value = all.substr(from, text_finish - from);
  constexpr std::string_view kStrip = ": \r\n";
  const std::size_t first = value.find_first_not_of(kStrip);
  value = first == std::string_view::npos ? std::string_view() : value.substr(first);
  value = value.substr(0, value.find_last_not_of(kStrip) + 1);
  out = AString(std::string(value));
  return true;
}

eServerReply processServerStatusReply(const char* reply, WString& errorText) {
  errorText = WString();
  const std::string_view text = reply != nullptr ? std::string_view(reply) : std::string_view();
  const auto holds = [&](std::string_view what) { return text.find(what) != std::string_view::npos; };
  if (holds("SOURCETABLE 200 OK")) return eServerReplySourceTableOrWrongMp;
  if (holds("ICY 200 OK")) return eServerReplyOk;
  if (holds("HTTP/1.1 200 OK") || holds("HTTP/1.0 200 OK"))
    return holds("chunked") ? eServerVer2ReplyOkChunked : eServerVer2ReplyOk;
  AString code;
  if (GetNtripHeaderValue(reply, "X-ntrip-error-code", code)) {
    if (!GetNtripErrorText(code.c_str(), errorText)) {
      AString casterText;
      if (GetNtripHeaderValue(reply, "X-ntrip-error-text", casterText)) {
        errorText = WString(platform::Utf8ToWide(casterText.str()));
      } else {
        vrnutils::TraceA("[processServerStatusReply] Unknown error code: %s.", code.c_str());
        errorText = L"Unknown caster error.";
      }
    }
    return eServerReplyCustomError;
  }
  if (holds("HTTP/1.0 401 Unauthorized") || holds("HTTP/1.1 401 Unauthorized"))
    return eServerReplyUnauthorized;
  return eServerReplyBadAnswer;
}

WString eServerReplyToString(std::int32_t value) {
  switch (value) {
    case eServerReplyUnknown:
      return L"eServerReplyUnknown";
    case eServerReplyOk:
      return L"eServerReplyOk";
    case eServerReplySourceTableOrWrongMp:
      return L"eServerReplySourceTableOrWrongMp";
    case eServerReplyUnauthorized:
      return L"eServerReplyUnauthorized";
    case eServerReplyCustomError:
      return L"eServerReplyCustomError";
    case eServerReplyBadAnswer:
      return L"eServerReplyBadAnswer";
    case eServerVer2ReplyOk:
      return L"eServerVer2ReplyOk";
    case eServerVer2ReplyOkChunked:
      return L"eServerVer2ReplyOkChunked";
    default:
      VRN_GUARD_FAIL(L"Unknown server reply");
      return L"eServerReply??";
  }
}

NtripReplyHeader ReadNtripReplyHeader(platform::SOCKET socket, std::int64_t deadlineNs) {
  NtripReplyHeader reply;
  std::string text;
  std::array<char, 1024> chunk{};
  const int fds[1] = {static_cast<int>(socket)};
  for (;;) {
    if (text.size() >= kNtripMaxReplyHeaderBytes) {
      reply.end = NtripReplyHeader::End::kTooLarge;
      break;
    }
    if (platform::Clock().waitReadable(fds, deadlineNs) == 0) {
      reply.end = NtripReplyHeader::End::kTimedOut;
      break;
    }
    const std::size_t room = std::min(chunk.size(), kNtripMaxReplyHeaderBytes - text.size());
    const int n = platform::recv(socket, chunk.data(), static_cast<int>(room), 0);
    if (n == 0) {
      reply.end = NtripReplyHeader::End::kClosed;
      break;
    }
    if (n < 0) {
      if (platform::WSAGetLastError() == platform::kWsaEwouldblock) continue;
      reply.end = NtripReplyHeader::End::kFailed;
      break;
    }
    // The whole text is searched again: the end may straddle two receives.
    text.append(chunk.data(), static_cast<std::size_t>(n));
    const std::size_t end = HeaderEnd(text);
    if (end != std::string::npos) {
      reply.end = NtripReplyHeader::End::kComplete;
      reply.rest = text.substr(end);
      text.resize(end);
      break;
    }
  }
  reply.header = std::move(text);
  return reply;
}

std::int32_t checkNtripServerSync(const WString& host, std::int32_t port, std::int32_t kind,
                                  const WString& user, const WString& password) {
  const std::int64_t deadline =
      platform::Clock().nowNs() + std::int64_t{kNtripCheckTimeoutMs} * platform::kNsPerMs;
  const std::string hostText = platform::WideToUtf8(host.str());
  platform::SOCKET s = ConnectBefore(hostText, port, deadline);
  if (s == platform::INVALID_SOCKET) return eServerReplyUnknown;
  std::int32_t version = 0;
  switch (kind) {
    case 0:
      SocketHelpers::closeSocket(s);
      return eServerReplyOk;
    case 1:
      version = 2;
      break;
    case 8:
    case 9:
      version = kNtripVersion1;
      break;
    default:
      vrnutils::ReportGuardFailure(__FILE__, __LINE__, "this_is_ntrip_server", "should be true.");
      SocketHelpers::closeSocket(s);
      return eServerReplyUnknown;
  }
  if (sendNtripSourceTableRequest(s, host, port, user, password, version, false) != kNtripRequestSent) {
    SocketHelpers::closeSocket(s);
    return eServerReplyUnknown;
  }
  const NtripReplyHeader reply = ReadNtripReplyHeader(s, deadline);
  SocketHelpers::closeSocket(s);
  using End = NtripReplyHeader::End;
  // A caster that closes after its reply has ended it; one that is still
  // talking past the bound, or silent, gave no answer.
  const bool answered = reply.end == End::kComplete || (reply.end == End::kClosed && !reply.header.empty());
  if (!answered) {
    if (reply.end == End::kTooLarge || reply.end == End::kTimedOut)
      vrnutils::TraceA(
          "[checkNtripServerSync] No complete reply header from %s:%d within %u ms and %zu bytes.",
          hostText.c_str(), port, kNtripCheckTimeoutMs, kNtripMaxReplyHeaderBytes);
    else
      vrnutils::TraceA("[checkNtripServerSync] No reply from on %s:%d.", hostText.c_str(), port);
    return eServerReplyUnknown;
  }
  vrnutils::TraceA("[checkNtripServerSync] Got reply from %s:%d: '%s'.", hostText.c_str(), port,
                   reply.header.c_str());
  WString ignored;
  return processServerStatusReply(reply.header.c_str(), ignored);
}
