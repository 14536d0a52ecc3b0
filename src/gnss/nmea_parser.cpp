#include "gnss/nmea_parser.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

#include "gnss/field_tokenizer.h"
#include "platform/clock.h"
#include "platform/vrn_math.h"
#include "runtime/async_timer.h"
#include "runtime/receive_stamp.h"

namespace {

constexpr double kKnotsToKmh = 1.852;
constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;
constexpr double kSecondsPerDay = 86400.0;
constexpr double kFixWindowS = 10.0;
constexpr double kSatelliteWindowS = 6.0;
constexpr std::size_t kNameOffset = 3;  // "$" and the two talker characters
constexpr std::size_t kNameLength = 3;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads the fields of one sentence in order; after the first failed read
// every further read fails too and leaves its target alone.
class Fields {
 public:
  Fields(const char* text, std::size_t n) : t_(text, n) {}

  bool ok() const { return ok_; }
  void Skip() { FieldTokenizer::ReadView(t_, false); }
  Fields& Real(double& v, bool last = false) {
    ok_ = ok_ && FieldTokenizer::ReadDouble(t_, v, last);
    return *this;
  }
  Fields& Real(float& v, bool last = false) {
    ok_ = ok_ && FieldTokenizer::ReadFloat(t_, v, last);
    return *this;
  }
  Fields& Int(std::int32_t& v, bool last = false) {
    ok_ = ok_ && FieldTokenizer::ReadInt(t_, v, last);
    return *this;
  }
  Fields& Text(std::string_view& v, bool last = false) {
    if (ok_) v = FieldTokenizer::ReadView(t_, last);
    return *this;
  }
  // A field that ends at the next "," or, the last of the sentence, at its "*".
  Fields& IntBeforeEnd(std::int32_t& v) {
    if (!ok_) return *this;
    std::string_view field = FieldTokenizer::ReadView(t_, false);
    if (const std::size_t star = field.find('*'); star != std::string_view::npos)
      field = field.substr(0, star);
    ok_ = ParseInteger(field, v);
    return *this;
  }
  bool AtEnd() const { return t_.remaining == 0; }

 private:
  FieldTokenizer t_;
  bool ok_ = true;
};

char FirstOf(std::string_view text) { return text.empty() ? '\0' : text[0]; }

double SignedDegrees(double ddmm, std::string_view hemisphere, char negative) {
  const double degrees = NmeaDegreesMinutesToDegrees(ddmm);
  return FirstOf(hemisphere) == negative ? -degrees : degrees;
}

struct HoursMinutesSeconds {
  int hours;
  int minutes;
  int seconds;
};

// A whole number as an int; what is out of its range (a time field far
// beyond any time of day, or not a number) saturates instead.
int SaturatedInt(double whole) {
  if (!(whole == whole)) return 0;
  if (whole <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (whole >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(whole);
}

// The fraction of the seconds is dropped.
HoursMinutesSeconds SplitTime(double time) {
  const double hours = std::floor(time / 10000.0);
  const double rest = time - hours * 10000.0;
  const double minutes = std::floor(rest / 100.0);
  const double seconds = std::floor(rest - minutes * 100.0);
  return {SaturatedInt(hours), SaturatedInt(minutes), SaturatedInt(seconds)};
}

int DigitPair(std::string_view text, std::size_t at) {
  if (text.size() < at + 2) return 0;
  const char a = text[at];
  const char b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return 0;
  return (a - '0') * 10 + (b - '0');
}

}  // namespace

std::uint8_t NmeaChecksum(const char* text, std::size_t n) {
  if (const void* star = std::memchr(text, '*', n))
    n = static_cast<std::size_t>(static_cast<const char*>(star) - text);
  // Eight bytes at a time, folded; each "$" is then taken out again.
  std::uint64_t wide = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text + i, 8);
    wide ^= word;
  }
  wide ^= wide >> 32;
  wide ^= wide >> 16;
  wide ^= wide >> 8;
  auto sum = static_cast<std::uint8_t>(wide);
  for (; i < n; ++i) sum ^= static_cast<std::uint8_t>(text[i]);
  for (const char* p = text;
       const void* dollar = std::memchr(p, '$', static_cast<std::size_t>(text + n - p));) {
    sum ^= static_cast<std::uint8_t>('$');
    p = static_cast<const char*>(dollar) + 1;
  }
  return sum;
}

