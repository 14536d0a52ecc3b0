#include "gnss/rd8000_parser.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "gnss/field_tokenizer.h"
#include "platform/trace.h"

namespace {

constexpr double kCentimetre = 0.01;
constexpr double kInch = 0.0254;
// Inch readings from here on are written as feet and one digit of inches.
constexpr double kFeetAndInchesFrom = 100;
// Up to here a reading may still be plain inches: both are reported.
constexpr double kAlternateUpTo = 120;
constexpr std::size_t kTypeField = 1;
constexpr std::size_t kPlainDepthField = 8;
constexpr std::size_t kUnitField = 11;
constexpr std::size_t kValueField = 12;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::vector<std::string_view> SplitFields(std::string_view body) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t comma = body.find(',', start);
    fields.push_back(
        body.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return fields;
    start = comma + 1;
  }
}

// An empty field is no number here: it would read as a depth of 0.
bool ReadNumber(std::string_view field, double& value) {
  return !field.empty() && ParseRealNumber(field, value);
}

}  // namespace

// ---- The matcher ----

BytePatternMatcher::BytePatternMatcher(std::vector<std::uint8_t> pattern) : pattern_(std::move(pattern)) {
  const std::size_t length = pattern_.size();
  table_.assign(length + 1, 0);
  table_[0] = -1;
  if (length <= 1) return;
  std::int32_t k = 0;
  for (std::size_t i = 1; i < length; ++i) {
    if (pattern_[i] == pattern_[static_cast<std::size_t>(k)]) {
      table_[i] = table_[static_cast<std::size_t>(k)];
    } else {
      table_[i] = k;
      while (k >= 0 && pattern_[static_cast<std::size_t>(k)] != pattern_[i])
        k = table_[static_cast<std::size_t>(k)];
    }
    ++k;
  }
  table_[length] = k;
}

BytePatternMatcher::~BytePatternMatcher() = default;

std::ptrdiff_t BytePatternMatcher::search(std::span<const std::uint8_t> bytes, std::uint32_t& matched) const {
  const auto length = static_cast<std::int32_t>(pattern_.size());
  if (length == 0) return 0;
  std::int32_t k = std::min(static_cast<std::int32_t>(matched), length - 1);
  for (std::size_t j = 0; j < bytes.size(); ++j) {
    while (k >= 0 && pattern_[static_cast<std::size_t>(k)] != bytes[j])
      k = table_[static_cast<std::size_t>(k)];
    ++k;
    if (k == length) {
      matched = static_cast<std::uint32_t>(length);
      return static_cast<std::ptrdiff_t>(j + 1);
    }
  }
  matched = static_cast<std::uint32_t>(k);
  return -1;
}

// ---- The parser ----

SPXRD8000MessageParser::SPXRD8000MessageParser(std::vector<std::uint8_t> pattern)
    : BytePatternMatcher(std::move(pattern)), tracing_(qfutils::IsTraceEnabled()) {
  message_.reserve(kMessageLimit);
}

SPXRD8000MessageParser::~SPXRD8000MessageParser() = default;

bool SPXRD8000MessageParser::Feed(const std::vector<std::uint8_t>& chunk) {
  feedBytes(chunk);
  return true;
}

bool SPXRD8000MessageParser::TakeValues(std::vector<Rd8000DepthRecord>& values) {
  if (values_.empty()) return false;
  values.swap(values_);
  values_.clear();
  return true;
}

std::uint8_t SPXRD8000MessageParser::Checksum(std::span<const std::uint8_t> first,
                                              std::span<const std::uint8_t> second) {
  std::uint8_t sum = 0;
  for (const std::uint8_t byte : first) sum ^= byte;
  for (const std::uint8_t byte : second) sum ^= byte;
  return sum;
}

void SPXRD8000MessageParser::trace(const char* text) const {
  if (tracing_) vrnutils::TraceA("%s", text);
}

