#include "support/traffic_recorder.h"

namespace testsupport {
namespace {

std::string Joined(const std::vector<std::string>& blocks) {
  std::string all;
  for (const std::string& block : blocks) all += block;
  return all;
}

}  // namespace

void TrafficRecorder::onDataSent(const unsigned char* data, unsigned int size) {
  std::scoped_lock guard(lock_);
  sent_.emplace_back(reinterpret_cast<const char*>(data), size);
}

void TrafficRecorder::onDataReceived(const unsigned char* data, unsigned int size) {
  std::scoped_lock guard(lock_);
  received_.emplace_back(reinterpret_cast<const char*>(data), size);
}

std::vector<std::string> TrafficRecorder::sentBlocks() const {
  std::scoped_lock guard(lock_);
  return sent_;
}

std::vector<std::string> TrafficRecorder::receivedBlocks() const {
  std::scoped_lock guard(lock_);
  return received_;
}

std::string TrafficRecorder::sentText() const { return Joined(sentBlocks()); }
std::string TrafficRecorder::receivedText() const { return Joined(receivedBlocks()); }

void TrafficRecorder::clear() {
  std::scoped_lock guard(lock_);
  sent_.clear();
  received_.clear();
}

}  // namespace testsupport
