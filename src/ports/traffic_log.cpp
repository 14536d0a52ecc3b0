#include "ports/traffic_log.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "platform/conversions.h"
#include "platform/data_folder.h"
#include "platform/kernel.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "ports/traffic_mask.h"

namespace vrn::comm::vrn_ports {
namespace {

struct ControlName {
  unsigned char code;
  const char* text;
};

constexpr ControlName kControlNames[] = {
    {0, "(NUL)"},  {1, "(SOH)"},  {2, "(STX)"},  {3, "(ETX)"},  {4, "(EOT)"},  {6, "(ACK)"},
    {17, "(DC1)"}, {18, "(DC2)"}, {19, "(DC3)"}, {20, "(DC4)"}, {21, "(NAK)"}, {27, "(ESC)"},
};

const char* ControlText(unsigned char code) {
  for (const ControlName& row : kControlNames)
    if (row.code == code) return row.text;
  return ".";
}

bool IsLineEnd(unsigned char b) { return b == '\r' || b == '\n'; }

std::mutex& RecordingLock() {
  static std::mutex lock;
  return lock;
}

PortTrafficRecording& Recording() {
  static PortTrafficRecording recording;
  return recording;
}

}  // namespace

PortTrafficRecording GetPortTrafficRecording() {
  std::scoped_lock guard(RecordingLock());
  return Recording();
}

void SetPortTrafficRecording(const PortTrafficRecording& recording) {
  std::scoped_lock guard(RecordingLock());
  Recording() = recording;
}

std::string EscapeTraffic(const unsigned char* data, unsigned int size) {
  std::string out;
  bool afterLineBreak = false;
  for (unsigned int i = 0; i < size; ++i) {
    const unsigned char b = data[i];
    if (IsLineEnd(b)) {
      if (!afterLineBreak) out += "\r\n";
      afterLineBreak = true;
    } else if (b < 32) {
      out += ControlText(b);
    } else if (b < 128) {
      out += static_cast<char>(b);
      afterLineBreak = false;
    } else {
      out += '.';
    }
  }
  return out;
}

struct CommTrafficLog::Impl {
  explicit Impl(const PortTrafficLogOptions& given) : options(given) {}
  ~Impl() {
    if (file == platform::kInvalidHandle) return;
    flush();
    platform::CloseHandle(file);
  }

  void open() {
    const std::string name = FileFor(options.path);
    if (name.empty()) {
      vrnutils::TraceA("CommTrafficLog: the recording path names no file");
      return;
    }
    const std::wstring wide = platform::Utf8ToWide(name);
    const bool append = options.append != 0;
    file = platform::CreateFileW(
        wide.c_str(), append ? platform::kGenericRead | platform::kGenericWrite : platform::kGenericWrite, 0,
        nullptr, append ? platform::kOpenExisting : platform::kCreateAlways, platform::kFileAttributeNormal,
        nullptr);
    if (file == platform::kInvalidHandle) return;
    platform::SetFilePointer(file, 0, nullptr, platform::kFileEnd);
    buffer.append(kSeparatorLength, '=');
    buffer += "\r\n";
  }

  void flush() {
    std::size_t done = 0;
    while (done < buffer.size()) {
      std::uint32_t count = 0;
      const auto size = static_cast<std::uint32_t>(buffer.size() - done);
      if (!platform::WriteFile(file, buffer.data() + done, size, &count, nullptr) || count == 0) break;
      done += count;
    }
    buffer.clear();
  }

  void record(bool sent, const unsigned char* data, unsigned int size) {
    std::scoped_lock guard(lock);
    if (sent ? options.skipSent != 0 : options.skipReceived != 0) return;
    if (file == platform::kInvalidHandle || size == 0) return;
    // Masked before anything else looks at it: the list of texts seen holds no secrets either.
    std::string text(reinterpret_cast<const char*>(data), size);
    secrets.mask(sent, reinterpret_cast<unsigned char*>(text.data()), text.size());
    if (options.unique != 0 && !seen.insert(text).second) return;
    std::string line;
    if (options.numbered != 0) line = platform::Format(sent ? "S%06u:" : "R%06u:", number++);
    line += options.escape != 0 ? EscapeTraffic(reinterpret_cast<const unsigned char*>(text.data()),
                                                static_cast<unsigned int>(text.size()))
                                : text;
    buffer += line;
    if (buffer.size() > kWriteBlock) flush();
  }

  PortTrafficLogOptions options;
  std::mutex lock;  // everything below
  platform::HANDLE file = platform::kInvalidHandle;
  std::string buffer;
  std::uint32_t number = 0;
  std::unordered_set<std::string> seen;
  TrafficSecretMask secrets;
};

CommTrafficLog::CommTrafficLog(const PortTrafficLogOptions& options)
    : impl_(std::make_unique<Impl>(options)) {
  impl_->open();
}

CommTrafficLog::~CommTrafficLog() = default;

void CommTrafficLog::onDataSent(const unsigned char* data, unsigned int size) {
  impl_->record(true, data, size);
}

void CommTrafficLog::onDataReceived(const unsigned char* data, unsigned int size) {
  impl_->record(false, data, size);
}

bool CommTrafficLog::isOpen() const {
  std::scoped_lock guard(impl_->lock);
  return impl_->file != platform::kInvalidHandle;
}

std::string CommTrafficLog::FileFor(const CVrnStringW& path) {
  const std::string text = platform::WideToUtf8(path.str());
  // Settings may hold a path of either kind of separator; only its last part is kept.
  const std::size_t cut = text.find_last_of("/\\");
  const std::string name = cut == std::string::npos ? text : text.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return {};
  return platform::DataFile("/" + name);
}

}  // namespace vrn::comm::vrn_ports
