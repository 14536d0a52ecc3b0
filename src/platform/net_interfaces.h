#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

#include "platform/export.h"

// The controller's own IPv4 addresses: one list that every network feature
// reads, built on getifaddrs and replaceable by tests.
namespace platform {

struct NetInterfaceAddress {
  std::string name;  // the interface's name
  in_addr address{};
  in_addr netmask{};
};

class SONDREL_API NetIfEnumerator {
 public:
  virtual ~NetIfEnumerator() = default;
  // The IPv4 addresses of the interfaces that are up and not loopback, in
  // the system's order. false when the system could not be asked (the
  // sockets error tells why); out is then empty.
  virtual bool list(std::vector<NetInterfaceAddress>& out) = 0;
};

// The list in use: the system's unless a test installed another.
SONDREL_API NetIfEnumerator& NetInterfaces();
// Installs a list (nullptr restores the system's). Safe while other threads
// read it, as long as the installed one outlives their calls.
SONDREL_API void SetNetInterfaces(NetIfEnumerator* list);

// Installs a list for the life of the object and restores the system's.
class ScopedNetInterfaces {
 public:
  explicit ScopedNetInterfaces(NetIfEnumerator& list) { SetNetInterfaces(&list); }
  ~ScopedNetInterfaces() { SetNetInterfaces(nullptr); }
  ScopedNetInterfaces(const ScopedNetInterfaces&) = delete;
  ScopedNetInterfaces& operator=(const ScopedNetInterfaces&) = delete;
};

}  // namespace platform
