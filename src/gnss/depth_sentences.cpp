/*
 * Turns what a depth sounder or locator sends into a depth in metres, and runs the exchanges that
 * bring two kinds of instrument to a readable output. ParseDepthSentence finds the sentence name,
 * cuts the sentence out, checks its checksum where one is required and hands the upper-cased body
 * to the decoder of that sentence. The set-up loops gather port bytes in text_, filter them with
 * CleanReceivedBytes and look for a known name, sending again after silence or when the text is of
 * no use. Both loops start from an empty text_ and look at stopRequest on each pass.
 */
#include "gnss/depth_sentences.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "gnss/field_tokenizer.h"
#include "platform/clock.h"
#include "platform/conversions.h"
#include "platform/trace.h"

namespace {

using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::IPort;

constexpr std::size_t kNone = std::string::npos;
constexpr double kCentimetre = 0.01;
constexpr double kInch = 0.0254;
constexpr double kFoot = 0.3048;
// A sentence without checksum is complete at this many commas (DPT, DBT).
constexpr int kDptCommas = 2;
constexpr int kDbtCommas = 6;
// One more than kDbtCommas: counting may stop here, and 7 still differs from the 6 that a complete
// DBT needs.
constexpr int kMostCommasCounted = 7;
constexpr std::size_t kUtiliGuardBodyLimit = 400;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u == ' ' || (u >= '\t' && u <= '\r');
}

// Changes ASCII letters only and keeps the length; ParseDepthSentence relies on that when it uses
// a position found in the upper-cased copy to index the original text.
std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// sscanf's "%lf" at text[at], without the locale: blanks, then the longest
// decimal number (sign, digits, point, exponent). False when none starts there.
bool ScanDouble(std::string_view text, std::size_t& at, double& value) {
  std::size_t i = at;
  while (i < text.size() && IsBlank(text[i])) ++i;
  const std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) ++digits;
  if (i < text.size() && text[i] == '.')
    for (++i; i < text.size() && IsDigit(text[i]); ++i) ++digits;
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
  // "-" fail.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t e = i + 1;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
    // An exponent counts only with a digit in it: in "12e," the number ends before the "e" and
    // gives 12.
    if (e < text.size() && IsDigit(text[e])) {
      while (e < text.size() && IsDigit(text[e])) ++e;
      i = e;
    }
  }
  std::size_t from = start;
  // std::from_chars takes a leading minus but no plus.
  if (text[from] == '+') ++from;
  const auto result = std::from_chars(text.data() + from, text.data() + i, value);
  // A number out of double's range ends here as well; at has not moved on any failure.
  if (result.ec != std::errc()) return false;
  at = i;
  return true;
}

// The items of sscanf(body, " %lf,%c,%lf,%c") that were read.
int ScanDbt(std::string_view body, double& feet, char& feetUnit, double& metres, char& metresUnit) {
  std::size_t at = 0;
  const auto literal = [&](char c) {
    if (at >= body.size() || body[at] != c) return false;
    ++at;
    return true;
  };
  const auto character = [&](char& c) {
    if (at >= body.size()) return false;
    c = body[at++];
    return true;
  };
  // Each early return is the number of items read so far. " 12.5,F,,M" stops at the empty metres
  // field and gives 2, which DecodeDbt refuses although the feet were read.
  if (!ScanDouble(body, at, feet)) return 0;
  if (!literal(',') || !character(feetUnit)) return 1;
  if (!literal(',') || !ScanDouble(body, at, metres)) return 2;
  if (!literal(',') || !character(metresUnit)) return 3;
  return 4;
}

void ReplaceFirst(std::string& text, std::string_view what, std::string_view with) {
  const std::size_t at = text.find(what);
  if (at != kNone) text.replace(at, what.size(), with);
}

int CountCommas(std::string_view text) {
  int commas = 0;
  for (const char c : text)
    if (c == ',' && ++commas >= kMostCommasCounted) break;
  return commas;
}

// The body must start with a digit and have a comma within its first 400 characters. The number
// read is scaled by 0.01, so 125 becomes 1.25 m.
bool DecodeUtiliGuard(std::string_view body, double& depth) {
  body = body.substr(0, kUtiliGuardBodyLimit);
  if (body.empty() || !IsDigit(body[0]) || body.find(',') == kNone) return false;
  FieldTokenizer fields(body.data(), body.size());
  double value = 0;
  if (!FieldTokenizer::ReadDouble(fields, value, false)) return false;
  depth = value * kCentimetre;
  return true;
}