bool IsNmeaChecksumValid(const char* text, std::size_t n) {
  if (n < 3 || text[n - 3] != '*') return false;
  const int high = HexValue(text[n - 2]);
  const int low = HexValue(text[n - 1]);
  if (high < 0 || low < 0) return false;
  return NmeaChecksum(text, n - 3) == static_cast<std::uint8_t>(high * 16 + low);
}

double NmeaDegreesMinutesToDegrees(double value) {
  const double degrees = std::trunc(value / 100.0);
  return degrees + (value - 100.0 * degrees) / 60.0;
}

std::int32_t NmeaQualityToSolutionType(std::int32_t quality) {
  switch (quality) {
    case 1:
    case 3:
      return 1;
    case 2:
      return 2;
    case 4:
      return 4;
    case 5:
      return 3;
    case 6:
    case 7:
    case 8:
    case 9:
      return quality;
    default:
      return 0;
  }
}

std::uint32_t NmeaModeToCode(std::string_view mode) {
  switch (FirstOf(mode)) {
    case '\0':
    case 'A':
      return 0;
    case 'D':
      return 1;
    case 'E':
      return 2;
    case 'M':
      return 3;
    case 'S':
      return 4;
    default:
      return 5;
  }
}

namespace nmea_sentences {

double NmeaTimeToTimeOfWeek(double time) {
  NmeaEpochState& state = GetNmeaEpochState();
  const HoursMinutesSeconds hms = SplitTime(time);
  // The day is the stored GPS time's; the week of the result is not kept.
  double day = std::floor(state.timeOfWeek / 1000.0 / kSecondsPerDay);
  if (!(day >= 0.0 && day < 7.0)) day = 0.0;
  const double seconds = day * kSecondsPerDay + hms.hours * 3600.0 + hms.minutes * 60.0 + hms.seconds;
  state.timeOfWeek = seconds * 1000.0;
  return seconds;
}

void UpdateNmeaEpoch(std::int32_t id, double timeOfWeek) {
  NmeaEpochState& state = GetNmeaEpochState();
  const double now = state.timeOfWeek / 1000.0;
  bool epochTest = false;
  switch (id) {
    case message_ids::kNmeaGga:
    case message_ids::kNmeaGst:
    case message_ids::kNmeaRmc:
      state.fixValidUntil = now + kFixWindowS;
      epochTest = true;
      break;
    case message_ids::kNmeaGrs:
      state.fixValidUntil = now + kFixWindowS;
      break;
    case message_ids::kNmeaGsa:
      state.gsaValidUntil = now + kSatelliteWindowS;
      break;
    case message_ids::kNmeaGsv:
      state.gsvValidUntil = now + kSatelliteWindowS;
      break;
    default:
      break;
  }
  if (!epochTest || timeOfWeek == 0.0) return;
  if (state.epochTime == 0.0) {
    state.epochTime = timeOfWeek;
  } else if (timeOfWeek != state.epochTime) {
    state.epochTime = timeOfWeek;
    state.gsvDecoded = 0;
    state.ggaDecoded = 0;
    state.rmcDecoded = 0;
  }
}

bool ParseGga(NmeaGgaMessage& message, const char* text, std::size_t n) {
  Fields f(text, n);
  f.Skip();
  double time = 0, lat = 0, lon = 0;
  std::string_view ns, ew, unit;
  std::int32_t quality = 0, satellites = 0;
  float hdop = 0, altitude = 0, separation = 0;
  f.Real(time).Real(lat).Text(ns).Real(lon).Text(ew).Int(quality).Int(satellites).Real(hdop).Real(altitude);
  f.Text(unit).Real(separation).Text(unit);
  if (!f.ok()) return false;
  NmeaEpochState& state = GetNmeaEpochState();
  const double tow = NmeaTimeToTimeOfWeek(time);
  message.timeOfWeek = tow;
  message.latitude = SignedDegrees(lat, ns, 'S');
  message.longitude = SignedDegrees(lon, ew, 'W');
  // Added in single precision, as the receiver's figures are.
  message.height = static_cast<double>(altitude + separation);
  state.lastGgaHeight = message.height;
  state.lastGgaTime = tow;
  message.satellitesUsed = satellites;
  message.solutionType = NmeaQualityToSolutionType(quality);
  if (message.solutionType == 0) return false;
  UpdateNmeaEpoch(NmeaGgaMessage::kId, tow);
  state.ggaDecoded = 1;
  return true;
}

bool ParseGst(NmeaGstMessage& message, const char* text, std::size_t n) {
  Fields f(text, n);
  f.Skip();
  double time = 0, rms = 0, major = 0, minor = 0, orientation = 0, latSd = 0, lonSd = 0;
  float altSd = 0;
  f.Real(time).Real(rms).Real(major).Real(minor).Real(orientation).Real(latSd).Real(lonSd).Real(altSd, true);
  if (!f.ok()) return false;
  const double tow = NmeaTimeToTimeOfWeek(time);
  message.timeOfWeek = tow;
  message.semiMajorError = major;
  message.semiMinorError = minor;
  message.latitudeError = latSd;
  message.longitudeError = lonSd;
  message.altitudeError = altSd;
  UpdateNmeaEpoch(NmeaGstMessage::kId, tow);
  return true;
}

bool ParseGrs(NmeaGrsMessage& message, const char* text, std::size_t n) {
  Fields f(text, n);
  f.Skip();
  double time = 0;
  std::int32_t mode = 0;
  std::array<float, 12> residuals{};
  f.Real(time).Int(mode);
  for (std::size_t i = 0; i < residuals.size(); ++i) f.Real(residuals[i], i + 1 == residuals.size());
  if (!f.ok()) return false;
  message.timeOfWeek = NmeaTimeToTimeOfWeek(time);
  message.recomputed = mode == 1 ? 1 : 0;
  message.residuals.fill(0.0F);
  message.nonZeroResiduals = 0;
  for (std::size_t i = 0; i < residuals.size(); ++i) {
    message.residuals[i] = residuals[i];
    if (residuals[i] != 0.0F) ++message.nonZeroResiduals;
  }
  UpdateNmeaEpoch(NmeaGrsMessage::kId, 0.0);
  return true;
}

bool ParseGsa(NmeaGsaMessage& message, const char* text, std::size_t n) {
  Fields f(text, n);
  f.Skip();
  std::string_view mode;
  std::int32_t fix = 0;
  f.Text(mode).Int(fix);
  if (!f.ok()) return false;
  message.gpsSatellites = 0;
  message.sbasSatellites = 0;
  message.glonassSatellites = 0;
  const std::uint32_t fixType =
      fix == 2 || fix == 3 ? static_cast<std::uint32_t>(fix) : NmeaGsaMessage::kNoFix;
  if (fixType == NmeaGsaMessage::kNoFix) return false;
  NmeaEpochState& state = GetNmeaEpochState();
  std::array<std::int32_t, 12> numbers{};
  std::uint32_t used = 0, gps = 0, sbas = 0, glonass = 0;
  for (std::int32_t& number : numbers) {
    f.Int(number);
    if (!f.ok()) return false;
    if (number <= 0) continue;
    ++used;
    if (number < 33)
      ++gps;
    else if (number <= 64)
      ++sbas;
    else
      ++glonass;
    if (number <= static_cast<std::int32_t>(NmeaEpochState::kSlots))
      state.slots[static_cast<std::size_t>(number - 1)].used = 1;
  }
  float pdop = 0, hdop = 0, vdop = 0;
  f.Real(pdop).Real(hdop).Real(vdop, true);
  if (!f.ok()) return false;
  message.manualSelection = mode == "M" ? 1 : 0;
  message.fixType = fixType;
  message.satellites.fill(0);
  for (std::size_t i = 0; i < numbers.size(); ++i) message.satellites[i] = numbers[i];
  message.satellitesUsed = used;
  message.gpsSatellites = gps;
  message.sbasSatellites = sbas;
  message.glonassSatellites = glonass;
  message.pdop = pdop;
  message.hdop = hdop;
  message.vdop = vdop;
  message.dopValid = pdop > 0.0F || hdop > 0.0F || vdop > 0.0F ? 1 : 0;
  UpdateNmeaEpoch(NmeaGsaMessage::kId, 0.0);
  return true;
}

bool ParseGsv(NmeaGsvMessage& message, const char* text, std::size_t n) {
  const bool glonass = n > 2 && (text[2] == 'L' || text[2] == 'l');
  Fields f(text, n);
  f.Skip();
  NmeaGsvMessage::Group group;
  f.Int(group.sentences).Int(group.sentenceNumber).Int(group.inView);
  if (!f.ok()) return false;
  message.satellites.fill({});
  if (group.sentenceNumber < 1 || group.sentenceNumber > 9) return false;
  NmeaEpochState& state = GetNmeaEpochState();
  std::uint32_t count = 0;
  for (NmeaGsvMessage::Satellite& satellite : message.satellites) {
    std::int32_t number = 0;
    f.Int(number);
    if (!f.ok()) return false;
    if (number == 0) break;
    f.Int(satellite.elevation).Int(satellite.azimuth).IntBeforeEnd(satellite.snr);
    if (!f.ok()) return false;
    satellite.number = number;
    if (number >= 1 && number <= static_cast<std::int32_t>(NmeaEpochState::kSlots))
      state.slots[static_cast<std::size_t>(number - 1)].inView = 1;
    ++count;
  }
  if (count == 0) return false;
  if (glonass) {
    message.glonass = group;
    message.gps = {};
  } else {
    message.gps = group;
    message.glonass = {};
    if (group.sentenceNumber == 1) state.gsvGroupComplete = 0;
    if (group.sentenceNumber == group.sentences) state.gsvGroupComplete = 1;
  }
  message.satellitesInSentence = count;
  UpdateNmeaEpoch(NmeaGsvMessage::kId, 0.0);
  state.gsvDecoded = 1;
  return true;
}

bool ParseRmc(NmeaRmcMessage& message, const char* text, std::size_t n) {
  Fields f(text, n);
  f.Skip();
  double time = 0, lat = 0, lon = 0, knots = 0, course = 0, variation = 0;
  std::string_view status, ns, ew, date, direction, mode;
  f.Real(time).Text(status).Real(lat).Text(ns).Real(lon).Text(ew).Real(knots).Real(course).Text(date);
  f.Real(variation).Text(direction).Text(mode, true);
  if (!f.ok()) return false;
  NmeaEpochState& state = GetNmeaEpochState();
  const double tow = NmeaTimeToTimeOfWeek(time);
  message.timeOfWeek = tow;
  message.statusValid = status == "A" ? 1 : 0;
  if (message.statusValid == 0) return false;
  message.latitude = SignedDegrees(lat, ns, 'S');
  message.longitude = SignedDegrees(lon, ew, 'W');
  if (tow == state.lastGgaTime) {
    message.height = state.lastGgaHeight;
    message.heightValid = 1;
  } else {
    message.height = 0.0;
    message.heightValid = 0;
  }
  message.speedKnots = knots;
  message.speedKmh = knots * kKnotsToKmh;
  message.course = course;
  // The course is in degrees.
  const double radians = course * kDegreesToRadians;
  message.northVelocity = std::cos(radians) * message.speedKmh;
  message.eastVelocity = std::sin(radians) * message.speedKmh;
  message.upVelocity = 0.0;
  message.day = DigitPair(date, 0);
  message.month = DigitPair(date, 2);
  message.year = DigitPair(date, 4);
  message.variation = FirstOf(direction) == 'W' ? -variation : variation;
  message.modeCode = NmeaModeToCode(mode);
  // The sentence's own date and whole seconds give the GPS time; a date
  // that does not exist leaves the stored time as it is.
  const int year = message.year + 2000;
  const int dayNumber = vrnmath::DayNumber(year, message.month, message.day);
  if (dayNumber != 0) {
    const HoursMinutesSeconds hms = SplitTime(time);
    int week = 0;
    double seconds = 0.0;
    vrnmath::GpsTime(year, dayNumber, hms.hours, hms.minutes, hms.seconds, week, seconds);
    if (week > 0 && std::isfinite(seconds)) {
      state.gpsWeek = static_cast<std::uint32_t>(week);
      state.timeOfWeek = seconds * 1000.0;
    }
  }
  UpdateNmeaEpoch(NmeaRmcMessage::kId, tow);
  state.rmcDecoded = 1;
  return true;
}

}  // namespace nmea_sentences

