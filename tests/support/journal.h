#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// The order in which a driver and its port saw things happen.
class Journal {
 public:
  void add(const std::string& entry) {
    std::scoped_lock guard(lock_);
    entries_.push_back(entry);
  }
  std::vector<std::string> entries() const {
    std::scoped_lock guard(lock_);
    return entries_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> entries_;
};

}  // namespace testsupport
