#include "support/trace_capture.h"

#include "platform/trace.h"

namespace testsupport {

TraceCapture::TraceCapture() {
  platform::SetTraceCallback([this](std::string_view line) {
    std::scoped_lock guard(lock_);
    lines_.emplace_back(line);
  });
}

TraceCapture::~TraceCapture() { platform::SetTraceSink(platform::TraceSinkKind::Off); }

std::vector<std::string> TraceCapture::lines() const {
  std::scoped_lock guard(lock_);
  return lines_;
}

bool TraceCapture::contains(const std::string& text) const {
  std::scoped_lock guard(lock_);
  for (const auto& l : lines_)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

int TraceCapture::count(const std::string& text) const {
  std::scoped_lock guard(lock_);
  int n = 0;
  for (const auto& l : lines_)
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

void TraceCapture::clear() {
  std::scoped_lock guard(lock_);
  lines_.clear();
}

}  // namespace testsupport