// ---- The parser ---------------------------------------------------------------

// Tried in this order; a name matches in one row at most.
namespace {
constexpr struct {
  char name[4];
  std::int32_t id;
} kRows[] = {
    {"GGA", message_ids::kNmeaGga}, {"GRS", message_ids::kNmeaGrs}, {"GSA", message_ids::kNmeaGsa},
    {"GSV", message_ids::kNmeaGsv}, {"RMC", message_ids::kNmeaRmc}, {"GST", message_ids::kNmeaGst},
};

int RowOfName(const char* name) {
  for (int row = 0; row < static_cast<int>(std::size(kRows)); ++row)
    if (std::memcmp(kRows[row].name, name, kNameLength) == 0) return row;
  return -1;
}
}  // namespace

struct NmeaGpsMessageParser::Look {
  bool matched = false;   // a row's name and the checksum
  bool accepted = false;  // and its parse
  std::size_t length = 0;
  NmeaMessage* message = nullptr;
};

NmeaGpsMessageParser::NmeaGpsMessageParser() : buffer_(new char[kCapacity]) {}

NmeaGpsMessageParser::~NmeaGpsMessageParser() = default;

void NmeaGpsMessageParser::MakeRoom() {
  if (FreeSpace() < kCapacity / 5) {
    const std::size_t unread = writePos_ - readPos_;
    std::memmove(buffer_.get(), buffer_.get() + readPos_, unread);
    readPos_ = 0;
    writePos_ = unread;
  } else if (readPos_ == writePos_) {
    readPos_ = writePos_ = 0;
  }
}

