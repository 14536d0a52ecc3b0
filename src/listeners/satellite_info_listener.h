#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "device/listener.h"
#include "platform/export.h"

// One satellite as the application's satellite screen reads it.
struct SONDREL_API SatelliteInfo {
  std::uint8_t used = 0;
  std::uint8_t healthy = 0;
  std::uint8_t number = 0;            // unified satellite number
  std::int16_t frequencyChannel = 0;  // GLONASS only
  // The receiver's status code (0 to 63); all bits set for NMEA data.
  std::uint32_t navigationStatus = 0;
  std::int32_t elevation = 0;  // degrees
  std::int32_t azimuth = 0;    // degrees
  // Signal-to-noise values in the receiver's order; 0 where none came.
  std::int32_t signals[5] = {};
};
static_assert(sizeof(SatelliteInfo) == 40);

using SatelliteInfoList = std::vector<SatelliteInfo>;

// One satellite of a GSV sentence, as the sentence carries it.
struct SONDREL_API GsvSatelliteEntry {
  std::int32_t number = 0;
  std::int32_t elevation = 0;
  std::int32_t azimuth = 0;
  std::int32_t snr = 0;
};

// The satellites the receiver tracks, per constellation, from the receiver's
// satellite texts (GS, NS, WS, QS, LS, BS, Is) or from NMEA GSV sentences.
// The receiver thread only copies what arrives and posts one event per
// constellation (WM_APP+5033 to 5039, wParam the context, lParam 0); the
// texts are parsed when the application asks for a list. It sits on the
// model's satellite-status list (AddSatStatusListener), which both kinds of
// message are routed to.
//
// A thin object over an inner listener that does the work and owns the
// throttle the application can set.
class SONDREL_API CSatelliteInfoListener : public CRTListener {
 public:
  class Impl;

  CSatelliteInfoListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context);
  ~CSatelliteInfoListener() override;

  // The inner listener's answer; false when it could not be made.
  bool handle(CMessageBase* message) override;

  void setThrottleInterval(std::uint32_t ms);
  void getGpsSatellites(SatelliteInfoList& out);
  void getGlonassSatellites(SatelliteInfoList& out);
  void getSbasSatellites(SatelliteInfoList& out);
  void getQzssSatellites(SatelliteInfoList& out);
  void getGalileoSatellites(SatelliteInfoList& out);
  void getBeidouSatellites(SatelliteInfoList& out);
  void getIrnssSatellites(SatelliteInfoList& out);
  // Always false: nothing sets it.
  bool getExtraFlag();
  // GPS plus GLONASS satellites in view, of the last GSV sentence.
  std::uint32_t getSatellitesInView();

 private:
  void getList(int system, SatelliteInfoList& out);

  std::unique_ptr<Impl> impl;
};

SONDREL_API CSatelliteInfoListener* CreateSatelliteInfoListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                                std::uint32_t context);

// The satellite records of a receiver's satellite text: the whole message
// (two id letters, three length digits, body), read up to its first NUL.
// The count stands at offset 6 (GPS, GLONASS, SBAS) or 13 (the others) as
// two characters and a ","; then come
// records "{A{B},S}", A the own number (for GLONASS then the frequency
// channel), elevation and azimuth, B the signal values, S the status. A
// record that cannot be read ends the list with a guard line; one too wide
// for its fields, or whose unified number does not fit 8 bits, is passed
// over with a guard line. list is emptied first.
void ParseSatelliteList(std::string_view text, std::uint32_t systemBit, SatelliteInfoList& list);