void SPXRD8000MessageParser::feedBytes(std::span<const std::uint8_t> bytes) {
  std::size_t p = 0;
  while (p < bytes.size()) {
    const std::span<const std::uint8_t> rest = bytes.subspan(p);
    switch (state_) {
      case kSearching: {
        const std::ptrdiff_t end = search(rest, matched_);
        if (end < 0) return;  // a partial marker waits in matched_
        p += static_cast<std::size_t>(end);
        matched_ = 0;
        message_.assign(pattern().begin(), pattern().end());
        state_ = kStartMarkerFound;
        trace("SPXRD8000MessageParser: EStartMarkerFound");
        break;
      }
      case kStartMarkerFound: {
        const auto star = static_cast<std::size_t>(std::find(rest.begin(), rest.end(), '*') - rest.begin());
        // The "*" and its two digits must still fit behind the body.
        if (message_.size() + star + 3 > kMessageLimit) {
          vrnutils::TraceA("SPXRD8000MessageParser: Message is too big.");
          resynchronise();
          break;
        }
        if (star == rest.size()) {
          message_.insert(message_.end(), rest.begin(), rest.end());
          return;
        }
        message_.insert(message_.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(star));
        lastBodyIndex_ = static_cast<std::uint32_t>(message_.size() - 1);
        message_.push_back('*');
        p += star + 1;
        const std::size_t digits = std::min<std::size_t>(2, bytes.size() - p);
        message_.insert(message_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p),
                        bytes.begin() + static_cast<std::ptrdiff_t>(p + digits));
        p += digits;
        if (digits == 2) {
          state_ = kCrcFound;
          trace("SPXRD8000MessageParser: EStartMarkerFound: ECRCFound");
          finishMessage();
        } else {
          state_ = kCrcMarkerFound;
          trace("SPXRD8000MessageParser: ECRCMarkerFound");
        }
        break;
      }
      case kCrcMarkerFound: {
        const std::size_t length = lastBodyIndex_ + 4u;
        const std::size_t take = std::min(length - message_.size(), rest.size());
        message_.insert(message_.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(take));
        p += take;
        if (message_.size() == length) {
          state_ = kCrcFound;
          trace("SPXRD8000MessageParser: ECRCMarkerFound : ECRCFound");
          finishMessage();
        }
        break;
      }
      default:
        finishMessage();
        break;
    }
  }
}

void SPXRD8000MessageParser::resynchronise() {
  // What followed the marker may hold the next message: it goes through the
  // search again, in order, before the rest of the chunk.
  const std::size_t marker = pattern().size();
  std::vector<std::uint8_t> again;
  if (message_.size() > marker)
    again.assign(message_.begin() + static_cast<std::ptrdiff_t>(marker), message_.end());
  message_.clear();
  state_ = kSearching;
  matched_ = 0;
  feedBytes(again);
}

void SPXRD8000MessageParser::finishMessage() {
  const std::size_t star = lastBodyIndex_ + 1u;
  const std::span<const std::uint8_t> whole(message_);
  char expected[3] = {};
  std::snprintf(expected, sizeof expected, "%02x", Checksum(whole.subspan(1, star - 1), {}));
  const std::string_view received(reinterpret_cast<const char*>(message_.data()) + star + 1, 2);
  if (!EqualsIgnoringCase(expected, received)) {
    vrnutils::TraceA("SPXRD8000MessageParser : INVALID CRC");
    resynchronise();
    return;
  }
  const std::string text(message_.begin(), message_.end());
  message_.clear();
  state_ = kSearching;
  matched_ = 0;
  decode(text);
}

void SPXRD8000MessageParser::decode(const std::string& message) {
  const std::string_view body = std::string_view(message).substr(0, lastBodyIndex_ + 1u);
  const std::vector<std::string_view> fields = SplitFields(body);
  if (tracing_)
    vrnutils::TraceA("SPXRD8000MessageParser: Message (%d, %d): %s", static_cast<int>(message.size()),
                     static_cast<int>(fields.size()), message.c_str());
  const std::string_view type = fields.size() > kTypeField ? fields[kTypeField] : std::string_view();
  if (type == "1") {
    double value = 0;
    if (fields.size() <= kPlainDepthField || !ReadNumber(fields[kPlainDepthField], value)) {
      vrnutils::TraceA("SPXRD8000MessageParser: Wrong value of depth format");
      return;
    }
    values_.push_back({.depth = value});
    return;
  }
  if (type != "2" || fields.size() <= kUnitField) {
    vrnutils::TraceA("SPXRD8000MessageParser: Wrong message format");
    return;
  }
  const bool inches = EqualsIgnoringCase(fields[kUnitField], "inches");
  if (!inches && !EqualsIgnoringCase(fields[kUnitField], "cm")) {
    vrnutils::TraceA("SPXRD8000MessageParser: Wrong message format");
    return;
  }
  const std::string_view text = fields.size() > kValueField ? fields[kValueField] : std::string_view();
  double value = 0;
  if (!ReadNumber(text, value)) {
    vrnutils::TraceA("SPXRD8000MessageParser: Wrong value of depth format");
    return;
  }
  if (!inches) {
    values_.push_back({.depth = value * kCentimetre});
    return;
  }
  if (value < kFeetAndInchesFrom) {
    values_.push_back({.depth = value * kInch, .unit = 3});
    return;
  }
  if (text.size() < 3) {
    vrnutils::TraceA("SPXRD8000MessageParser: Wrong message format. Empty value of depth");
    return;
  }
  std::int32_t feet = 0;
  const char lastDigit = text.back();
  if (!ParseInteger(text.substr(0, text.size() - 1), feet) || lastDigit < '0' || lastDigit > '9') {
    vrnutils::TraceA("SPXRD8000MessageParser: Wrong value of depth format");
    return;
  }
  const double feetAndInches = (static_cast<double>(feet) * 12 + (lastDigit - '0')) * kInch;
  if (value > kAlternateUpTo) {
    values_.push_back({.depth = feetAndInches, .unit = 3});
    return;
  }
  values_.push_back({.depth = value * kInch, .alternate = feetAndInches, .hasAlternate = 1, .unit = 3});
}