bool NmeaGpsMessageParser::ReadFromPort(vrn::comm::vrn_ports::IByteSource& port) {
  MakeRoom();
  const std::size_t space = FreeSpace();
  if (space == 0) return false;
  const vrn::comm::vrn_ports::AsyncTimer timer(kReadTimeoutMs);
  const int got = port.receiveFast(reinterpret_cast<unsigned char*>(buffer_.get() + writePos_),
                                   static_cast<unsigned>(space), timer);
  if (got < 1) return false;
  writePos_ += static_cast<std::size_t>(got);
  addedTick_ = platform::GetTickCount();
  return true;
}

std::size_t NmeaGpsMessageParser::Append(const void* data, std::size_t n) {
  MakeRoom();
  const std::size_t take = n < FreeSpace() ? n : FreeSpace();
  if (take > 0) std::memcpy(buffer_.get() + writePos_, data, take);
  writePos_ += take;
  addedTick_ = platform::GetTickCount();
  return take;
}

NmeaMessage* NmeaGpsMessageParser::Decode(int row, const char* text, std::size_t n, bool& accepted) {
  using namespace nmea_sentences;
  std::scoped_lock lock(NmeaEpochStateLock());
  switch (kRows[row].id) {
    case NmeaGgaMessage::kId:
      accepted = ParseGga(gga_, text, n);
      return &gga_;
    case NmeaGrsMessage::kId:
      accepted = ParseGrs(grs_, text, n);
      return &grs_;
    case NmeaGsaMessage::kId:
      accepted = ParseGsa(gsa_, text, n);
      return &gsa_;
    case NmeaGsvMessage::kId:
      accepted = ParseGsv(gsv_, text, n);
      return &gsv_;
    case NmeaRmcMessage::kId:
      accepted = ParseRmc(rmc_, text, n);
      return &rmc_;
    default:
      accepted = ParseGst(gst_, text, n);
      return &gst_;
  }
}