// "DEPIN," is looked for only when "DEPCM," is absent, and the factor changes with it: "DEPIN,40,"
// gives 40 * 0.0254 = 1.016 m.
bool DecodeRidgid(std::string_view body, double& depth) {
  double factor = kCentimetre;
  std::size_t at = body.find("DEPCM,");
  if (at == kNone) {
    at = body.find("DEPIN,");
    factor = kInch;
  }
  if (at == kNone) return false;
  // Both keys are six characters long, so one offset serves either.
  const std::string_view value = body.substr(at + 6);
  const bool starts =
      (!value.empty() && IsDigit(value[0])) || (value.size() > 1 && value[0] == '-' && IsDigit(value[1]));
  // The comma shows that the field is closed; without it the number could still be cut short.
  if (!starts || value.find(',') == kNone) return false;
  FieldTokenizer fields(value.data(), value.size());
  double number = 0;
  if (!FieldTokenizer::ReadDouble(fields, number, false)) return false;
  depth = number * factor;
  return true;
}

// Takes the first number and leaves later fields unread: " 4.2,0.5" gives 4.2.
bool DecodeDpt(std::string_view body, double& depth) {
  std::size_t at = 0;
  return ScanDouble(body, at, depth);
}

// All four items must be there, whichever unit is used in the end. Metres win when marked "M";
// otherwise feet marked "F" are converted, so 10 becomes 3.048 m.
bool DecodeDbt(std::string_view body, double& depth) {
  double feet = 0;
  double metres = 0;
  char feetUnit = 0;
  char metresUnit = 0;
  if (ScanDbt(body, feet, feetUnit, metres, metresUnit) != 4) return false;
  if (metresUnit == 'M') {
    depth = metres;
    return true;
  }
  if (feetUnit != 'F') return false;
  depth = feet * kFoot;
  return true;
}

// Code 0 with a null message stands for "nothing recognised".
struct WrongFormat {
  int code;
  const char* message;
};

// Keys of the formats a HydroLite can be left in, first match first.
struct WrongFormatRow {
  // Any one key is enough for a match; unused places are null and skipped by the search.
  std::array<const char*, 3> keys;
  WrongFormat format;
};
// The order of the rows decides: a text with "New SonarMite" holds both "New" and "Son" and must
// give 6, not the less definite 8. Keys are matched with their case as written.
constexpr WrongFormatRow kWrongFormats[] = {
    {{"et", "Odom", "SBT"}, {1, "CDepthSounder wrong format: Odom SBT"}},
    {{"DA", "DESO", nullptr}, {2, "CDepthSounder wrong format: DESO 25"}},
    {{"Poll", "led", nullptr}, {3, "CDepthSounder wrong format: Polled"}},
    {{"SYS", "Sys", nullptr}, {4, "CDepthSounder wrong format: System"}},
    {{"SMT", "User", nullptr}, {5, "CDepthSounder wrong format: User NMEA"}},
    {{"New", nullptr, nullptr}, {6, "CDepthSounder wrong format: New SonarMite"}},
    {{"Old", nullptr, nullptr}, {7, "CDepthSounder wrong format: Old SonarMite"}},
    {{"Son", "Mite", nullptr}, {8, "CDepthSounder wrong format: Old or New SonarMite"}},
    {{"Sim", "ASC", nullptr}, {9, "CDepthSounder wrong format: Simple ASCII"}},
    {{"Raw", "port", nullptr}, {10, "CDepthSounder wrong format: Raw port2"}},
};
constexpr WrongFormat kDfxDbt = {11, "CDepthSounder HydroLiteDFX wrong format: DBT NMEA"};
// Shares code 8 with the table's "Old or New" row, so RecogniseWrongFormat applies the same
// SonarMite rule to it.
constexpr WrongFormat kDigitsAndBlanks = {8, "CDepthSounder wrong format: Old SonarMite or New SonarMite"};
constexpr WrongFormat kDigitsAndAcks = {10, "CDepthSounder wrong format: Raw port2"};
constexpr WrongFormat kDigitsOnly = {9, "CDepthSounder wrong format: Simple ASCII"};

