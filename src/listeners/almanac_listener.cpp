#include "listeners/almanac_listener.h"

#include <cmath>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "device/app_messages.h"
#include "listeners/reply_text.h"
#include "listeners/satellite_numbering.h"
#include "platform/byte_reader.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "platform/vrn_math.h"
#include "receiver/messages.h"

using namespace vrn::comm::vrn_gnss;

namespace {

constexpr std::size_t kDataStart = CKVLMessage::kHeadLength;
constexpr std::size_t kGlonassFrameBytes = 51;
constexpr std::uint32_t kGpsFlag = 1;
constexpr std::uint32_t kGlonassFlag = 2;
constexpr std::uint32_t kWaasFlag = 4;
constexpr std::uint32_t kGalileoFlag = 8;
constexpr std::uint32_t kBeiDouFlag = 16;
constexpr std::uint32_t kQzssFlag = 32;
constexpr std::uint32_t kIrnssFlag = 128;
constexpr std::uint32_t kLbandFlag = 256;
constexpr std::string_view kLbandListTag = "LB_SAT_LIST";

constexpr double kGpsEpochJulianDate = 2444244.5;
constexpr double kSecondsPerWeek = 604800.0;
// GLONASS almanacs are dated to the year of a GPS almanac only when it lies here.
constexpr int kFirstTrustedYear = 2008;
constexpr int kLastTrustedYear = 2100;
constexpr std::int32_t kLastGpsNumberForYear = 61;

// The frame of an almanac message; null for a message of another class.
const std::vector<unsigned char>* AlmanacFrame(const CMessageBase* message) {
  const auto* framed = MessageAs<CKVLGenericFrameMessage>(message);
  return framed != nullptr ? &framed->getFrameCopy() : nullptr;
}

// The data bytes of a frame of exactly frameBytes; empty otherwise.
std::span<const std::uint8_t> DataOf(const std::vector<unsigned char>& frame, std::size_t frameBytes,
                                     std::size_t dataBytes) {
  if (frame.size() != frameBytes) return {};
  return std::span<const std::uint8_t>(frame).subspan(kDataStart, dataBytes);
}

}  // namespace

// The last record of each satellite, per constellation.
struct CAlmanacListener::Records {
  template <class Record>
  using ByNumber = std::map<std::int32_t, std::shared_ptr<const Record>>;

  template <class Record>
  static bool Get(const ByNumber<Record>& map, std::int32_t number, std::shared_ptr<const Record>& out) {
    const auto found = map.find(number);
    if (found == map.end()) return false;
    out = found->second;
    return true;
  }

  mutable std::mutex lock;
  ByNumber<GPSAlmanac> gps;
  ByNumber<GLONASSAlmanac> glonass;
  ByNumber<QZSSAlmanac> qzss;
  ByNumber<GalileoAlmanac> galileo;
  ByNumber<BeiDouAlmanac> beidou;
  ByNumber<WAASAlmanac> waas;
  ByNumber<IrnssAlmanac> irnss;
  std::map<std::wstring, std::shared_ptr<const LbandAlmanac>> lband;
};

