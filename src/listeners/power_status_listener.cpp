/*
 * Turns the text replies and error replies to a receiver's power queries into one record per
 * source, and works out percentages and voltages from those records. A "V_EXT" answer wipes the
 * previous cycle, the battery tags then fill their records, and "V_SOURCE" names the source in use
 * and closes the cycle. Answers must come in that order, since whatever precedes "V_EXT" is wiped.
 * The handler and the public accessors that read the records share one recursive lock, because
 * they call each other while holding it.
 */
#include "listeners/power_status_listener.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "device/app_messages.h"
#include "listeners/reply_text.h"
#include "listeners/scanned_int.h"
#include "receiver/messages.h"

namespace {

struct SourceName {
  std::wstring_view text;
  std::int32_t source;
};
constexpr SourceName kSourceNames[] = {
    {L"ext", kPowerExternal},           {L"a", kPowerBatteryA}, {L"b", kPowerBatteryB}, {L"mix", kPowerMixed},
    {L"extbat", kPowerExternalBattery},
};

// The record each voltage and level tag reports.
struct TagRow {
  std::string_view tag;
  std::int32_t source;
  // True when the reply is a whole-number charge level, false when it is a voltage.
  bool level;
};
// Two level tags lead to battery A; when both answer in a cycle, the later one overwrites the
// level.
constexpr TagRow kValueTags[] = {
    {"V_BATTA", kPowerBatteryA, false},          {"V_BATTB", kPowerBatteryB, false},
    {"V_BATTEXT", kPowerExternalBattery, false}, {"V_BATTCURRLEVEL", kPowerBatteryA, true},
    {"V_BATTALEVEL", kPowerBatteryA, true},      {"V_BATTBLEVEL", kPowerBatteryB, true},
};

const TagRow* FindValueTag(std::string_view tag) {
  for (const TagRow& row : kValueTags)
    if (row.tag == tag) return &row;
  return nullptr;
}

constexpr float kExternalPresentVolts = 3.0f;
// Receiver models whose batteries are single cells.
constexpr std::int32_t kSingleCellModels[] = {1028, 1032};

// "%f": a float at the start of the text.
bool ScanFloat(const std::wstring& text, float& out) {
  // Parsed as a double and narrowed; on failure the caller's value stays as it was.
  double value = 0.0;
  if (!reply_text::ParseDouble(text, value)) return false;
  out = static_cast<float>(value);
  return true;
}

}  // namespace

// The external flag wins over the model. For a battery, models 1028 and 1032 get the single-cell
// range and every other code gets the higher one.
PowerVoltageRange PowerVoltageRange::Of(std::int32_t modelCode, bool external) {
  if (external) return {9.8f, 11.8f};
  if (std::find(std::begin(kSingleCellModels), std::end(kSingleCellModels), modelCode) !=
      std::end(kSingleCellModels))
    return {3.3f, 4.05f};
  return {6.5f, 8.1f};
}

CPowerStatusListener::CPowerStatusListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context)
    : CRTListener(std::move(sink)), context(context) {
  ResetReports();
}

CPowerStatusListener::~CPowerStatusListener() = default;

// Creates an empty record for a source not seen before, which find never does; readers therefore
// go through find.
PowerSourceRecord& CPowerStatusListener::record(std::int32_t source) { return records[source]; }

const PowerSourceRecord* CPowerStatusListener::find(std::int32_t source) const {
  const auto it = records.find(source);
  return it == records.end() ? nullptr : &it->second;
}

// An unknown source, one not reported in this cycle, one whose voltage query failed and one at 0 V
// all give false.
bool CPowerStatusListener::reportedWithVoltage(std::int32_t source) const {
  const PowerSourceRecord* r = find(source);
  return r != nullptr && r->reported && r->voltage && *r->voltage > 0.0f;
}

