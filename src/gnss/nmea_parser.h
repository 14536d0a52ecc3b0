#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/export.h"
#include "ports/port.h"
#include "receiver/nmea_messages.h"

// XOR of the first n bytes, passing over every "$" and stopping at the
// first "*".
SONDREL_API std::uint8_t NmeaChecksum(const char* text, std::size_t n);
// True when the text ends in "*" and two hex digits (either case) whose
// value is the checksum of what comes before them.
SONDREL_API bool IsNmeaChecksumValid(const char* text, std::size_t n);

// ddmm.mmmm to degrees.
SONDREL_API double NmeaDegreesMinutesToDegrees(double value);
// GGA fix quality to the solution type: 1 and 3 autonomous (1), 2
// differential, 4 fixed, 5 float (3), 6 to 9 themselves, else 0.
SONDREL_API std::int32_t NmeaQualityToSolutionType(std::int32_t quality);
// RMC mode indicator: none or "A" 0, "D" 1, "E" 2, "M" 3, "S" 4, else 5.
SONDREL_API std::uint32_t NmeaModeToCode(std::string_view mode);

// Cuts NMEA 0183 sentences out of a receiver's byte stream, checks them and
// decodes GGA, GRS, GSA, GSV, RMC and GST into message objects of its own,
// updating the process-wide epoch state as it goes (under its lock).
//
// A sentence runs from its "$" to the first CR LF; without one, to the end
// of the bytes at hand minus two, so that a sentence waits for its line end.
// Bytes before a "$", sentences of other types and sentences that fail their
// checksum are passed over. A "$" with no CR LF within kSentenceLimit bytes
// starts none of ours and is passed over at once; one that never completes
// inside the limit is given up after kFailedPassLimit passes.
//
// A message handed out stays as it is until the next sentence of its kind is
// decoded. One thread uses a parser; parsers of several receivers may run at
// once.
class SONDREL_API NmeaGpsMessageParser {
 public:
  static constexpr std::size_t kCapacity = 32767;
  // Far longer than any sentence of the six kinds.
  static constexpr std::size_t kSentenceLimit = 1024;
  static constexpr std::uint32_t kFailedPassLimit = 40;
  static constexpr unsigned kReadTimeoutMs = 10;

  NmeaGpsMessageParser();
  ~NmeaGpsMessageParser();
  NmeaGpsMessageParser(const NmeaGpsMessageParser&) = delete;
  NmeaGpsMessageParser& operator=(const NmeaGpsMessageParser&) = delete;

  // Makes room, then reads what the port has within 10 ms into the free
  // space; false when no byte came.
  bool ReadFromPort(vrn::comm::vrn_ports::IByteSource& port);
  // Stores up to n bytes, making room as a read does; returns how many fit.
  std::size_t Append(const void* data, std::size_t n);

  // The next accepted sentence's message, or nullptr: needMore true when the
  // bytes end in an incomplete sentence, false when they were used up.
  NmeaMessage* NextMessage(bool& needMore);

  std::size_t UnreadCount() const { return writePos_ - readPos_; }
  std::size_t FreeSpace() const { return kCapacity - writePos_; }

 private:
  struct Look;
  void MakeRoom();
  // The sentence at the "$" at `dollar`, looked at against the rows.
  Look TryAt(std::size_t dollar, std::size_t end);
  NmeaMessage* Decode(int row, const char* text, std::size_t n, bool& accepted);

  std::unique_ptr<char[]> buffer_;
  std::size_t writePos_ = 0;
  std::size_t readPos_ = 0;
  std::uint32_t failedPasses_ = 0;
  // The tick when bytes were last added: each returned message stamps it as
  // the receive time, so the clock is read once per read, not per sentence.
  std::uint32_t addedTick_ = 0;

  NmeaGgaMessage gga_;
  NmeaGrsMessage grs_;
  NmeaGsaMessage gsa_;
  NmeaGsvMessage gsv_;
  NmeaRmcMessage rmc_;
  NmeaGstMessage gst_;
};

// The sentence decoders, each filling its message from the whole sentence
// ("$" up to, not including, the CR LF) and the epoch state; true when the
// sentence is accepted. The caller holds the epoch state's lock.
namespace nmea_sentences {
SONDREL_API bool ParseGga(NmeaGgaMessage& message, const char* text, std::size_t n);
SONDREL_API bool ParseGst(NmeaGstMessage& message, const char* text, std::size_t n);
SONDREL_API bool ParseGrs(NmeaGrsMessage& message, const char* text, std::size_t n);
SONDREL_API bool ParseGsa(NmeaGsaMessage& message, const char* text, std::size_t n);
SONDREL_API bool ParseGsv(NmeaGsvMessage& message, const char* text, std::size_t n);
SONDREL_API bool ParseRmc(NmeaRmcMessage& message, const char* text, std::size_t n);
// hhmmss.ss to seconds of the week, dated by the stored GPS time; stores the
// result (in ms) as the epoch state's time of week.
SONDREL_API double NmeaTimeToTimeOfWeek(double time);
SONDREL_API void UpdateNmeaEpoch(std::int32_t id, double timeOfWeek);
}  // namespace nmea_sentences
