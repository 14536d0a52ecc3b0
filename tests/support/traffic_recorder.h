#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ports/port.h"

namespace testsupport {

// A port observer that keeps every block a port reports, in order, safe to
// read while the port runs on another thread.
class TrafficRecorder : public vrn::comm::vrn_ports::IPortObserver {
 public:
  void onDataSent(const unsigned char* data, unsigned int size) override;
  void onDataReceived(const unsigned char* data, unsigned int size) override;

  std::vector<std::string> sentBlocks() const;
  std::vector<std::string> receivedBlocks() const;
  // All blocks joined.
  std::string sentText() const;
  std::string receivedText() const;
  void clear();

 private:
  mutable std::mutex lock_;
  std::vector<std::string> sent_;
  std::vector<std::string> received_;
};

}  // namespace testsupport