bool CPowerStatusListener::handle(CMessageBase* message) {
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr) return false;
  const std::string_view tag(reply->getTag().c_str(), static_cast<std::size_t>(reply->getTag().GetLength()));
  std::scoped_lock guard(lock);
  if (reply->id() == reply_text::kErrorReply) return takeError(tag);
  return takeReply(
      tag, reply_text::Trimmed(std::wstring_view(reply->getText().c_str(),
                                                 static_cast<std::size_t>(reply->getText().GetLength()))));
}

bool CPowerStatusListener::takeReply(std::string_view tag, const std::wstring& body) {
  if (tag == "V_SOURCE") {
    // Set before the search, so a text that matches no name counts as external. The match is exact
    // and case-sensitive.
    currentSource = kPowerExternal;
    for (const SourceName& name : kSourceNames)
      if (name.text == body) currentSource = name.source;
    closeCycle();
    return true;
  }
  if (tag == "V_EXT") {
    // Begins the new cycle before the value is read, so even an unreadable "V_EXT" discards the
    // old answers.
    ResetReports();
    float volts = 0.0f;
    if (ScanFloat(body, volts)) {
      PowerSourceRecord& external = record(kPowerExternal);
      const bool present = volts > kExternalPresentVolts;
      external.voltage = present ? volts : 0.0f;
      external.reported = present;
    }
    return true;
  }
  const TagRow* row = FindValueTag(tag);
  if (row == nullptr) return false;
  if (row->level) {
    std::int32_t level = 0;
    // A level that does not parse changes nothing in the record, so the source is not marked as
    // reported by it.
    if (ScanInt32(body, level)) {
      PowerSourceRecord& r = record(row->source);
      r.level = level;
      r.levelKnown = true;
      r.reported = true;
    }
  } else {
    float volts = 0.0f;
    if (ScanFloat(body, volts)) {
      PowerSourceRecord& r = record(row->source);
      r.voltage = volts;
      r.reported = true;
    }
  }
  return true;
}

bool CPowerStatusListener::takeError(std::string_view tag) {
  if (tag == "V_SOURCE") {
    currentSource = kPowerExternal;
    // With no answer on the source in use, the first one in code order that has a voltage is
    // taken. If external has none but batteries A and B both do, battery A is chosen; if none has,
    // external stays.
    for (const std::int32_t source : {0, 1, 2, 3, 4}) {
      if (reportedWithVoltage(source)) {
        currentSource = source;
        break;
      }
    }
    closeCycle();
    return true;
  }
  if (tag == "V_EXT") {
    ResetReports();
    PowerSourceRecord& external = record(kPowerExternal);
    // An error still counts as an answer, so a receiver that refuses this query can complete a
    // cycle; without a voltage the supply is not taken as present.
    external.reported = true;
    external.voltage.reset();
    return true;
  }
  const TagRow* row = FindValueTag(tag);
  if (row == nullptr) return false;
  PowerSourceRecord& r = record(row->source);
  r.reported = true;
  // A failed level query leaves the voltage alone, so the percentage can still be worked out from
  // it.
  if (!row->level) r.voltage.reset();
  return true;
}

// Runs with the lock held by handle. The source is marked known first, because AreSourcesReported
// gives false without it.
void CPowerStatusListener::closeCycle() {
  sourceKnown = true;
  if (AreSourcesReported()) post(AppMessage(5008), context, 0);
}

void CPowerStatusListener::ResetReports() {
  // Already held when a "V_EXT" answer leads here, which works only because the lock is recursive.
  std::scoped_lock guard(lock);
  sourceKnown = false;
  // The records stay in the map and are only emptied; currentSource also keeps its value, but
  // sourceKnown hides it from GetCurrentSourceVoltage until the next "V_SOURCE".
  for (auto& [source, r] : records) {
    r.reported = false;
    r.levelKnown = false;
    r.level = 0;
    r.voltage.reset();
  }
}

