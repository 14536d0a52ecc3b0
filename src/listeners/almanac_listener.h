#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "device/listener.h"
#include "device/receiver_model.h"
#include "listeners/almanac_records.h"
#include "platform/export.h"

// Turns the receiver's almanac messages (WA, QA, LA, BA, GA, NA, IA) and its
// L-band satellite list reply into almanac records. Each record is kept as
// the latest of its satellite, and WM_APP+5031 is posted with wParam the
// satellite number (for L-band the id handed out for the reply) and lParam
// the constellation flag, while the lock is held. GLONASS almanacs are
// converted into GPS week and seconds of the week, with angles in radians.
//
// Messages come in on the receiver thread, the getters and setYear run on
// the application's; records are handed out as shared read-only copies, so
// a newer almanac never changes one already taken.
class SONDREL_API CAlmanacListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kAlmanacListener;
  static constexpr std::uint32_t kAlmanacEvent = 5031;
  // The L-band ids not yet forgotten, and the L-band names kept. The
  // provider forgets each id once it took the record, so these are only
  // reached when nobody does; then the oldest id goes, and a new name is
  // refused.
  static constexpr std::size_t kMostLbandIds = 64;
  static constexpr std::size_t kMostLbandSatellites = 64;

  explicit CAlmanacListener(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CAlmanacListener() override;

  // Decodes under the lock; true for every message.
  bool handle(CMessageBase* message) override;
  // The number reported for an almanac taken (the satellite number, or the
  // L-band id), after posting it; -1 for anything else. type is the
  // message's id.
  std::int32_t decodeMessage(std::int32_t type, CMessageBase* message);

  // The last record of a satellite; false when there is none.
  bool getGpsAlmanac(std::int32_t number, std::shared_ptr<const vrn::comm::vrn_gnss::GPSAlmanac>& out) const;
  bool getGlonassAlmanac(std::int32_t number,
                         std::shared_ptr<const vrn::comm::vrn_gnss::GLONASSAlmanac>& out) const;
  bool getQzssAlmanac(std::int32_t number,
                      std::shared_ptr<const vrn::comm::vrn_gnss::QZSSAlmanac>& out) const;
  bool getGalileoAlmanac(std::int32_t number,
                         std::shared_ptr<const vrn::comm::vrn_gnss::GalileoAlmanac>& out) const;
  bool getBeiDouAlmanac(std::int32_t number,
                        std::shared_ptr<const vrn::comm::vrn_gnss::BeiDouAlmanac>& out) const;
  bool getWaasAlmanac(std::int32_t number,
                      std::shared_ptr<const vrn::comm::vrn_gnss::WAASAlmanac>& out) const;
  bool getIrnssAlmanac(std::int32_t number,
                       std::shared_ptr<const vrn::comm::vrn_gnss::IrnssAlmanac>& out) const;

  // The record of the satellite name behind an id; false for an unknown id.
  bool getLbandAlmanac(std::int32_t id, std::shared_ptr<const vrn::comm::vrn_gnss::LbandAlmanac>& out);
  // The name behind an id; false, and out untouched, for an unknown id.
  bool getLbandName(std::int32_t id, std::wstring& out);
  // Drops the id; the record of its name stays.
  void forgetLbandId(std::int32_t id);

  // The calendar year that dates GLONASS almanacs; negative for unknown.
  void setYear(std::int32_t year);
  std::int32_t getYear() const;

  // The record set, with a lock of its own; opaque.
  struct Records;

 private:
  std::int32_t decodeGlonass(const CMessageBase* message);
  std::int32_t decodeLbandSatelliteList(const CMessageBase* message);
  // The year for a GLONASS almanac when none was set.
  std::int32_t derivedYear() const;

  std::unique_ptr<Records> records;  // with a lock of its own
  std::map<std::int32_t, std::wstring> lbandIds;
  std::uint32_t nextLbandId = 0;
  std::recursive_mutex lock;  // the L-band ids; one message at a time
  std::atomic<std::int32_t> currentYear{-1};
};

// Null when it cannot be made.
SONDREL_API CAlmanacListener* CreateAlmanacListener(std::shared_ptr<vrn::msgs::IEventSink> sink);

// The date arithmetic of GLONASS almanacs.
// The Julian date of 0 h of day D (1 = 1 January) of year Y; D may run past
// the year's end.
SONDREL_API double JulianDateOfYearDay(std::int32_t year, std::int32_t day);
// Whole weeks since the GPS epoch, truncated toward zero; held to 32 bits.
SONDREL_API std::int32_t GpsWeekOfJulianDate(double julianDate);
SONDREL_API double GpsSecondsOfWeek(double julianDate, std::int32_t hours, std::int32_t minutes,
                                    double seconds);
// A decimal number at the start of the text as a float; false for none or
// one a float cannot hold.
SONDREL_API bool ParseFloatText(std::wstring_view text, float& out);
