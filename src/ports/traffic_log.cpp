/*
 * Records port traffic to a file. Both observer calls end in Impl::record(), which drops a skipped
 * direction, masks secrets and, as the options ask, leaves out repeated blocks, numbers and
 * escapes the rest, then collects it in a buffer. flush() empties that buffer to disk when it
 * grows past kWriteBlock and when the recorder is destroyed. The constructor opens the file; if
 * that or a later write fails, the handle is invalid and record() returns early from then on.
 * Impl::lock guards this state, while the process-wide recording settings have a lock of their
 * own.
 */
#include "ports/traffic_log.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "platform/conversions.h"
#include "platform/data_folder.h"
#include "platform/kernel.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "platform/win_error.h"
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

// A code without a row gives ".": 2 becomes "(STX)", while 5 and 9 become a dot. CR and LF need no
// row because EscapeTraffic handles them before it asks here.
const char* ControlText(unsigned char code) {
  for (const ControlName& row : kControlNames)
    if (row.code == code) return row.text;
  return ".";
}

bool IsLineEnd(unsigned char b) { return b == '\r' || b == '\n'; }

// 128 bits of a keyless BLAKE2b: two distinct blocks share one by chance
// far less often than a disk fails.
struct BlockDigest {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  bool operator==(const BlockDigest&) const = default;
};

struct BlockDigestHash {
  std::size_t operator()(const BlockDigest& d) const { return static_cast<std::size_t>(d.low); }
};

// False when libsodium cannot start: every block then counts as new.
bool DigestOf(const std::string& text, BlockDigest& out) {
  // Runs once, on the first call, even with several recorders on different threads. sodium_init()
  // returns 1 when the library was already started, which counts as ready too.
  static const bool ready = sodium_init() >= 0;
  if (!ready) return false;
  unsigned char bytes[sizeof(BlockDigest)];
  crypto_generichash(bytes, sizeof bytes, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                     nullptr, 0);
  std::memcpy(&out.high, bytes, sizeof out.high);
  std::memcpy(&out.low, bytes + sizeof out.high, sizeof out.low);
  return true;
}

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

// The bytes 02 41 0D 0A 0D 42 80 become "(STX)A", one CR LF, then "B.". A run of line ends is
// tracked within one call, not across blocks.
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
    close();
  }

  void open() {
    name = FileFor(options.path);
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
    if (file == platform::kInvalidHandle) {
      vrnutils::TraceA("CommTrafficLog: cannot open %s (error %u); nothing is recorded", name.c_str(),
                       platform::GetLastError());
      return;
    }
    // An existing file opens at offset 0; without this move the new record would overwrite the old
    // one.
    platform::SetFilePointer(file, 0, nullptr, platform::kFileEnd);
    buffer.append(kSeparatorLength, '=');
    buffer += "\r\n";
  }

  void close() {
    platform::CloseHandle(file);
    file = platform::kInvalidHandle;
  }

  // A failed write closes the file: what follows would only be lost in silence
  // or land in the file with a hole before it.
  void flush() {
    std::size_t done = 0;
    while (done < buffer.size()) {
      std::uint32_t count = 0;
      const auto size = static_cast<std::uint32_t>(buffer.size() - done);
      // WriteFile may take only part of the data, so the loop goes on from done. Success with a
      // count of 0 is treated as a failure, since the loop would otherwise never end.
      if (!platform::WriteFile(file, buffer.data() + done, size, &count, nullptr) || count == 0) {
        const std::uint32_t error = platform::GetLastError();
        vrnutils::TraceA(
            "CommTrafficLog: writing %s failed (error %u) with %zu bytes not written; recording stopped",
            name.c_str(), error, buffer.size() - done - count);
        failed = true;
        close();
        break;
      }
      done += count;
    }
    buffer.clear();
  }

  // True when the block is to be written: new, or new since the digests were
  // last forgotten.
  bool firstTime(const std::string& text) {
    BlockDigest digest;
    if (!DigestOf(text, digest)) return true;
    if (seen.contains(digest)) return false;
    // With 4096 digests held, the next new block empties the set and is then its single entry.
    if (seen.size() >= kUniqueBlockLimit) seen.clear();
    seen.insert(digest);
    return true;
  }

  void record(bool sent, const unsigned char* data, unsigned int size) {
    std::scoped_lock guard(lock);
    if (sent ? options.skipSent != 0 : options.skipReceived != 0) return;
    if (file == platform::kInvalidHandle || size == 0) return;
    // Masked before anything else looks at it: not even a digest of a secret is kept.
    std::string text(reinterpret_cast<const char*>(data), size);
    secrets.mask(sent, reinterpret_cast<unsigned char*>(text.data()), text.size());
    // Compared after masking and before numbering: two blocks that differ just in masked bytes
    // count as the same, and the running number cannot make a repeat look new. A repeat returns
    // here and uses up no number.
    if (options.unique != 0 && !firstTime(text)) return;
    std::string line;
    // Both directions share one counter from 0, so a send and the reply after it give "S000000:"
    // and "R000001:".
    if (options.numbered != 0) line = platform::Format(sent ? "S%06u:" : "R%06u:", number++);
    line += options.escape != 0 ? EscapeTraffic(reinterpret_cast<const unsigned char*>(text.data()),
                                                static_cast<unsigned int>(text.size()))
                                : text;
    buffer += line;
    // A buffer of exactly 8192 bytes stays; one byte more writes out everything collected, so a
    // write can be larger than kWriteBlock.
    if (buffer.size() > kWriteBlock) flush();
  }

  PortTrafficLogOptions options;
  std::string name;         // the file in the data folder
  mutable std::mutex lock;  // everything below
  platform::HANDLE file = platform::kInvalidHandle;
  bool failed = false;
  std::string buffer;
  std::uint32_t number = 0;
  std::unordered_set<BlockDigest, BlockDigestHash> seen;
  TrafficSecretMask secrets;
};

CommTrafficLog::CommTrafficLog(const PortTrafficLogOptions& options)
    : impl_(std::make_unique<Impl>(options)) {
  impl_->open();
}

// Defined here because unique_ptr needs the complete Impl to delete it.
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

bool CommTrafficLog::writeFailed() const {
  std::scoped_lock guard(impl_->lock);
  return impl_->failed;
}

std::size_t CommTrafficLog::uniqueBlocksHeld() const {
  std::scoped_lock guard(impl_->lock);
  return impl_->seen.size();
}

// Cuts at the last separator: "logs/a.txt" and "a.txt" both name "a.txt", while "logs/" leaves
// nothing and gives an empty result. "." and ".." are refused because they name folders, not
// files.
std::string CommTrafficLog::FileFor(const CVrnStringW& path) {
  const std::string text = platform::WideToUtf8(path.str());
  // Settings may hold a path of either kind of separator; only its last part is kept.
  const std::size_t cut = text.find_last_of("/\\");
  const std::string name = cut == std::string::npos ? text : text.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return {};
  return platform::DataFile("/" + name);
}

}  // namespace vrn::comm::vrn_ports