bool IsSonarMite(int code) { return code >= 6 && code <= 8; }

// Line ends are left out of the digit classes: every line of those formats
// ends in one.
WrongFormat ClassifyNumbersOnly(const std::string& text) {
  // "1.25 1.30" gives code 8 and "1.25" gives 9; a character outside digits, blank, 0x06, point
  // and line ends rules out all three formats.
  bool blank = false;
  bool ack = false;
  bool digit = false;
  for (const char c : text) {
    if (IsDigit(c)) {
      digit = true;
    } else if (c == ' ') {
      blank = true;
    } else if (c == DepthSounderSetup::kSearchByte) {
      ack = true;
    } else if (c != '.' && c != '\r' && c != '\n') {
      return {0, nullptr};
    }
  }
  // Blanks and 0x06 together point to two different formats, so neither is chosen.
  if (!digit || (blank && ack)) return {0, nullptr};
  if (blank) return kDigitsAndBlanks;
  if (ack) return kDigitsAndAcks;
  return kDigitsOnly;
}

// The search resumes at the same position after each removal, so three line ends in a row also
// shrink to one.
void ReduceDoubledLineEnds(std::string& text) {
  for (std::size_t at = text.find("\r\n\r\n"); at != kNone; at = text.find("\r\n\r\n", at)) text.erase(at, 2);
}

std::string WithoutLineEnds(std::string text) {
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

}  // namespace

// ---- Sentences ----

std::uint8_t DepthChecksum(std::string_view text, std::size_t n) {
  std::uint8_t sum = 0;
  n = std::min(n, text.size());
  for (std::size_t i = 0; i < n && text[i] != '*'; ++i)
    if (text[i] != '$') sum ^= static_cast<std::uint8_t>(text[i]);
  return sum;
}

// The length test comes first because n - 3 would wrap below zero. "A*41" with n = 4 is valid: the
// sum over "A" is 0x41.
bool IsDepthChecksumValid(std::string_view text, std::size_t n) {
  if (n < 3 || n > text.size() || text[n - 3] != '*') return false;
  const std::uint8_t computed = DepthChecksum(text, n - 3);
  std::uint32_t received = 0;
  const std::string digits(text.substr(n - 2, 2));
  if (vrnutils::ParseHex(digits.c_str(), received, 2) && received == computed) return true;
  vrnutils::TraceA("DepthSounderThread: Checksum do not match (%x != %s)", computed, digits.c_str());
  return false;
}

// Compacts in place: write never overtakes read, so no byte is overwritten before it has been
// looked at. With first at the old length, only newly appended bytes are filtered.
std::size_t CleanReceivedBytes(std::string& buffer, std::size_t first, bool keepBlanks, bool keepAck) {
  std::size_t write = std::min(first, buffer.size());
  const std::size_t from = write;
  for (std::size_t read = from; read < buffer.size(); ++read) {
    const auto c = static_cast<unsigned char>(buffer[read]);
    // Line ends are dropped while nothing has been kept before them, so "\r\n$" received into an
    // empty buffer leaves "$" and returns 1.
    const bool keep = (c >= 0x21 && c <= 0x7E) || (keepBlanks && c == 0x20) ||
                      (keepAck && c == static_cast<unsigned char>(DepthSounderSetup::kSearchByte)) ||
                      ((c == '\r' || c == '\n') && write != 0);
    if (keep) buffer[write++] = static_cast<char>(c);
  }
  buffer.resize(write);
  return write - from;
}