NmeaGpsMessageParser::Look NmeaGpsMessageParser::TryAt(std::size_t dollar, std::size_t end) {
  Look look;
  const char* base = buffer_.get();
  const std::size_t available = end - dollar;
  if (available < kNameOffset + kNameLength) return look;
  const int row = RowOfName(base + dollar + kNameOffset);
  if (row < 0) return look;
  // The sentence ends before the first CR LF; the search stays within the
  // limit, so that a run of "$" without line ends costs no more than that.
  const std::size_t window = available < kSentenceLimit ? available : kSentenceLimit;
  std::size_t length = 0;
  const char* from = base + dollar;
  const char* stop = from + window;
  for (;;) {
    const void* cr = std::memchr(from, '\r', static_cast<std::size_t>(stop - from));
    if (cr == nullptr) {
      if (available > kSentenceLimit) return look;  // no sentence of ours
      // Not ended yet: up to the end of the bytes less the line end's two.
      if (available < 2) return look;
      length = available - 2;
      break;
    }
    const auto at = static_cast<std::size_t>(static_cast<const char*>(cr) - base);
    if (at + 1 < end && base[at + 1] == '\n') {
      length = at - dollar;
      break;
    }
    from = static_cast<const char*>(cr) + 1;
  }
  const char* text = base + dollar;
  if (!IsNmeaChecksumValid(text, length)) return look;
  look.matched = true;
  look.length = length;
  look.message = Decode(row, text, length, look.accepted);
  return look;
}

