#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/export.h"
#include "ports/port.h"

// The text side of the depth sounder: finding and decoding a depth in what a
// sounder or locator sends, and the set-up exchanges that bring HydroLite and
// UtiliGuard instruments to the output we read.
namespace depth_kinds {
inline constexpr std::int32_t kGenericNmea = 0;
inline constexpr std::int32_t kSimulation = 1;
inline constexpr std::int32_t kHydroLiteTm = 2;
inline constexpr std::int32_t kHydroLiteDfx = 3;
inline constexpr std::int32_t kUtiliGuard = 4;
inline constexpr std::int32_t kRidgidSr24 = 5;
inline constexpr std::int32_t kSpxRd8000 = 6;
}  // namespace depth_kinds

// The flags the reader thread shares with the set-up exchanges and with the
// application's getters.
struct SONDREL_API DepthSounderFlags {
  std::atomic<bool> stopRequest{false};
  std::atomic<std::uint32_t> receiving{0};
  std::atomic<std::uint8_t> formatConfigured{0};
};

// Finds the kind's sentence in the text (names matched upper-cased; DBT is
// looked for before DPT) and reads its depth in metres. On success the text
// becomes the sentence read. consumed (-1 on entry) tells how many leading
// characters the caller may drop, also on failure: an incomplete sentence
// keeps its "$", a broken one is dropped up to the next "$". Kind 3 takes
// talker "xH" on channel 2 and any other talker on other channels. Kinds 1
// and 6 parse nothing here.
SONDREL_API bool ParseDepthSentence(std::int32_t kind, std::uint32_t channel, std::string& text,
                                    double& depth, std::int32_t& consumed);
// XOR of the first n characters, passing over every "$", stopping at "*".
SONDREL_API std::uint8_t DepthChecksum(std::string_view text, std::size_t n);
// The first n characters end in "*" and two hexadecimal digits (either case)
// that equal the checksum of what comes before; a mismatch is traced.
SONDREL_API bool IsDepthChecksumValid(std::string_view text, std::size_t n);
// Over buffer[first..]: keeps 0x21 to 0x7E (from 0x20 with keepBlanks), 0x06
// with keepAck, and CR and LF except at the buffer's very first position;
// removes every other byte. Returns how many of those bytes were kept.
SONDREL_API std::size_t CleanReceivedBytes(std::string& buffer, std::size_t first, bool keepBlanks,
                                           bool keepAck);

// The set-up exchanges, run on the reader thread while nothing is received.
class SONDREL_API DepthSounderSetup {
 public:
  using IPort = vrn::comm::vrn_ports::IPort;

  static constexpr char kSearchByte = 0x06;
  static constexpr char kFoundByte = 0x13;
  static constexpr int kAttempts = 2000;
  static constexpr std::size_t kBufferSize = 260;  // 259 characters and an end
  static constexpr std::size_t kHydroLiteRead = 25;
  static constexpr std::size_t kUtiliGuardRead = 45;
  static constexpr int kEmptyReadsBeforeSend = 8;
  static constexpr int kRepeatsBeforeFull = 3;
  static constexpr std::uint32_t kReadMs = 10;
  static constexpr std::uint32_t kSendMs = 5;
  static constexpr std::uint32_t kHydroLitePauseMs = 50;
  static constexpr std::uint32_t kUtiliGuardPauseMs = 10;
  static constexpr std::string_view kUtiliGuardStart = "$UGAGP,1\r\n";

  DepthSounderSetup(std::int32_t kind, DepthSounderFlags& flags);

  // Kinds 2 and 3: cycles the sounder's output format with 0x06 until a DPT
  // (or, kind 2, DBT) sentence shows, then sends 0x13. False after 2000
  // attempts or on a stop request.
  bool NegotiateHydroLiteFormat(IPort& port);
  // Kind 4: sends the start command until "UGLCM" shows; never fails.
  bool SetUpUtiliGuard(IPort& port);

  bool DetectNmeaDepthFormat(const std::string& text) const;
  // True when a new wrong format shows, or when the same (or none) shows a
  // third time in a row.
  bool DetectWrongDepthFormat(const std::string& text);
  // Forgets the last wrong format.
  void ResetWrongFormat();

 private:
  int RecogniseWrongFormat(const std::string& text) const;
  bool Send(IPort& port, const void* bytes, std::size_t size);

  std::int32_t kind_;
  DepthSounderFlags& flags_;
  std::string text_;
  char sendByte_ = kSearchByte;
  bool sendDue_ = false;
  int emptyReads_ = 0;
  int lastFormat_ = 0;
  int repeats_ = 0;
};