bool ParseDepthSentence(std::int32_t kind, std::uint32_t channel, std::string& text, double& depth,
                        std::int32_t& consumed) {
  using namespace depth_kinds;
  // This return and the next leave consumed as the caller set it; every later one has assigned it.
  if (text.empty()) return false;
  if (kind != kGenericNmea && kind != kHydroLiteTm && kind != kHydroLiteDfx && kind != kUtiliGuard &&
      kind != kRidgidSr24)
    return false;
  const std::size_t length = text.size();
  const auto index = [](std::size_t at) { return static_cast<std::int32_t>(at); };
  // Callers pass the position of the name, which lies beyond the rejected sentence's own "$", so
  // the same sentence is not found again.
  const auto dropToNextStart = [&](std::size_t from) {
    const std::size_t next = text.find('$', from);
    consumed = index(next == kNone ? length : next);
  };

  const std::string upper = Upper(text);
  std::string_view name;
  std::size_t at = kNone;
  if (kind == kUtiliGuard) {
    name = "UGLDP";
  } else if (kind == kRidgidSr24) {
    name = "SEEKT,SIG";
  } else {
    name = "DBT";
    // DPT is tried only when DBT is nowhere in the text, so a later DBT wins over an earlier DPT.
    at = upper.find(name);
    if (at == kNone) name = "DPT";
  }
  if (at == kNone) at = upper.find(name);
  if (at == kNone) {
    // The name may still be on its way, so the text from the last "$" is kept; without a "$"
    // everything can go.
    const std::size_t last = text.rfind('$');
    consumed = index(last == kNone ? length : last);
    return false;
  }

  const bool talker = kind != kUtiliGuard && kind != kRidgidSr24;
  const std::size_t prefix = talker ? 3 : 1;  // "$" and the talker, or "$" alone
  // In "$SDDPT" the name is at 3 and the "$" at 0, in "$UGLDP" at 1 and 0. The first test keeps
  // the subtraction from wrapping.
  if (at < prefix || text[at - prefix] != '$') {
    dropToNextStart(at);
    return false;
  }
  const std::size_t start = at - prefix;
  // Refuses when "talker ends in H" and "channel is 2" disagree: channel 2 takes "$SHDPT" and
  // passes over "$SDDPT", other channels the reverse.
  if (kind == kHydroLiteDfx && (upper[at - 1] == 'H') != (channel == 2)) {
    dropToNextStart(at);
    return false;
  }

  bool checked = true;
  // Only kind 0 may come without a checksum. The "*" is sought up to the next "$", so that one in
  // a following sentence does not count.
  if (kind == kGenericNmea) {
    const std::size_t next = text.find('$', start + 1);
    const std::string_view piece =
        std::string_view(text).substr(start + 1, next == kNone ? kNone : next - start - 1);
    checked = piece.find('*') != kNone;
  }

  std::string sentence;
  std::string body;
  if (checked) {
    const std::size_t star = text.find('*', start);
    // Both checksum digits must have arrived: "$SDDPT,4.2*5" has its star at 10 and length 12, so
    // it waits.
    if (star == kNone || star + 2 >= length) {
      consumed = index(start);  // waits for its end
      return false;
    }
    sentence = text.substr(start, star + 3 - start);
    // Set before the check, so that a sentence with a bad checksum is dropped and not read again.
    consumed = index(star + 3);
    if (!IsDepthChecksumValid(sentence, sentence.size())) return false;
    // A "*" inside the talker would lie before the body; the body is then empty.
    const std::size_t bodyLength = star - start >= prefix ? star - start - prefix : 0;
    body = sentence.substr(prefix, bodyLength);
  } else if (const std::size_t next = text.find('$', start + 1); next != kNone) {
    // Without a checksum, the next "$" marks the end of this sentence.
    sentence = text.substr(start, next - start);
    consumed = index(next);
    body = sentence.substr(prefix);
  } else {
    // Nothing follows that would mark the end, so the commas tell: "$SDDPT,4.2,0.0" has the two a
    // DPT needs. With any other count the text is kept from its "$".
    const int commas = CountCommas(std::string_view(text).substr(start + 1));
    if (commas != (name == "DBT" ? kDbtCommas : kDptCommas)) {
      consumed = index(start);
      return false;
    }
    sentence = text.substr(start);
    consumed = index(length);
    body = sentence.substr(prefix);
  }

  body = Upper(body);
  bool decoded = false;
  double value = 0;
  if (kind == kUtiliGuard) {
    // Puts the first field at the front. If no comma follows the name, the name stays and
    // DecodeUtiliGuard refuses the body for not starting with a digit.
    ReplaceFirst(body, "UGLDP,", "");
    decoded = DecodeUtiliGuard(body, value);
  } else if (kind == kRidgidSr24) {
    ReplaceFirst(body, "SEEKT,SIG,", "");
    decoded = DecodeRidgid(body, value);
  } else if (name == "DPT") {
    ReplaceFirst(body, "DPT,", " ");
    decoded = DecodeDpt(body, value);
  } else if (kind != kHydroLiteDfx) {
    ReplaceFirst(body, "DBT,", " ");
    decoded = DecodeDbt(body, value);
  }
  // A DBT sentence of kind 3 arrives here undecoded, since no branch above takes it; consumed
  // already points past it.
  if (!decoded) return false;
  // depth and text are written only now, so a failed call leaves both unchanged.
  depth = value;
  text = sentence;
  return true;
}

