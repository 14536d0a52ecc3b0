#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/export.h"
#include "platform/net.h"

// Whether the network can be used before a connection is tried: an active
// adapter, a host and port that answer, the Internet at all; and a plain
// TCP connect with a time-out.
namespace NetworkCommunication {

// Error codes of OpenNetwork.
inline constexpr int kOpenOk = 1;
inline constexpr int kOpenNoSocket = 6;
inline constexpr int kOpenFailed = 7;

// Connects to host:port; timeoutSeconds -1 blocks. The socket, or
// INVALID_SOCKET with *error (when given) set to 6 or 7; 1 on success.
SONDREL_API platform::SOCKET OpenNetwork(const wchar_t* host, int port, int* error, int timeoutSeconds);
// Closes the socket and sets it to INVALID_SOCKET; always true.
SONDREL_API bool CloseNetwork(platform::SOCKET& socket);

}  // namespace NetworkCommunication

// Logs "Method [<name>] finished in <s> seconds." when it ends.
class SONDREL_API MethodTimer {
 public:
  explicit MethodTimer(const char* name);
  ~MethodTimer();
  MethodTimer(const MethodTimer&) = delete;
  MethodTimer& operator=(const MethodTimer&) = delete;

 private:
  const char* name_;
  std::uint32_t startTick_;
};

// One probe at a time: a connect on a thread of its own, given up after
// max(timeoutMs, 2000) ms and 1000 ms more.
SONDREL_API bool IsHostConnectionAvailable(const wchar_t* host, int port, int timeoutMs);
// host null: the root server's name look-up decides. Otherwise a probe of
// host:port, remembered for 5 minutes while the adapters stay the same.
SONDREL_API bool IsInternetConnected(const wchar_t* host, int port, bool force);
// True when the configured root server's name resolves.
SONDREL_API bool IsRootHostAvailable();
// True when an adapter has an address; fingerprint, when given, receives a
// hash of what the adapters are, which changes with any of their addresses.
SONDREL_API bool HasActiveNetworkAdapters(std::uint32_t* fingerprint);

namespace NetworkCommunication {
// The name that IsRootHostAvailable looks up ("a.root-servers.net" unless set).
SONDREL_API void SetRootHostName(const std::string& name);
SONDREL_API std::string RootHostName();
// The look-up itself (null restores the system's): true when the name resolves.
using HostResolver = std::function<bool(const std::string& name)>;
SONDREL_API void SetHostResolver(HostResolver resolver);
}  // namespace NetworkCommunication
