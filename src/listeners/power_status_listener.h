#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "device/listener.h"
#include "device/receiver_model.h"
#include "platform/export.h"

// A receiver's power sources, by the codes of its "V_SOURCE" answer.
enum PowerSource : std::int32_t {
  kPowerExternal = 0,         // "ext"
  kPowerBatteryA = 1,         // "a"
  kPowerBatteryB = 2,         // "b"
  kPowerMixed = 3,            // "mix"
  kPowerExternalBattery = 4,  // "extbat"
};

// What one power query cycle has heard of a source.
struct SONDREL_API PowerSourceRecord {
  bool reported = false;         // its reply or error came in this cycle
  bool levelKnown = false;       // a charge level was read into level
  std::optional<float> voltage;  // V
  std::int32_t level = 0;        // %, as the receiver says
};

// The voltages of 0 % and 100 %.
struct SONDREL_API PowerVoltageRange {
  float empty;
  float full;

  // The external supply's, or a battery's for the receiver's model code.
  static PowerVoltageRange Of(std::int32_t modelCode, bool external);
};

// Collects the answers of the receiver's power query, "V_EXT" first and
// "V_SOURCE" last, and posts WM_APP+5008 (context, 0) when "V_SOURCE"
// closes a cycle in which the external supply and both batteries were
// reported. The accessors turn what came into percentages and voltages.
// Anything but those replies is not its own: it returns false and posts
// nothing. The event is posted with the lock held; the lock is recursive,
// so a sink that calls the accessors back on the same thread may.
class SONDREL_API CPowerStatusListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kReplyListener;

  CPowerStatusListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context);
  ~CPowerStatusListener() override;

  bool handle(CMessageBase* message) override;

  // A new cycle: nothing reported, no level, no voltage, level 0.
  void ResetReports();
  bool IsExternalPowerPresent();
  // The external supply's percent when it is present, otherwise the mean
  // of the batteries reported with a voltage; absent with none.
  std::optional<std::int32_t> GetBatteryPercent(std::int32_t modelCode);
  std::optional<std::int32_t> GetSourcePercent(std::int32_t modelCode, std::int32_t source);
  std::optional<float> GetCurrentSourceVoltage();
  std::optional<float> GetSourceVoltage(std::int32_t source);
  // Source known, and the external supply and both batteries reported.
  bool AreSourcesReported();

  // The level when known, else where the voltage lies in the range, in
  // whole percent rounded to the nearest; always 0 to 100.
  static std::int32_t PercentOfRecord(const PowerSourceRecord& record, std::int32_t modelCode, bool external);

 private:
  PowerSourceRecord& record(std::int32_t source);
  const PowerSourceRecord* find(std::int32_t source) const;
  bool reportedWithVoltage(std::int32_t source) const;
  bool takeReply(std::string_view tag, const std::wstring& body);
  bool takeError(std::string_view tag);
  void closeCycle();

  std::uint32_t context;
  std::recursive_mutex lock;
  std::int32_t currentSource = kPowerExternal;
  bool sourceKnown = false;
  std::map<std::int32_t, PowerSourceRecord> records;
};

SONDREL_API CPowerStatusListener* CreatePowerStatusListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                            std::uint32_t context);