// ---- Set-up ----

DepthSounderSetup::DepthSounderSetup(std::int32_t kind, DepthSounderFlags& flags)
    : kind_(kind), flags_(flags) {
  text_.reserve(kBufferSize);
}

void DepthSounderSetup::ResetWrongFormat() {
  lastFormat_ = 0;
  repeats_ = 0;
}

bool DepthSounderSetup::DetectNmeaDepthFormat(const std::string& text) const {
  // For kind 3 a DBT is not accepted here; RecogniseWrongFormat has code 11 for it.
  if (kind_ == depth_kinds::kHydroLiteTm && text.find("DBT") != kNone) {
    vrnutils::TraceA("CDepthSounder using format: DBT NMEA");
    return true;
  }
  if (text.find("DPT") != kNone) {
    vrnutils::TraceA("CDepthSounder using format: DPT NMEA");
    return true;
  }
  return false;
}

int DepthSounderSetup::RecogniseWrongFormat(const std::string& text) const {
  WrongFormat found{0, nullptr};
  for (const WrongFormatRow& row : kWrongFormats) {
    if (std::any_of(row.keys.begin(), row.keys.end(),
                    [&](const char* key) { return key != nullptr && text.find(key) != kNone; })) {
      found = row.format;
      break;
    }
  }
  if (found.code == 0 && kind_ == depth_kinds::kHydroLiteDfx && text.find("DBT") != kNone) found = kDfxDbt;
  if (found.code == 0) found = ClassifyNumbersOnly(text);
  // Code 8 cannot tell the old SonarMite from the new. If the last format was 6, 7 or 8 it is
  // kept, so that a vaguer line does not pass for a change of format.
  if (found.code == 8 && IsSonarMite(lastFormat_)) return lastFormat_;
  if (found.code != 0 && found.code != lastFormat_) vrnutils::TraceA("%s", found.message);
  return found.code;
}

bool DepthSounderSetup::DetectWrongDepthFormat(const std::string& text) {
  const int code = RecogniseWrongFormat(text);
  // A change of format answers true at once, which makes NegotiateHydroLiteFormat clear its text
  // and send the search byte. After that, two calls without a change answer false and the third
  // true; texts of no known format count too.
  if (code != 0 && code != lastFormat_) {
    lastFormat_ = code;
    repeats_ = 0;
    return true;
  }
  if (++repeats_ >= kRepeatsBeforeFull) {
    repeats_ = 0;
    return true;
  }
  return false;
}

bool DepthSounderSetup::Send(IPort& port, const void* bytes, std::size_t size) {
  return port.send(static_cast<const unsigned char*>(bytes), static_cast<unsigned int>(size),
                   AsyncTimer(kSendMs)) == IPort::Ok;
}

