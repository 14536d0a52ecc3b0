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

// The last path segments of the parameters that hold a PIN or a password:
// "modem/a/pin", "dev/phone/a/pin", "bt/device/pincode", "wlan/ap/passwd",
// "net/passwd", "ntrip/server/passwd", with or without "/par/" in front.
constexpr std::string_view kSecretLeaves[] = {"pin", "pincode", "passwd"};

// Reply tags that read a PIN or a password back end with one of these
// ("ABOUT_BT_PIN", "ABOUT_EXT_WLAN_TCPPWD", "BT_PIN").
constexpr std::string_view kSecretTagEnds[] = {"PIN", "PWD"};

// A receiver keeps at most this much of a command line; longer ones are not
// inspected further.
constexpr std::size_t kLineLimit = 1100;
constexpr std::size_t kTagLimit = 99;

// "[%tag%]set,<path>," with the comma that ends the path last.
bool SetsSecret(std::string_view line) {
  if (!line.empty() && line.front() == '%') {
    const std::size_t close = line.find('%', 1);
    if (close == std::string_view::npos) return false;
    line.remove_prefix(close + 1);
  }
  constexpr std::string_view kSet = "set,";
  if (!line.starts_with(kSet)) return false;
  line.remove_prefix(kSet.size());
  if (line.find(',') != line.size() - 1) return false;
  std::string_view path = line.substr(0, line.size() - 1);
  if (path.starts_with('/')) path.remove_prefix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view leaf = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return std::find(std::begin(kSecretLeaves), std::end(kSecretLeaves), leaf) != std::end(kSecretLeaves);
}

bool IsSecretTag(std::string_view tag) {
  return std::any_of(std::begin(kSecretTagEnds), std::end(kSecretTagEnds),
                     [tag](std::string_view end) { return tag.ends_with(end); });
}

// Follows command lines across blocks: the value of a line that sets a
// secret parameter is masked up to the line end (its check value with it).
class SetLineMask {
 public:
  bool masks(unsigned char b) {
    if (IsLineEnd(b)) {
      line_.clear();
      masking_ = false;
      return false;
    }
    if (masking_) return true;
    if (line_.size() >= kLineLimit) return false;
    line_ += static_cast<char>(b);
    if (b == ',' && SetsSecret(line_)) masking_ = true;
    return false;
  }

 private:
  std::string line_;
  bool masking_ = false;
};

// Follows reply frames ("RE"/"ER", three hex digits of the body length, then
// "%tag%" and the text) across blocks: the text of a reply whose tag reads a
// secret is masked for the length the frame gives.
class ReplyMask {
 public:
  bool masks(unsigned char b) {
    if (remaining_ > 0) {
      --remaining_;
      return true;
    }
    step(b);
    return false;
  }

 private:
  enum class State { kIdle, kAfterR, kAfterE, kLength, kOpen, kTag };

  void step(unsigned char b) {
    switch (state_) {
      case State::kIdle:
        if (b == 'R') state_ = State::kAfterR;
        if (b == 'E') state_ = State::kAfterE;
        return;
      case State::kAfterR:
      case State::kAfterE:
        if (b == static_cast<unsigned char>(state_ == State::kAfterR ? 'E' : 'R')) {
          state_ = State::kLength;
          digits_ = 0;
          length_ = 0;
          return;
        }
        break;
      case State::kLength: {
        const int v = vrnutils::HexDigitValue(static_cast<wchar_t>(b));
        if (v >= 0) {
          length_ = length_ * 16 + static_cast<std::size_t>(v);
          if (++digits_ == 3) state_ = State::kOpen;
          return;
        }
        break;
      }
      case State::kOpen:
        if (b == '%') {
          state_ = State::kTag;
          tag_.clear();
          return;
        }
        break;
      case State::kTag:
        if (b == '%') {
          state_ = State::kIdle;
          if (IsSecretTag(tag_) && length_ > tag_.size() + 2) remaining_ = length_ - tag_.size() - 2;
          return;
        }
        if (!IsLineEnd(b) && tag_.size() < kTagLimit) {
          tag_ += static_cast<char>(b);
          return;
        }
        break;
    }
    // Not a frame after all: the byte may start the next one.
    state_ = State::kIdle;
    step(b);
  }

  State state_ = State::kIdle;
  int digits_ = 0;
  std::size_t length_ = 0;
  std::string tag_;
  std::size_t remaining_ = 0;
};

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
    for (char& c : text) {
      const auto b = static_cast<unsigned char>(c);
      bool secret = sent ? sentLines.masks(b) : receivedLines.masks(b);
      if (!sent) secret = receivedReplies.masks(b) || secret;
      if (secret && !IsLineEnd(b)) c = static_cast<char>(RSPort::kMaskByte);
    }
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
  SetLineMask sentLines;
  SetLineMask receivedLines;
  ReplyMask receivedReplies;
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