namespace {

using Records = CAlmanacListener::Records;

// One plain almanac message: its frame size, its flag and where its record
// goes. The data bytes are the record's payload, then one check byte ends
// the frame.
struct PlainRow {
  std::int32_t type;
  std::size_t frameBytes;
  std::uint32_t flag;
  std::int32_t (*take)(std::span<const std::uint8_t> data, Records& records);
};

// Decodes the data bytes into a fresh record and keeps a shared copy under
// its first byte; the number, or -1.
template <class Record, auto Map>
std::int32_t TakePlain(std::span<const std::uint8_t> data, Records& records) {
  Record record;
  if (!DecodeAlmanacPayload(data, record)) return -1;
  const std::int32_t number = data[0];
  std::scoped_lock guard(records.lock);
  (records.*Map)[number] = std::make_shared<const Record>(record);
  return number;
}

constexpr PlainRow kPlainRows[] = {
    {message_ids::kWA, 44, kWaasFlag, &TakePlain<WAASAlmanac, &Records::waas>},
    {message_ids::kQA, 52, kQzssFlag, &TakePlain<QZSSAlmanac, &Records::qzss>},
    {message_ids::kLA, 53, kGalileoFlag, &TakePlain<GalileoAlmanac, &Records::galileo>},
    {message_ids::kBA, 51, kBeiDouFlag, &TakePlain<BeiDouAlmanac, &Records::beidou>},
    {message_ids::kGA, 52, kGpsFlag, &TakePlain<GPSAlmanac, &Records::gps>},
    {message_ids::kIA, 53, kIrnssFlag, &TakePlain<IrnssAlmanac, &Records::irnss>},
};
static_assert(sizeof(WAASAlmanacPayload) + kDataStart + 1 == 44);
static_assert(sizeof(QZSSAlmanacPayload) + kDataStart + 1 == 52);
static_assert(sizeof(GalileoAlmanacPayload) + kDataStart + 1 == 53);
static_assert(sizeof(BeiDouAlmanacPayload) + kDataStart + 1 == 51);
static_assert(sizeof(GPSAlmanacPayload) + kDataStart + 1 == 52);
static_assert(sizeof(IrnssAlmanacPayload) + kDataStart + 1 == 53);

const PlainRow* PlainRowOf(std::int32_t type) {
  for (const PlainRow& row : kPlainRows)
    if (row.type == type) return &row;
  return nullptr;
}

// The L-band reply body cut as the receiver's list is laid out: ends
// stripped of space, ',', '{' and '}', then split at every ',' and '"',
// empty pieces kept.
std::vector<std::wstring> LbandTokens(std::wstring_view body) {
  constexpr std::wstring_view kEnds = L" ,{}";
  const std::size_t first = body.find_first_not_of(kEnds);
  if (first == std::wstring_view::npos) return {std::wstring()};
  body = body.substr(first, body.find_last_not_of(kEnds) - first + 1);
  std::vector<std::wstring> tokens;
  std::size_t start = 0;
  for (;;) {
    const std::size_t cut = body.find_first_of(L",\"", start);
    tokens.emplace_back(
        body.substr(start, cut == std::wstring_view::npos ? std::wstring_view::npos : cut - start));
    if (cut == std::wstring_view::npos) return tokens;
    start = cut + 1;
  }
}

}  // namespace

CAlmanacListener::CAlmanacListener(std::shared_ptr<vrn::msgs::IEventSink> sink)
    : CRTListener(std::move(sink)), records(std::make_unique<Records>()) {}

CAlmanacListener::~CAlmanacListener() = default;

bool CAlmanacListener::handle(CMessageBase* message) {
  if (message == nullptr) return true;
  std::scoped_lock guard(lock);
  decodeMessage(message->id(), message);
  return true;
}

std::int32_t CAlmanacListener::decodeMessage(std::int32_t type, CMessageBase* message) {
  std::scoped_lock guard(lock);
  std::int32_t number = -1;
  std::uint32_t flag = 0;
  if (const PlainRow* row = PlainRowOf(type)) {
    const std::vector<unsigned char>* frame = AlmanacFrame(message);
    if (frame == nullptr) return -1;
    const std::span<const std::uint8_t> data =
        DataOf(*frame, row->frameBytes, row->frameBytes - kDataStart - 1);
    if (data.empty()) {
      vrnutils::TraceA("almanac: a frame of type %d has %zu bytes, not %zu; ignored", static_cast<int>(type),
                       frame->size(), row->frameBytes);
      return -1;
    }
    number = row->take(data, *records);
    flag = row->flag;
  } else if (type == message_ids::kNA) {
    number = decodeGlonass(message);
    flag = kGlonassFlag;
  } else if (type == message_ids::kRE) {
    number = decodeLbandSatelliteList(message);
    flag = kLbandFlag;
  }
  if (number < 0) return -1;
  post(AppMessage(kAlmanacEvent), static_cast<std::uint32_t>(number), flag);
  return number;
}