bool DepthSounderSetup::NegotiateHydroLiteFormat(IPort& port) {
  ResetWrongFormat();
  sendByte_ = kSearchByte;
  sendDue_ = false;
  emptyReads_ = 0;
  text_.clear();
  // Counts down once per pass, and each pass pauses at least 50 ms, so giving up takes 100 s or
  // more.
  for (int attempt = kAttempts;;) {
    if (flags_.stopRequest) {
      // Only a stop request clears receiving; running out of attempts leaves it as it was.
      flags_.receiving = 0;
      return false;
    }
    bool full = false;
    std::array<unsigned char, kHydroLiteRead> in{};
    const int n = port.receiveFast(in.data(), static_cast<unsigned int>(in.size()), AsyncTimer(kReadMs));
    if (n <= 0) {
      // The ninth empty read makes a send due. Data in between does not restart this count, unlike
      // in SetUpUtiliGuard.
      if (++emptyReads_ > kEmptyReadsBeforeSend) {
        sendDue_ = true;
        emptyReads_ = 0;
      }
    } else {
      const std::size_t before = text_.size();
      text_.append(reinterpret_cast<const char*>(in.data()), static_cast<std::size_t>(n));
      CleanReceivedBytes(text_, before, true, true);
      flags_.receiving = 1;
      if (text_.size() >= 3) {
        ReduceDoubledLineEnds(text_);
        if (DetectNmeaDepthFormat(text_)) break;
        if (DetectWrongDepthFormat(text_)) {
          full = true;
        } else if (const std::size_t lastLf = text_.rfind('\n'); lastLf == kNone) {
          sendDue_ = false;
        } else {
          // Isolates the last complete line. In "A\r\nB\r\nC" the last line feed is at 5 and the
          // previous one at 2, so the line starts at 3; after the erase "B\r\n" is traced and
          // removed and "C" stays for the next read.
          const std::size_t previous = lastLf == 0 ? kNone : text_.rfind('\n', lastLf - 1);
          const std::size_t lineStart = previous == kNone ? 0 : previous + 1;
          text_.erase(0, lineStart);
          const std::size_t lineEnd = lastLf - lineStart + 1;
          if (lineEnd < text_.size()) {
            vrnutils::TraceA("CDepthSounder unknown format: %s",
                             WithoutLineEnds(text_.substr(0, lineEnd)).c_str());
            text_.erase(0, lineEnd);
            sendDue_ = false;
          } else {
            vrnutils::TraceA("CDepthSounder unknown String: %s", WithoutLineEnds(text_).c_str());
            // The text is one whole line of no known format, so the sounder is asked for its next
            // one.
            full = true;
          }
        }
      }
    }
    // Keeps room for one more read: from 235 characters on (260 - 25) the text is given up and a
    // send is due.
    if (full || text_.size() + kHydroLiteRead >= kBufferSize) {
      text_.clear();
      sendDue_ = true;
    }
    if (sendDue_) {
      Send(port, &sendByte_, 1);
      platform::Sleep(kHydroLitePauseMs);
      sendDue_ = false;
    }
    --attempt;
    platform::Sleep(kHydroLitePauseMs);
    if (attempt == 0) return false;
  }
  // Reached only through the break on a recognised depth sentence; both failures return from
  // inside the loop.
  sendByte_ = kFoundByte;
  Send(port, &sendByte_, 1);
  flags_.formatConfigured = 1;
  return true;
}

bool DepthSounderSetup::SetUpUtiliGuard(IPort& port) {
  text_.clear();
  emptyReads_ = 0;
  Send(port, kUtiliGuardStart.data(), kUtiliGuardStart.size());
  for (int pass = 0; pass < kAttempts; ++pass) {
    if (flags_.stopRequest) {
      flags_.receiving = 0;
      break;
    }
    bool resend = false;
    std::array<unsigned char, kUtiliGuardRead> in{};
    const int n = port.receiveFast(in.data(), static_cast<unsigned int>(in.size()), AsyncTimer(kReadMs));
    if (n > 0) {
      const std::size_t before = text_.size();
      text_.append(reinterpret_cast<const char*>(in.data()), static_cast<std::size_t>(n));
      // Unlike the HydroLite exchange, this one drops blanks and 0x06 too.
      CleanReceivedBytes(text_, before, false, false);
      flags_.receiving = 1;
      emptyReads_ = 0;
      if (text_.size() > 2 && text_.find("UGLCM") != kNone) {
        vrnutils::TraceA("CDepthSounder using format: UGL NMEA");
        break;
      }
      // With reads of 45 bytes the limit is 215 characters; the start command is then sent again.
      if (text_.size() + kUtiliGuardRead >= kBufferSize) {
        text_.clear();
        resend = true;
      }
    } else if (++emptyReads_ > kEmptyReadsBeforeSend) {
      resend = true;
      emptyReads_ = 0;
    }
    if (resend) Send(port, kUtiliGuardStart.data(), kUtiliGuardStart.size());
    platform::Sleep(kUtiliGuardPauseMs);
  }
  // Also reached after a stop request or 2000 passes without "UGLCM", so formatConfigured tells
  // here that the exchange has ended, not that the instrument answered.
  flags_.formatConfigured = 1;
  return true;
}
