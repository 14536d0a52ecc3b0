#include "support/serial_line_recorder.h"

#include <map>
#include <mutex>

#include "platform/serial_device.h"

namespace testsupport {
namespace {

// The bits a real line keeps as asked and the recorder keeps for it.
constexpr tcflag_t kKeptBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
// What a pseudo-terminal runs at whatever was asked; some refuse a request
// (EINVAL) whose only change is one they cannot make.
constexpr tcflag_t kPtyFrame = CS8;
constexpr tcflag_t kPtyDrops = CSIZE | PARENB | PARODD | CMSPAR;

}  // namespace

struct SerialLineRecorder::Backend : platform::SerialLineBackend {
  int getAttributes(const std::string& path, int fd, termios& settings) override {
    if (::tcgetattr(fd, &settings) != 0) return -1;
    std::scoped_lock guard(lock);
    const auto it = kept.find(path);
    if (it != kept.end()) settings.c_cflag = (settings.c_cflag & ~kKeptBits) | it->second;
    return 0;
  }
  int setAttributes(const std::string& path, int fd, const termios& settings) override {
    {
      std::scoped_lock guard(lock);
      asked[path].push_back(settings);
    }
    termios onTty = settings;
    onTty.c_cflag = (onTty.c_cflag & ~kPtyDrops) | kPtyFrame;
    if (::tcsetattr(fd, TCSANOW, &onTty) != 0) return -1;
    std::scoped_lock guard(lock);
    kept[path] = settings.c_cflag & kKeptBits;
    return 0;
  }

  mutable std::mutex lock;  // everything below
  std::map<std::string, std::vector<termios>> asked;
  std::map<std::string, tcflag_t> kept;
};

SerialLineRecorder::SerialLineRecorder() : backend_(std::make_shared<Backend>()) {
  platform::SetSerialLineBackend(backend_);
}

SerialLineRecorder::~SerialLineRecorder() { platform::SetSerialLineBackend(nullptr); }

std::vector<termios> SerialLineRecorder::requests(const std::string& path) const {
  std::scoped_lock guard(backend_->lock);
  const auto it = backend_->asked.find(path);
  return it != backend_->asked.end() ? it->second : std::vector<termios>{};
}

}  // namespace testsupport
