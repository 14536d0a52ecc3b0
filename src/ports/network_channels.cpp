#include "ports/network_channels.h"

#include <utility>

namespace vrn::comm::vrn_ports {

NetworkChannelRegistry& NetworkChannelRegistry::getInstance() {
  // Created on first use (thread-safe), destroyed at process exit.
  static NetworkChannelRegistry registry;
  return registry;
}

void NetworkChannelRegistry::add(std::uint32_t source, std::shared_ptr<BlockingBytePipe> pipe) {
  // A channel without a pipe has nothing to deliver: it is not listed.
  if (!pipe) {
    remove(source);
    return;
  }
  std::scoped_lock guard(lock_);
  channels_[source] = std::move(pipe);
}

void NetworkChannelRegistry::remove(std::uint32_t source) {
  std::shared_ptr<BlockingBytePipe> gone;
  {
    std::scoped_lock guard(lock_);
    const auto it = channels_.find(source);
    if (it == channels_.end()) return;
    gone = std::move(it->second);
    channels_.erase(it);
  }
  // The last reference may go here: the pipe is destroyed outside the lock.
}

std::shared_ptr<BlockingBytePipe> NetworkChannelRegistry::find(std::uint32_t source) {
  std::scoped_lock guard(lock_);
  const auto it = channels_.find(source);
  if (it == channels_.end()) return {};
  return it->second;
}

}  // namespace vrn::comm::vrn_ports