std::int32_t CAlmanacListener::decodeGlonass(const CMessageBase* message) {
  const std::vector<unsigned char>* frame = AlmanacFrame(message);
  if (frame == nullptr) return -1;
  if (frame->size() != kGlonassFrameBytes) {
    vrnutils::TraceA("almanac: a GLONASS frame has %zu bytes, not %zu; ignored", frame->size(),
                     kGlonassFrameBytes);
    return -1;
  }
  platform::ByteReader r(frame->data(), frame->size());
  r.skip(kDataStart);
  const std::uint8_t slot = r.u8();
  r.skip(1);
  const std::int16_t day = r.i16();
  const float nodeTime = r.f32();
  const std::uint8_t flags = r.u8();
  const float clockCorrection = r.f32();
  r.skip(8);
  const float eccentricity = r.f32();
  const float nodeLongitude = r.f32();
  const float perigee = r.f32();
  const float periodCorrection = r.f32();
  const float periodRate = r.f32();
  const float inclinationCorrection = r.f32();
  if (!r.ok()) return -1;

  const std::int32_t number = slot + 37;
  const std::int32_t set = currentYear.load();
  const std::int32_t year = set >= 0 ? set : derivedYear();
  // A slot outside the constellation is reported but not kept.
  if (slot < 1 || slot > 24) return number;

  const std::int32_t leapYear = year / 4 * 4;
  const double julianDate = JulianDateOfYearDay(leapYear, day) - 0.125;  // Moscow time is UTC + 3 h
  std::int32_t week = GpsWeekOfJulianDate(julianDate);
  double seconds = GpsSecondsOfWeek(julianDate, 0, 0, 0) + static_cast<double>(nodeTime);
  if (seconds >= kSecondsPerWeek && week < std::numeric_limits<std::int32_t>::max()) {
    ++week;
    seconds -= kSecondsPerWeek;
  }

  GLONASSAlmanac record;
  record.prncode = number;
  record.gpsweek = week;
  record.health = static_cast<std::int8_t>(flags & 1u);
  record.e = eccentricity;
  record.toa = seconds;
  record.i0 = (static_cast<double>(inclinationCorrection) + 0.35) * kAlmanacPi;
  record.tlambda = nodeTime;
  record.lambda = static_cast<double>(nodeLongitude) * kAlmanacPi;
  record.omega = static_cast<double>(perigee) * kAlmanacPi;
  record.dtr = static_cast<double>(periodCorrection) + 43200.0;
  record.deltatdot = periodRate;
  record.tau = clockCorrection;
  std::scoped_lock guard(records->lock);
  records->glonass[number] = std::make_shared<const GLONASSAlmanac>(record);
  return number;
}

std::int32_t CAlmanacListener::derivedYear() const {
  std::shared_ptr<const GPSAlmanac> gps;
  {
    std::scoped_lock guard(records->lock);
    if (records->gps.empty()) return platform::UtcYear();
    for (std::int32_t number = 0; number <= kLastGpsNumberForYear && gps == nullptr; ++number)
      Records::Get(records->gps, number, gps);
  }
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  double second = 0;
  if (gps != nullptr &&
      vrnmath::GpsTimeToCalendar(ExpandGpsWeekNumber(gps->gpsweek), gps->toa, year, month, day, hour, minute,
                                 second) &&
      year >= kFirstTrustedYear && year <= kLastTrustedYear)
    return year;
  return platform::UtcYear();
}

std::int32_t CAlmanacListener::decodeLbandSatelliteList(const CMessageBase* message) {
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr ||
      std::string_view(reply->getTag().c_str(), reply->getTag().GetLength()) != kLbandListTag)
    return -1;
  const std::vector<std::wstring> tokens =
      LbandTokens(std::wstring_view(reply->getText().c_str(), reply->getText().GetLength()));
  if (tokens.size() < 6) return -1;
  float longitude = 0;
  if (!ParseFloatText(tokens[5], longitude)) return -1;
  const std::wstring& name = tokens[4];

  std::scoped_lock guard(lock);
  {
    std::scoped_lock recordsGuard(records->lock);
    const auto known = records->lband.find(name);
    if (known == records->lband.end() && records->lband.size() >= kMostLbandSatellites) {
      vrnutils::TraceA("almanac: %zu L-band satellites kept already; a new one is refused",
                       kMostLbandSatellites);
      return -1;
    }
    LbandAlmanac record;
    record.SatId = CVrnStringW(name);
    record.longitude = longitude;
    records->lband[name] = std::make_shared<const LbandAlmanac>(std::move(record));
  }
  const auto id = static_cast<std::int32_t>(nextLbandId++);
  if (lbandIds.size() >= kMostLbandIds) {
    vrnutils::TraceA("almanac: %zu L-band ids not forgotten; the oldest goes", kMostLbandIds);
    lbandIds.erase(lbandIds.begin());
  }
  lbandIds.emplace(id, name);
  return id;
}

