#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/export.h"
#include "runtime/byte_pipe.h"

namespace vrn::comm::vrn_ports {

// The process-wide registry of network channels: each data source (the key
// a forwarding command carries) names the pipe in which its channel
// collects the bytes it received.
class SONDREL_API NetworkChannelRegistry {
 public:
  // Created on first use under a lock.
  static NetworkChannelRegistry& getInstance();

  // Replaces an earlier pipe of the same source.
  void add(std::uint32_t source, std::shared_ptr<BlockingBytePipe> pipe);
  void remove(std::uint32_t source);
  // An empty pointer for an unknown source.
  std::shared_ptr<BlockingBytePipe> find(std::uint32_t source);

 private:
  NetworkChannelRegistry() = default;

  std::mutex lock_;
  std::map<std::uint32_t, std::shared_ptr<BlockingBytePipe>> channels_;
};

}  // namespace vrn::comm::vrn_ports
