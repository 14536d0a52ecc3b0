#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/export.h"
#include "platform/vrn_string.h"
#include "ports/port.h"

// The port traffic recorder: a port observer that writes what a device
// sends and receives into a text file of the data folder.
namespace vrn::comm::vrn_ports {

// How a recorder writes. A fresh record numbers, appends and escapes.
struct SONDREL_API PortTrafficLogOptions {
  // Only its file name counts: the file is always in the data folder.
  CVrnStringW path;
  // Each entry starts with "S%06u:" (sent) or "R%06u:" (received).
  std::uint8_t numbered = 1;
  // Adds to an existing file; without one nothing is recorded.
  std::uint8_t append = 1;
  // Control bytes as names ("(STX)"), line ends as CR LF, bytes over 127 as ".".
  std::uint8_t escape = 1;
  // A block already written once is not written again (see
  // CommTrafficLog::kUniqueBlockLimit for how long "once" is remembered).
  std::uint8_t unique = 0;
  std::uint8_t skipSent = 0;
  std::uint8_t skipReceived = 0;
};

// Whether the application wants port traffic recorded, and where.
struct SONDREL_API PortTrafficRecording {
  bool enabled = false;
  CVrnStringW path;
};
// Copies under a lock; any thread may call them.
SONDREL_API PortTrafficRecording GetPortTrafficRecording();
SONDREL_API void SetPortTrafficRecording(const PortTrafficRecording& recording);

// The bytes as readable text: CR and LF as one CR LF per run of line ends,
// other control bytes by name or as ".", bytes over 127 as ".".
SONDREL_API std::string EscapeTraffic(const unsigned char* data, unsigned int size);

// Writes the traffic of the ports it observes. Secrets never reach the file:
// what a sensitive send masked arrives masked, the value of a command that
// sets a PIN or a password ("set,modem/a/pin,..", "set,wlan/ap/passwd,..")
// is masked in both directions, and so is the text of a reply whose tag asks
// for one ("%ABOUT_BT_PIN%", "%ABOUT_EXT_WLAN_PWD%"). Observer calls come
// under the port's lock; the file is written in blocks of 8 KB and at the end.
// A file that cannot be opened or written is traced once and closed: the
// recorder then stops, and isOpen() and writeFailed() tell its owner so.
class SONDREL_API CommTrafficLog : public IPortObserver {
 public:
  static constexpr std::size_t kSeparatorLength = 80;
  static constexpr std::size_t kWriteBlock = 8192;
  // The distinct-block mode remembers the digests of this many blocks. A new
  // block beyond them forgets them all and starts again, so a block seen
  // before that may be written once more: the file gets a repeat, never a gap.
  static constexpr std::size_t kUniqueBlockLimit = 4096;

  explicit CommTrafficLog(const PortTrafficLogOptions& options);
  ~CommTrafficLog() override;
  CommTrafficLog(const CommTrafficLog&) = delete;
  CommTrafficLog& operator=(const CommTrafficLog&) = delete;

  void onDataSent(const unsigned char* data, unsigned int size) override;
  void onDataReceived(const unsigned char* data, unsigned int size) override;

  // True while the recorder writes its file: false when the file could not be
  // opened or a write to it failed; it then records nothing more.
  bool isOpen() const;
  // True when the recorder stopped because a write to its file failed (a full
  // disk, the file-size limit) rather than because the file never opened.
  bool writeFailed() const;
  // How many block digests the distinct-block mode holds now; never more
  // than kUniqueBlockLimit.
  std::size_t uniqueBlocksHeld() const;
  // The file of the data folder that a settings path names; empty when the
  // path has no usable file name.
  static std::string FileFor(const CVrnStringW& path);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vrn::comm::vrn_ports
