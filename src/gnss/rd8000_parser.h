#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/export.h"

// One depth a locator reported. unit: 0 plain or centimetres, 3 inches.
struct SONDREL_API Rd8000DepthRecord {
  double depth = 0;      // metres
  double alternate = 0;  // metres, when hasAlternate
  std::uint8_t hasAlternate = 0;
  std::int32_t unit = 0;
};

// Finds a byte pattern in a stream that arrives in pieces, with the
// Knuth-Morris-Pratt failure table in its optimised form. The count of
// pattern bytes matched at the end of one piece carries into the next.
class SONDREL_API BytePatternMatcher {
 public:
  explicit BytePatternMatcher(std::vector<std::uint8_t> pattern);
  virtual ~BytePatternMatcher();

  const std::vector<std::uint8_t>& pattern() const { return pattern_; }
  // pattern length + 1 entries; entry 0 is -1.
  const std::vector<std::int32_t>& failureTable() const { return table_; }

 protected:
  // Scans bytes with `matched` pattern bytes already seen; returns the index
  // just after a complete match (matched is then the pattern's length), or
  // -1 at the end with matched the partial match there.
  std::ptrdiff_t search(std::span<const std::uint8_t> bytes, std::uint32_t& matched) const;

 private:
  std::vector<std::uint8_t> pattern_;
  std::vector<std::int32_t> table_;
};

// Reassembles the locator's "$RD8K,...*hh" messages from the chunks of its
// Bluetooth link, checks their checksums and decodes their depths. A message
// is at most kMessageLimit bytes from its "$" through the two checksum
// digits; a longer one is dropped and the search starts again after its
// marker. One thread feeds a parser.
class SONDREL_API SPXRD8000MessageParser : public BytePatternMatcher {
 public:
  static constexpr std::size_t kMessageLimit = 512;

  explicit SPXRD8000MessageParser(std::vector<std::uint8_t> pattern = {'$', 'R', 'D', '8', 'K'});
  ~SPXRD8000MessageParser() override;

  // Decodes every message the chunk completes; always true.
  virtual bool Feed(const std::vector<std::uint8_t>& chunk);
  // Moves the decoded records out; true when there were any.
  virtual bool TakeValues(std::vector<Rd8000DepthRecord>& values);
  // XOR of the bytes of both ranges.
  virtual std::uint8_t Checksum(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);

  // 0 searching the marker, 1 marker found, 2 "*" found, 3 checksum complete.
  std::uint32_t state() const { return state_; }
  std::size_t buffered() const { return message_.size(); }

 private:
  enum State : std::uint32_t { kSearching = 0, kStartMarkerFound = 1, kCrcMarkerFound = 2, kCrcFound = 3 };

  void feedBytes(std::span<const std::uint8_t> bytes);
  // Searches the kept message after its marker for the next one.
  void resynchronise();
  void finishMessage();
  void decode(const std::string& message);
  void trace(const char* text) const;

  std::uint32_t matched_ = 0;
  std::uint32_t state_ = kSearching;
  std::uint32_t lastBodyIndex_ = 0;  // the "*" of the kept message
  std::vector<std::uint8_t> message_;
  std::vector<Rd8000DepthRecord> values_;
  bool tracing_ = false;
};
