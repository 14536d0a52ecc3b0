#include "ports/network_reachability.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "platform/net_interfaces.h"
#include "platform/text_codec.h"
#include "platform/threads.h"
#include "platform/trace.h"
#include "platform/wake_event.h"
#include "platform/win_error.h"
#include "runtime/socket_helpers.h"

namespace {

constexpr int kProbeConnectSeconds = 25;
constexpr int kMinProbeJoinMs = 2000;
constexpr int kExtraProbeJoinMs = 1000;
constexpr int kInternetProbeMs = 4000;
// A cancelled connect returns at once; its own time-out bounds it anyway.
constexpr unsigned kProbeStopMs = (kProbeConnectSeconds + 5) * 1000;
constexpr std::int64_t kCacheAgeNs = 300000 * platform::kNsPerMs;

std::string Narrow(const wchar_t* text) {
  return text != nullptr ? platform::WideToUtf8(text) : std::string();
}

platform::SOCKET Fail(const char* text, platform::SOCKET socket, int* error) {
  const int code = platform::WSAGetLastError();
  CVrnStringT<wchar_t> description;
  SocketHelpers::errorText(code, description);
  vrnutils::TraceA("%s. Last error: %d. Description: %s", text, code,
                   platform::WideToUtf8(description.c_str()).c_str());
  if (error != nullptr) *error = NetworkCommunication::kOpenFailed;
  SocketHelpers::closeSocket(socket);
  return platform::INVALID_SOCKET;
}

// OpenNetwork with a wake-up that gives a waiting connect up at once.
platform::SOCKET Open(const wchar_t* host, int port, int* error, int timeoutSeconds,
                      const platform::WakeEvent* wake) {
  const std::string name = Narrow(host);
  vrnutils::TraceA("[NetworkCommunication.OpenNetwork] %s:%d. timeout: %d.", name.c_str(), port,
                   timeoutSeconds);
  if (error != nullptr) *error = NetworkCommunication::kOpenOk;
  const platform::SOCKET socket = platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == platform::INVALID_SOCKET) {
    if (error != nullptr) *error = NetworkCommunication::kOpenNoSocket;
    return platform::INVALID_SOCKET;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
  address.sin_addr.s_addr = platform::inet_addr(name.c_str());
  if (address.sin_addr.s_addr == INADDR_NONE && !platform::GetHostAddressIPv4(name.c_str(), address.sin_addr))
    return Fail("[NetworkCommunication.OpenNetwork] Failed to get host.", socket, error);
  const bool timed = timeoutSeconds != -1;
  if (timed && !SocketHelpers::setNonBlocking(socket))
    return Fail("[NetworkCommunication.OpenNetwork] Failed to put socket in non-blocking.", socket, error);
  if (platform::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
      platform::SOCKET_ERROR) {
    const bool connected =
        timed && timeoutSeconds >= 0 &&
        SocketHelpers::completeConnect(socket, static_cast<std::uint64_t>(timeoutSeconds) * 1000, wake);
    if (!connected) return Fail("[NetworkCommunication.OpenNetwork] Connect failed.", socket, error);
  }
  if (timed && !SocketHelpers::setBlocking(socket))
    return Fail("L[NetworkCommunication.OpenNetwork] Failed to restore socket mode.", socket, error);
  return socket;
}

// What a probe thread works on; shared, so a thread is never left with a
// freed record.
struct ProbeRequest {
  std::wstring host;
  int port = 0;
  int error = 0;
  platform::WakeEvent cancel;
  platform::WakeEvent done;
};

unsigned long RunProbe(void* parameter) {
  auto* held = static_cast<std::shared_ptr<ProbeRequest>*>(parameter);
  const std::shared_ptr<ProbeRequest> request = *held;
  delete held;
  platform::SOCKET socket =
      Open(request->host.c_str(), request->port, &request->error, kProbeConnectSeconds, &request->cancel);
  NetworkCommunication::CloseNetwork(socket);
  request->done.set();
  return 0;
}

std::mutex& ProbeLock() {
  static std::mutex lock;
  return lock;
}

struct ReachabilityCache {
  std::mutex lock;
  std::map<std::string, std::int64_t> lastSuccessNs;
  std::uint32_t fingerprint = 0;
};

ReachabilityCache& Cache() {
  static ReachabilityCache cache;
  return cache;
}

struct RootHost {
  std::mutex lock;
  std::string name = "a.root-servers.net";
  NetworkCommunication::HostResolver resolver;
};

RootHost& Root() {
  static RootHost root;
  return root;
}

// FNV-1a: unlike a sum or an XOR of the characters, it tells reordered
// digits apart ("10.0.0.12" and "10.0.0.21").
std::uint32_t Fingerprint(const std::string& text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace

namespace NetworkCommunication {

platform::SOCKET OpenNetwork(const wchar_t* host, int port, int* error, int timeoutSeconds) {
  const MethodTimer timer("NetworkCommunication::OpenNetwork");
  return Open(host, port, error, timeoutSeconds, nullptr);
}

bool CloseNetwork(platform::SOCKET& socket) {
  const MethodTimer timer("NetworkCommunication::CloseNetwork");
  SocketHelpers::closeSocket(socket);
  socket = platform::INVALID_SOCKET;
  vrnutils::TraceA("[NetworkCommunication.CloseNetwork]");
  return true;
}

}  // namespace NetworkCommunication

MethodTimer::MethodTimer(const char* name) : name_(name), startTick_(platform::GetTickCount()) {}

MethodTimer::~MethodTimer() {
  const std::uint32_t elapsed = platform::GetTickCount() - startTick_;
  vrnutils::TraceA("Method [%s] finished in %f seconds.", name_ != nullptr ? name_ : "unknown",
                   elapsed * 0.001);
}

bool IsHostConnectionAvailable(const wchar_t* host, int port, int timeoutMs) {
  const MethodTimer timer("IsHostConnectionAvailable");
  const std::scoped_lock probe(ProbeLock());
  auto request = std::make_shared<ProbeRequest>();
  request->host = host != nullptr ? host : L"";
  request->port = port;
  auto* parameter = new std::shared_ptr<ProbeRequest>(request);
  const vrnutils::ThreadHandle thread =
      vrnutils::CreateNamedThread(__FILE__, __LINE__, "HostProbe", RunProbe, parameter);
  if (thread == 0) {
    delete parameter;
    return false;
  }
  vrnutils::RegisterThread(thread);
  const std::int64_t startNs = platform::Clock().nowNs();
  const std::int64_t firstNs = startNs + std::max(timeoutMs, kMinProbeJoinMs) * platform::kNsPerMs;
  if (request->done.waitUntil(firstNs)) {
    vrnutils::StopThread(thread, kProbeStopMs, L"host probe");
    return request->error == NetworkCommunication::kOpenOk;
  }
  if (!request->done.waitUntil(firstNs + kExtraProbeJoinMs * platform::kNsPerMs)) {
    // The connect wakes on this and ends at once.
    request->cancel.set();
  }
  vrnutils::StopThread(thread, kProbeStopMs, L"host probe");
  return false;
}

bool IsInternetConnected(const wchar_t* host, int port, bool force) {
  const MethodTimer timer("IsInternetConnected");
  const std::string name = Narrow(host);
  std::uint32_t fingerprint = 0;
  if (HasActiveNetworkAdapters(&fingerprint)) {
    if (host != nullptr) {
      char key[600];
      std::snprintf(key, sizeof key, "%s:%d", name.c_str(), port);
      ReachabilityCache& cache = Cache();
      const std::scoped_lock guard(cache.lock);
      if (fingerprint != cache.fingerprint) cache.lastSuccessNs.clear();
      const auto cached = cache.lastSuccessNs.find(key);
      const std::int64_t nowNs = platform::Clock().nowNs();
      if (!force && fingerprint == cache.fingerprint && cached != cache.lastSuccessNs.end() &&
          nowNs - cached->second < kCacheAgeNs) {
        vrnutils::TraceA("[NetworkCommunication.IsInternetConnected] %s:%d - YES for less then 5 min ago.",
                         name.c_str(), port);
        return true;
      }
      cache.fingerprint = fingerprint;
      const bool ok = IsHostConnectionAvailable(host, port, kInternetProbeMs);
      if (ok) {
        cache.lastSuccessNs[key] = platform::Clock().nowNs();
      } else if (cached != cache.lastSuccessNs.end()) {
        cache.lastSuccessNs.erase(cached);
      }
      if (ok) {
        vrnutils::TraceA("[NetworkCommunication.IsInternetConnected] %s:%d - YES.", name.c_str(), port);
        return true;
      }
    } else if (IsRootHostAvailable()) {
      vrnutils::TraceA("[NetworkCommunication.IsInternetConnected] YES. Root host is available.");
      return true;
    }
  }
  vrnutils::TraceA("[NetworkCommunication.IsInternetConnected] NO. Host [%s:%d] is unavailable.",
                   name.c_str(), port);
  return false;
}

bool IsRootHostAvailable() {
  const MethodTimer timer("IsRootHostAvailable");
  std::string name;
  NetworkCommunication::HostResolver resolver;
  {
    RootHost& root = Root();
    const std::scoped_lock guard(root.lock);
    name = root.name;
    resolver = root.resolver;
  }
  if (resolver) return resolver(name);
  in_addr address{};
  return platform::GetHostAddressIPv4(name.c_str(), address);
}

bool HasActiveNetworkAdapters(std::uint32_t* fingerprint) {
  const MethodTimer timer("HasActiveNetworkAdapters");
  std::vector<platform::NetInterfaceAddress> adapters;
  if (!platform::NetInterfaces().list(adapters)) return false;
  std::string descriptor;
  bool active = false;
  for (const platform::NetInterfaceAddress& adapter : adapters) {
    const std::string address = platform::InetToText(adapter.address);
    const std::string mask = platform::InetToText(adapter.netmask);
    vrnutils::TraceA("Adapter Name: %s", adapter.name.c_str());
    vrnutils::TraceA("IP %s", address.c_str());
    descriptor += adapter.name;
    descriptor += address;
    descriptor += mask;
    if (!address.empty() && address != "0.0.0.0") {
      vrnutils::TraceA("IP selected %s:%s", address.c_str(), mask.c_str());
      vrnutils::TraceA("[HasActiveNetworkAdapters] Adapter Selected %s", adapter.name.c_str());
      active = true;
    }
  }
  if (fingerprint != nullptr) *fingerprint = Fingerprint(descriptor);
  return active;
}

namespace NetworkCommunication {

void SetRootHostName(const std::string& name) {
  RootHost& root = Root();
  const std::scoped_lock guard(root.lock);
  root.name = name;
}

std::string RootHostName() {
  RootHost& root = Root();
  const std::scoped_lock guard(root.lock);
  return root.name;
}

void SetHostResolver(HostResolver resolver) {
  RootHost& root = Root();
  const std::scoped_lock guard(root.lock);
  root.resolver = std::move(resolver);
}

}  // namespace NetworkCommunication