NmeaMessage* NmeaGpsMessageParser::NextMessage(bool& needMore) {
  needMore = false;
  while (readPos_ < writePos_) {
    const char* base = buffer_.get();
    const std::size_t begin = readPos_;
    const std::size_t end = writePos_;
    const void* firstHit = std::memchr(base + begin, '$', end - begin);
    if (firstHit == nullptr) {
      readPos_ = writePos_ = 0;
      return nullptr;
    }
    const auto first = static_cast<std::size_t>(static_cast<const char*>(firstHit) - base);
    const void* secondHit = std::memchr(base + first + 1, '$', end - first - 1);

    std::size_t consumed = 0;
    NmeaMessage* result = nullptr;
    const Look look = TryAt(first, end);
    if (look.accepted) {
      consumed = first - begin + look.length;
      result = look.message;
    } else if (secondHit != nullptr) {
      const auto second = static_cast<std::size_t>(static_cast<const char*>(secondHit) - base);
      const Look next = TryAt(second, end);
      consumed = second - begin;
      if (next.accepted) {
        consumed += next.length;
        result = next.message;
      }
    } else if (look.matched) {
      consumed = first - begin + look.length;
    } else if (end - first > kSentenceLimit && std::memchr(base + first, '\r', kSentenceLimit) == nullptr) {
      // Far too long for a sentence and no later "$": nothing here is ours.
      consumed = end - begin;
    }

    if (result != nullptr) {
      failedPasses_ = 0;
      readPos_ += consumed;
      StoreReceiveTick(addedTick_);
      return result;
    }
    // A "$" that never completes is passed over a byte at a time.
    if (failedPasses_ == kFailedPassLimit)
      failedPasses_ = 0;
    else if (++failedPasses_ == kFailedPassLimit)
      ++consumed;
    if (consumed == 0) {
      needMore = true;
      return nullptr;
    }
    readPos_ += consumed;
    if (readPos_ >= writePos_) readPos_ = writePos_ = 0;
  }
  return nullptr;
}
