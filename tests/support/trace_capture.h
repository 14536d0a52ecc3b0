#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Collects every trace line while it lives; the sink is switched off after.
class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::vector<std::string> lines() const;
  // True when some line contains the text.
  bool contains(const std::string& text) const;
  // How many lines contain the text.
  int count(const std::string& text) const;
  void clear();

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace testsupport