bool CAlmanacListener::getGpsAlmanac(std::int32_t number, std::shared_ptr<const GPSAlmanac>& out) const {
  std::scoped_lock guard(records->lock);
  return Records::Get(records->gps, number, out);
}

bool CAlmanacListener::getGlonassAlmanac(std::int32_t number,
                                         std::shared_ptr<const GLONASSAlmanac>& out) const {
  std::scoped_lock guard(records->lock);
  return Records::Get(records->glonass, number, out);
}

bool CAlmanacListener::getQzssAlmanac(std::int32_t number, std::shared_ptr<const QZSSAlmanac>& out) const {
  std::scoped_lock guard(records->lock);
  return Records::Get(records->qzss, number, out);
}

bool CAlmanacListener::getGalileoAlmanac(std::int32_t number,
                                         std::shared_ptr<const GalileoAlmanac>& out) const {
  std::scoped_lock guard(records->lock);
  return Records::Get(records->galileo, number, out);
}

bool CAlmanacListener::getBeiDouAlmanac(std::int32_t number,
                                        std::shared_ptr<const BeiDouAlmanac>& out) const {
  std::scoped_lock guard(records->lock);
  return Records::Get(records->beidou, number, out);
}

bool CAlmanacListener::getWaasAlmanac(std::int32_t number, std::shared_ptr<const WAASAlmanac>& out) const {
  std::scoped_lock guard(records->lock);
  return Records::Get(records->waas, number, out);
}

bool CAlmanacListener::getIrnssAlmanac(std::int32_t number, std::shared_ptr<const IrnssAlmanac>& out) const {
  std::scoped_lock guard(records->lock);
  return Records::Get(records->irnss, number, out);
}

bool CAlmanacListener::getLbandAlmanac(std::int32_t id, std::shared_ptr<const LbandAlmanac>& out) {
  std::scoped_lock guard(lock);
  const auto found = lbandIds.find(id);
  if (found == lbandIds.end()) return false;
  std::scoped_lock recordsGuard(records->lock);
  const auto record = records->lband.find(found->second);
  if (record == records->lband.end()) return false;
  out = record->second;
  return true;
}

bool CAlmanacListener::getLbandName(std::int32_t id, std::wstring& out) {
  std::scoped_lock guard(lock);
  const auto found = lbandIds.find(id);
  if (found == lbandIds.end()) return false;
  out = found->second;
  return true;
}

void CAlmanacListener::forgetLbandId(std::int32_t id) {
  std::scoped_lock guard(lock);
  lbandIds.erase(id);
}

void CAlmanacListener::setYear(std::int32_t year) { currentYear.store(year); }

std::int32_t CAlmanacListener::getYear() const { return currentYear.load(); }

CAlmanacListener* CreateAlmanacListener(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CAlmanacListener>(std::move(sink));
}

double JulianDateOfYearDay(std::int32_t year, std::int32_t day) {
  const double y = year;
  double julianDate = std::floor(365.25 * y) - 30.0 + static_cast<double>(day) + 1721086.5;
  if (julianDate > 2299150.0) julianDate += std::floor(0.0025 * y) - std::floor(0.01 * y) + 2.0;
  return julianDate;
}

std::int32_t GpsWeekOfJulianDate(double julianDate) {
  const double weeks = std::trunc((julianDate - kGpsEpochJulianDate) * (1.0 / 7.0));
  if (std::isnan(weeks)) return 0;
  if (weeks <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (weeks >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(weeks);
}

double GpsSecondsOfWeek(double julianDate, std::int32_t hours, std::int32_t minutes, double seconds) {
  const double x = julianDate - kGpsEpochJulianDate;
  return (x - 7.0 * std::trunc(x * (1.0 / 7.0))) * 86400.0 + 3600.0 * hours + 60.0 * minutes + seconds;
}

bool ParseFloatText(std::wstring_view text, float& out) {
  double value = 0;
  if (!reply_text::ParseDouble(text, value)) return false;
  if (std::isfinite(value) && std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max()))
    return false;
  out = static_cast<float>(value);
  return true;
}
