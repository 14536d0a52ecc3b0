#include "platform/net_interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <atomic>
#include <cerrno>

#include "platform/win_error.h"

namespace platform {
namespace {

class SystemNetInterfaces : public NetIfEnumerator {
 public:
  bool list(std::vector<NetInterfaceAddress>& out) override {
    out.clear();
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) {
      WSASetLastErrorFromErrno(errno);
      return false;
    }
    for (const ifaddrs* entry = all; entry != nullptr; entry = entry->ifa_next) {
      if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
      if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
      NetInterfaceAddress one;
      one.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
      one.address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
      if (entry->ifa_netmask != nullptr && entry->ifa_netmask->sa_family == AF_INET)
        one.netmask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr;
      out.push_back(one);
    }
    ::freeifaddrs(all);
    return true;
  }
};

std::atomic<NetIfEnumerator*> g_installed{nullptr};

}  // namespace

NetIfEnumerator& NetInterfaces() {
  static SystemNetInterfaces system;
  NetIfEnumerator* installed = g_installed.load();
  return installed != nullptr ? *installed : system;
}

void SetNetInterfaces(NetIfEnumerator* list) { g_installed.store(list); }

}  // namespace platform
