#pragma once

// What the configuration-step tests share: the driver with its state in
// reach over a recording port, an antenna catalogue whose every answer the
// test chooses, and a decimal-comma locale.
#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/gnss_settings.h"
#include "platform/clock.h"
#include "receiver/antenna_catalog.h"
#include "receiver/kvl_receiver.h"
#include "support/device_settings_scope.h"
#include "support/recording_port.h"
#include "support/scoped_locale.h"

namespace cfgkit {

using Lines = std::vector<std::string>;

class ConfigReceiver : public CKVLReceiver {
 public:
  SatelliteUseTable& table() { return satelliteUse; }
  ReceiverCaps& capabilities() { return caps; }
  void setModel(std::int32_t code) { caps.modelCode = code; }
  void setFirmware(std::int32_t major, std::int32_t minor, std::int32_t build) {
    caps.firmware = {major, minor, build};
  }
  void setProxyFlags(bool on) {
    taggedInput = on ? 1 : 0;
    taggedInputSaved = on ? 1 : 0;
  }
  bool proxyFlags() const { return taggedInput != 0 || taggedInputSaved != 0; }
  // Proxy mode as the two flags give it: on (tagged) and parked (saved).
  void setProxyState(bool on, bool parked) {
    taggedInput = on ? 1 : 0;
    taggedInputSaved = parked ? 1 : 0;
  }
  std::pair<bool, bool> proxyState() const { return {taggedInput != 0, taggedInputSaved != 0}; }
  void setIntervals(std::int32_t port, std::int32_t raw) {
    portLogInterval = port;
    rawLogInterval = raw;
  }
  std::int32_t portInterval() const { return portLogInterval; }
};

// Every answer as the test sets it; antennas are told apart by name.
class FakeAntennaCatalog : public IAntennaCatalog {
 public:
  int InputKind(const AntennaRecord&) const override { return input; }
  std::optional<AntennaCatalogEntry> FindAntenna(const AntennaRecord& antenna) const override {
    const auto found = entries.find(antenna.name.str());
    if (found == entries.end()) return std::nullopt;
    return found->second;
  }
  CVrnStringW IdentifierText(const AntennaRecord&) const override { return identifier; }
  CVrnStringW SerialNumber(const AntennaRecord&) const override { return serial; }
  double PhaseCentreOffset(const AntennaRecord&) const override { return phaseCentreOffset; }
  double ReferencePointOffset(const AntennaRecord&) const override { return referencePointOffset; }
  bool PhaseCentrePosition(const AntennaRecord&, const GeodeticPosition&,
                           GeodeticPosition& out) const override {
    if (phaseCentre) out = *phaseCentre;
    return phaseCentre.has_value();
  }
  bool ReferencePointPosition(const AntennaRecord&, const GeodeticPosition&,
                              GeodeticPosition& out) const override {
    if (referencePoint) out = *referencePoint;
    return referencePoint.has_value();
  }
  char IdentifierPrefix(std::int32_t kind) const override { return kind == 1 ? 'y' : 'x'; }

  int input = 0;
  std::map<std::wstring, AntennaCatalogEntry> entries;
  CVrnStringW identifier = L"CAT-ID";
  CVrnStringW serial = L"CAT-SN";
  double phaseCentreOffset = 0.0;
  double referencePointOffset = 0.0;
  // Null: the computation fails.
  std::optional<GeodeticPosition> phaseCentre;
  std::optional<GeodeticPosition> referencePoint;
};

// One driver over its own recording port and catalogue.
struct Rig {
  Rig()
      : port(std::make_shared<testsupport::RecordingPort>()),
        catalog(std::make_shared<FakeAntennaCatalog>()) {
    receiver.SetPort(port);
    receiver.SetAntennaCatalog(catalog);
  }
  Lines lines() const { return port->lines(); }
  // Every write tried, the refused one included.
  std::size_t tried() const { return port->writes().size(); }

  // Application settings a case changes, put back with the rig.
  std::optional<testsupport::ScopedDeviceSettings> settings;
  std::shared_ptr<testsupport::RecordingPort> port;
  std::shared_ptr<FakeAntennaCatalog> catalog;
  ConfigReceiver receiver;
};

// The process runs under a decimal-comma locale while it lives; available()
// is false when the test locale is not installed.
class ScopedDecimalComma : public testsupport::ScopedLocale {
 public:
  ScopedDecimalComma() : ScopedLocale(testsupport::kDecimalCommaLocale) {}
  bool available() const { return active(); }
};

// Lines are paced on the layer's clock, which moves by itself here.
class ConfigTest : public ::testing::Test {
 protected:
  platform::ManualClock clock;
  platform::ScopedClock useClock{clock};
};

}  // namespace cfgkit
