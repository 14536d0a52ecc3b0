#include "listeners/satellite_info_listener.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "device/app_messages.h"
#include "listeners/reply_text.h"
#include "listeners/satellite_numbering.h"
#include "platform/trace.h"
#include "receiver/nmea_messages.h"
#include "receiver/satellite_messages.h"

namespace {

constexpr const char* kSource = "RTListeners\\SatelliteInfoListener";

enum System : int { kGps, kGlonass, kSbas, kQzss, kGalileo, kBeidou, kIrnss, kSystems };

struct SystemRow {
  std::int32_t messageId;
  std::uint32_t bit;
  std::uint32_t event;  // WM_APP offset
};

// By System.
constexpr std::array<SystemRow, kSystems> kSystemRows = {{
    {message_ids::kGS, 1, 5033},
    {message_ids::kNS, 2, 5034},
    {message_ids::kWS, 4, 5035},
    {message_ids::kQS, 32, 5036},
    {message_ids::kLS, 8, 5037},
    {message_ids::kBS, 16, 5038},
    {message_ids::kIs, 128, 5039},
}};

int SystemOfMessage(std::int32_t id) {
  for (int s = 0; s < kSystems; ++s)
    if (kSystemRows[static_cast<std::size_t>(s)].messageId == id) return s;
  return -1;
}

bool IsKnownSystemBit(std::uint32_t bit) {
  return bit == 1 || bit == 2 || bit == 4 || bit == 8 || bit == 16 || bit == 32 || bit == 128;
}

// The status codes of a satellite used in the solution.
bool IsUsedStatus(std::int32_t status) {
  if (status < 0 || status > 63) return false;
  return status <= 3 || status == 21 || status == 33 || (status >= 41 && status <= 49) ||
         (status >= 51 && status <= 60);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One comma-separated value of a record group, read as the NMEA field
// readers read theirs: the value runs to the next "," (consumed) or to the
// end; an empty value is 0; otherwise an optional "-", blanks, then decimal
// digits only, within 32 bits. A value that does not read leaves out alone.
bool ReadValue(std::string_view& rest, std::int32_t& out) {
  const std::size_t comma = rest.find(',');
  const std::string_view field = rest.substr(0, comma);
  rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  std::size_t i = 0;
  const bool negative = !field.empty() && field[0] == '-';
  if (negative) ++i;
  while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
  std::int64_t value = 0;
  for (; i < field.size(); ++i) {
    if (!IsDigit(field[i])) return false;
    value = value * 10 + (field[i] - '0');
    if (value > std::int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return false;
  out = static_cast<std::int32_t>(value);
  return true;
}

// The widest group a record may hold.
constexpr std::size_t kGroupWidth = 31;

// "{A{B},S": the two groups and the status, read as a scanf of
// "{%31[-0-9,]{%31[0-9,]},%2d" would, except that a group longer than its
// width is reported as such instead of cut.
struct RecordFields {
  std::string_view groupA;
  std::string_view groupB;
  std::int32_t status = 0;
  bool tooWide = false;
};

bool InGroupA(char c) { return IsDigit(c) || c == '-' || c == ','; }
bool InGroupB(char c) { return IsDigit(c) || c == ','; }

bool ScanRecord(std::string_view text, RecordFields& fields) {
  std::size_t i = 0;
  const auto literal = [&](char c) {
    if (i >= text.size() || text[i] != c) return false;
    ++i;
    return true;
  };
  const auto group = [&](bool (*inSet)(char), std::string_view& out) {
    const std::size_t start = i;
    while (i < text.size() && inSet(text[i])) ++i;
    if (i == start) return false;
    if (i - start > kGroupWidth) fields.tooWide = true;
    out = text.substr(start, i - start);
    return true;
  };
  if (!literal('{') || !group(InGroupA, fields.groupA)) return false;
  if (fields.tooWide) return true;
  if (!literal('{') || !group(InGroupB, fields.groupB)) return false;
  if (fields.tooWide) return true;
  if (!literal('}') || !literal(',')) return false;
  // %2d: blanks, then at most two characters of sign and digits.
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\v' || text[i] == '\f'))
    ++i;
  std::size_t width = 2;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
    --width;
  }
  std::int32_t status = 0;
  std::size_t digits = 0;
  for (; width > 0 && i < text.size() && IsDigit(text[i]); --width, ++i, ++digits)
    status = status * 10 + (text[i] - '0');
  if (digits == 0) return false;
  fields.status = negative ? -status : status;
  return true;
}

enum class RecordResult { Taken, PassedOver, Failed };

// One record from pos; pos moves past the "}," of the next "},{" (to its
// "{"), or to the end of the text when there is none.
RecordResult ParseSatelliteRecord(std::string_view text, std::size_t& pos, std::uint32_t bit,
                                  SatelliteInfo& record) {
  if (pos >= text.size()) return RecordResult::Failed;
  const std::string_view here = text.substr(pos);
  const std::size_t next = here.find("},{");
  pos = next == std::string_view::npos ? text.size() : pos + next + 2;

  RecordFields fields;
  if (!ScanRecord(here, fields)) return RecordResult::Failed;
  if (fields.tooWide) {
    vrnutils::ReportGuardFailure(kSource, __LINE__, "satellite_record_fits", "should be true.");
    return RecordResult::PassedOver;
  }
  if (!IsKnownSystemBit(bit)) {
    vrnutils::ReportGuardFailure(kSource, __LINE__, "\"Satellite type is not recognized.\"");
    return RecordResult::Failed;
  }

  record = SatelliteInfo{};
  record.navigationStatus = static_cast<std::uint32_t>(fields.status);
  record.used = IsUsedStatus(fields.status) ? 1 : 0;
  record.healthy = fields.status == 6 || fields.status == 10 ? 0 : 1;

  std::string_view a = fields.groupA;
  std::int32_t own = 0;
  std::int32_t channel = 0;
  if (!ReadValue(a, own)) return RecordResult::Failed;
  if (bit == 2 && !ReadValue(a, channel)) return RecordResult::Failed;
  if (!ReadValue(a, record.elevation) || !ReadValue(a, record.azimuth)) return RecordResult::Failed;
  record.frequencyChannel = static_cast<std::int16_t>(channel);
  // BeiDou numbers 54 to 58 land beyond 255: they would wrap into another
  // satellite's number.
  const std::uint32_t unified = UnifiedSatelliteNumber(bit, static_cast<std::uint32_t>(own) & 0xFFu);
  if (unified > 0xFFu) {
    vrnutils::ReportGuardFailure(kSource, __LINE__, "satellite_number_fits", "should be true.");
    return RecordResult::PassedOver;
  }
  record.number = static_cast<std::uint8_t>(unified);

  std::string_view b = fields.groupB;
  if (!ReadValue(b, record.signals[0])) return RecordResult::Failed;
  const auto optional = [&b](std::int32_t& out) {
    std::int32_t value = 0;
    out = ReadValue(b, value) ? value : 0;
  };
  if (bit == 16) {
    optional(record.signals[3]);
  } else {
    for (int s = 1; s < 5; ++s) optional(record.signals[s]);
  }
  return RecordResult::Taken;
}

SatelliteInfo InfoOfGsvEntry(const GsvSatelliteEntry& entry, const std::vector<NmeaSatelliteSlot>& slots) {
  SatelliteInfo info;
  info.navigationStatus = 0xFFFFFFFFu;
  info.elevation = entry.elevation;
  info.azimuth = entry.azimuth;
  info.signals[0] = entry.snr;
  if (slots.empty()) {
    info.used = 0;
    info.healthy = 1;
  } else if (entry.number >= 1 && static_cast<std::size_t>(entry.number) <= slots.size()) {
    const NmeaSatelliteSlot& slot = slots[static_cast<std::size_t>(entry.number - 1)];
    info.used = slot.used;
    info.healthy = slot.present;
  }
  return info;
}

// NMEA numbers 1 to 96 are the only ones a list takes.
constexpr std::int32_t kLastNmeaNumber = 96;
// Pending GSV entries are folded to the first of each number past this many,
// which leaves every list built from them as it would have been.
constexpr std::size_t kGsvFoldAt = 1024;

bool ByNumber(const GsvSatelliteEntry& a, const GsvSatelliteEntry& b) { return a.number < b.number; }

}  // namespace

void ParseSatelliteList(std::string_view text, std::uint32_t systemBit, SatelliteInfoList& list) {
  list.clear();
  // The text ends at its first zero byte, so two count characters that are
  // present are never zero bytes; the digit '0' is a count digit like any.
  text = text.substr(0, text.find('\0'));
  const std::size_t offset = systemBit == 1 || systemBit == 2 || systemBit == 4 ? 6 : 13;
  if (text.size() < offset + 3 || text[offset + 2] != ',') return;
  const std::int64_t count = reply_text::LeadingNumber(text.substr(offset, 2));
  std::size_t pos = offset + 3;
  for (std::int64_t i = 0; i < count; ++i) {
    SatelliteInfo record;
    const RecordResult result = ParseSatelliteRecord(text, pos, systemBit, record);
    if (result == RecordResult::Failed) {
      vrnutils::ReportGuardFailure(kSource, __LINE__, "satellite_data_parsed", "should be true.");
      return;
    }
    if (result == RecordResult::Taken) list.push_back(record);
  }
}

// ---- The inner listener ------------------------------------------------------------

class CSatelliteInfoListener::Impl : public CRTListener {
 public:
  Impl(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context)
      : CRTListener(std::move(sink)), context(context) {}

  bool handle(CMessageBase* message) override {
    if (message == nullptr) return false;
    if (const auto* text = MessageAs<CKVLMessage_WS>(message)) {
      const int system = SystemOfMessage(text->id());
      if (system < 0) return false;
      const std::vector<unsigned char>& frame = text->getFrameCopy();
      std::scoped_lock guard(lock);
      std::string& raw = rawTexts[static_cast<std::size_t>(system)];
      raw.assign(frame.begin(), frame.end());
      raw.push_back('\0');
      rawPending[static_cast<std::size_t>(system)] = true;
      // Under the lock: the throttle is the application's to set.
      post(AppMessage(kSystemRows[static_cast<std::size_t>(system)].event), context, 0);
      return true;
    }
    if (const auto* gsv = MessageAs<NmeaGsvMessage>(message)) {
      takeGsv(*gsv);
      return true;
    }
    return false;
  }

  void setThrottleInterval(std::uint32_t ms) {
    std::scoped_lock guard(lock);
    throttleInterval = ms;
  }

  void getList(int system, SatelliteInfoList& out) {
    std::scoped_lock guard(lock);
    const auto s = static_cast<std::size_t>(system);
    if (rawPending[s]) {
      ParseSatelliteList(rawTexts[s], kSystemRows[s].bit, lists[s]);
      rawPending[s] = false;
    } else if (gsvPending) {
      buildFromGsv();
      gsvPending = false;
    }
    out = lists[s];
  }

  bool getExtraFlag() {
    std::scoped_lock guard(lock);
    return extraFlag;
  }

  std::uint32_t getSatellitesInView() {
    std::scoped_lock guard(lock);
    return satellitesInView;
  }

 private:
  void takeGsv(const NmeaGsvMessage& gsv) {
    std::vector<NmeaSatelliteSlot> slots;
    bool complete = false;
    {
      std::scoped_lock epoch(NmeaEpochStateLock());
      const NmeaEpochState& state = GetNmeaEpochState();
      complete = state.gsvGroupComplete != 0;
      if (complete) slots.assign(state.slots.begin(), state.slots.end());
    }
    std::scoped_lock guard(lock);
    for (const NmeaGsvMessage::Satellite& s : gsv.satellites)
      gsvEntries.push_back({s.number, s.elevation, s.azimuth, s.snr});
    if (gsvEntries.size() >= kGsvFoldAt) foldGsvEntries();
    if (complete) slotCopy = std::move(slots);
    if (gsv.gps.sentenceNumber != 0 && gsv.gps.sentenceNumber == gsv.gps.sentences) {
      post(AppMessage(5033), context, 0);
      post(AppMessage(5035), context, 0);
      post(AppMessage(5034), context, 0);
    }
    if (gsv.glonass.sentenceNumber != 0 && gsv.glonass.sentenceNumber == gsv.glonass.sentences)
      post(AppMessage(5034), context, 0);
    gsvPending = true;
    satellitesInView = static_cast<std::uint32_t>(gsv.gps.inView + gsv.glonass.inView);
  }

  // Only the first entry of each number in 1 to 96 counts in a rebuild, so
  // the entries of an application that does not ask stay bounded.
  void foldGsvEntries() {
    std::stable_sort(gsvEntries.begin(), gsvEntries.end(), ByNumber);
    std::vector<GsvSatelliteEntry> kept;
    for (const GsvSatelliteEntry& entry : gsvEntries) {
      if (entry.number < 1 || entry.number > kLastNmeaNumber) continue;
      if (!kept.empty() && kept.back().number == entry.number) continue;
      kept.push_back(entry);
    }
    gsvEntries = std::move(kept);
  }

  void buildFromGsv() {
    for (int s : {kGlonass, kGps, kSbas, kQzss}) lists[static_cast<std::size_t>(s)].clear();
    // Stable: the first entry received of a number is the one taken.
    std::stable_sort(gsvEntries.begin(), gsvEntries.end(), ByNumber);
    for (std::size_t i = 0; i < gsvEntries.size(); ++i) {
      const GsvSatelliteEntry& entry = gsvEntries[i];
      if (entry.number == 0 || (i > 0 && gsvEntries[i - 1].number == entry.number)) continue;
      if (entry.elevation < 0) continue;
      SatelliteInfo info = InfoOfGsvEntry(entry, slotCopy);
      const std::int32_t n = entry.number;
      std::uint32_t unified = 0;
      System system = kGps;
      if (n >= 1 && n <= 32) {
        unified = UnifiedSatelliteNumber(1, static_cast<std::uint32_t>(n));
      } else if (n >= 33 && n <= 64) {
        unified = UnifiedSatelliteNumber(4, static_cast<std::uint32_t>(n + 87));
        system = kSbas;
      } else if (n >= 65 && n <= kLastNmeaNumber) {
        unified = UnifiedSatelliteNumber(2, static_cast<std::uint32_t>(n - 64));
        system = kGlonass;
      } else {
        continue;
      }
      info.number = static_cast<std::uint8_t>(unified);
      lists[static_cast<std::size_t>(system)].push_back(info);
    }
    gsvEntries.clear();
  }

  std::recursive_mutex lock;
  std::uint32_t context;
  std::array<SatelliteInfoList, kSystems> lists;
  // Each the whole message and a zero byte.
  std::array<std::string, kSystems> rawTexts;
  std::array<bool, kSystems> rawPending{};
  std::vector<GsvSatelliteEntry> gsvEntries;
  // Empty until the parser's table was first copied at a complete group.
  std::vector<NmeaSatelliteSlot> slotCopy;
  bool extraFlag = false;
  bool gsvPending = false;
  std::uint32_t satellitesInView = 0;
};

// ---- The outer listener ------------------------------------------------------------

CSatelliteInfoListener::CSatelliteInfoListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                               std::uint32_t context)
    // The base takes its copy before the inner listener takes the sink.
    : CRTListener(sink), impl(new (std::nothrow) Impl(std::move(sink), context)) {}

CSatelliteInfoListener::~CSatelliteInfoListener() = default;

bool CSatelliteInfoListener::handle(CMessageBase* message) { return impl && impl->handle(message); }

void CSatelliteInfoListener::setThrottleInterval(std::uint32_t ms) {
  if (impl) impl->setThrottleInterval(ms);
}

void CSatelliteInfoListener::getList(int system, SatelliteInfoList& out) {
  if (!impl) {
    out.clear();
    return;
  }
  impl->getList(system, out);
}

void CSatelliteInfoListener::getGpsSatellites(SatelliteInfoList& out) { getList(kGps, out); }
void CSatelliteInfoListener::getGlonassSatellites(SatelliteInfoList& out) { getList(kGlonass, out); }
void CSatelliteInfoListener::getSbasSatellites(SatelliteInfoList& out) { getList(kSbas, out); }
void CSatelliteInfoListener::getQzssSatellites(SatelliteInfoList& out) { getList(kQzss, out); }
void CSatelliteInfoListener::getGalileoSatellites(SatelliteInfoList& out) { getList(kGalileo, out); }
void CSatelliteInfoListener::getBeidouSatellites(SatelliteInfoList& out) { getList(kBeidou, out); }
void CSatelliteInfoListener::getIrnssSatellites(SatelliteInfoList& out) { getList(kIrnss, out); }

bool CSatelliteInfoListener::getExtraFlag() { return impl && impl->getExtraFlag(); }

std::uint32_t CSatelliteInfoListener::getSatellitesInView() { return impl ? impl->getSatellitesInView() : 0; }

CSatelliteInfoListener* CreateSatelliteInfoListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                    std::uint32_t context) {
  return CreateListenerObject<CSatelliteInfoListener>(std::move(sink), context);
}