bool CPowerStatusListener::AreSourcesReported() {
  std::scoped_lock guard(lock);
  if (!sourceKnown) return false;
  // The external battery is not required, so a cycle can complete without any answer about it.
  for (const std::int32_t source : {kPowerExternal, kPowerBatteryA, kPowerBatteryB}) {
    const PowerSourceRecord* r = find(source);
    if (r == nullptr || !r->reported) return false;
  }
  return true;
}

bool CPowerStatusListener::IsExternalPowerPresent() {
  std::scoped_lock guard(lock);
  return reportedWithVoltage(kPowerExternal);
}

std::int32_t CPowerStatusListener::PercentOfRecord(const PowerSourceRecord& record, std::int32_t modelCode,
                                                   bool external) {
  // The receiver's own level takes precedence over the voltage and is clamped, so 104 gives 100.
  if (record.levelKnown) return std::clamp(record.level, 0, 100);
  const PowerVoltageRange range = PowerVoltageRange::Of(modelCode, external);
  // A missing voltage counts as 0 V and ends as 0 %. For a two-value example, 7.7 V in the range
  // 6.5 to 8.1 is 1.2 / 1.6 = 0.75, so 75; 9 V is clamped to 100.
  const float v = record.voltage.value_or(0.0f);
  const double fraction =
      std::clamp(static_cast<double>((v - range.empty) / (range.full - range.empty)), 0.0, 1.0);
  return static_cast<std::int32_t>(std::lround(fraction * 100.0));
}

std::optional<std::int32_t> CPowerStatusListener::GetBatteryPercent(std::int32_t modelCode) {
  std::scoped_lock guard(lock);
  if (reportedWithVoltage(kPowerExternal)) return PercentOfRecord(*find(kPowerExternal), modelCode, true);
  std::int32_t sum = 0;
  std::int32_t count = 0;
  for (const std::int32_t source : {kPowerBatteryA, kPowerBatteryB, kPowerExternalBattery}) {
    // A battery that sent a level but no voltage is left out of the mean.
    if (!reportedWithVoltage(source)) continue;
    sum += PercentOfRecord(*find(source), modelCode, false);
    ++count;
  }
  if (count == 0) return std::nullopt;
  // Integer division drops the fraction: 50 and 75 give 125 / 2 = 62.
  return sum / count;
}

std::optional<std::int32_t> CPowerStatusListener::GetSourcePercent(std::int32_t modelCode,
                                                                   std::int32_t source) {
  std::scoped_lock guard(lock);
  const PowerSourceRecord* r = find(source);
  // Absent only when nothing came for the source in this cycle; one that answered with errors
  // alone gives 0.
  if (r == nullptr || !r->reported) return std::nullopt;
  return PercentOfRecord(*r, modelCode, false);
}

std::optional<float> CPowerStatusListener::GetCurrentSourceVoltage() {
  std::scoped_lock guard(lock);
  if (!AreSourcesReported()) return std::nullopt;
  // A mixed supply has no record of its own, so it falls through to battery A. So does an external
  // battery that was not reported.
  if (currentSource != kPowerMixed) {
    const PowerSourceRecord* r = find(currentSource);
    // May be absent even here, when the source's voltage query ended in an error; battery A is not
    // tried then.
    if (r != nullptr && r->reported) return r->voltage;
  }
  const PowerSourceRecord* a = find(kPowerBatteryA);
  if (a != nullptr && a->reported) return a->voltage;
  return std::nullopt;
}

std::optional<float> CPowerStatusListener::GetSourceVoltage(std::int32_t source) {
  std::scoped_lock guard(lock);
  const PowerSourceRecord* r = find(source);
  if (r == nullptr || !r->reported) return std::nullopt;
  return r->voltage;
}

CPowerStatusListener* CreatePowerStatusListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                std::uint32_t context) {
  return CreateListenerObject<CPowerStatusListener>(std::move(sink), context);
}
