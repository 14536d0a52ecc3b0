#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/device_types.h"
#include "platform/export.h"
#include "platform/vrn_string.h"
#include "ports/port_address_part.h"
#include "ports/port_options.h"

// The value records that cross the exported interface. The application and
// the library exchange them by value, so copies take every field, while
// equality leaves out what a connection fills in for itself: a new record
// that differs from the current one only there does not restart the model.

// The common polymorphic root of the exported records.
class SONDREL_API CRecordBase {
 public:
  CRecordBase() = default;
  virtual ~CRecordBase();

 protected:
  CRecordBase(const CRecordBase&) = default;
  CRecordBase& operator=(const CRecordBase&) = default;
};

struct SONDREL_API PortSettings {
  std::int32_t portNumber = 0;
  // Index of comm_convert::BaudIndexToRate; 4 is 115200.
  std::int32_t baudIndex = 4;
  // 1 RTS/CTS handshake, any other value none.
  std::int32_t flowControl = 0;
  std::int32_t dataBits = 7;
  // 0 one, 1 one and a half, 2 two.
  std::int32_t stopBits = 0;
  // 0 none, 1 even, 2 odd.
  std::int32_t parity = 1;
  // Fixed port: only portNumber is tried.
  std::uint8_t flag0 = 0;
  // Bluetooth link.
  std::uint8_t flag1 = 0;
  // Switch to hardware flow control after connecting; not compared.
  std::uint8_t flag2 = 0;
  // Reached through a daisy link.
  std::uint8_t flag3 = 0;
  PortAddressPart address;
  // Not compared.
  PortOptionsPart options;
  // Uses the receiver's Bluetooth client.
  std::uint8_t flag4 = 0;
  // What the connection is using now, set while it searches; not compared.
  std::int32_t activePort = 0;
  std::int32_t activeBaudIndex = 12;

  bool operator==(const PortSettings& other) const;
};

struct SONDREL_API InstrumentParams {
  std::int32_t family = 0;
  std::int32_t modelCode = 1;
  // 6, 10, 11, 13 remote-control library; 8 Wi-Fi; 9 long-range proxy.
  std::int32_t linkKind = 0;
  std::int32_t word3 = 1;
  std::int32_t word4 = 1;
  std::uint8_t flag = 0;
  CVrnStringW networkName;
  CVrnStringW networkAddress;
  std::int32_t networkPort = 0;
  CVrnStringW text;
  std::uint8_t lastFlag = 0;

  bool operator==(const InstrumentParams& other) const;
};

// Link part of a receiver's connection.
struct SONDREL_API RemoteLinkParams {
  std::uint8_t flag0 = 0;
  // Connect through the device's login.
  std::uint8_t requireLogin = 0;
  // Selects the Wi-Fi strategy.
  std::uint8_t useWifi = 0;
  // Handed to the login.
  std::uint8_t loginFlag = 1;
  CVrnStringW address;
  CVrnStringW text2;
  // TCP port as decimal text.
  CVrnStringW portText;
  // A secret: never written to a trace.
  CVrnStringW password;

  bool operator==(const RemoteLinkParams& other) const;
};

struct SONDREL_API ConnectionFlags {
  ConnectionFlags();

  // Ask the receiver for its machine-control parameters.
  std::uint8_t machineControl = 0;
  // Ask for the L-band and heading set-up.
  std::uint8_t lbandHeading = 0;
  std::uint8_t flag2 = 0;
  std::int32_t word = 0;

  bool operator==(const ConnectionFlags& other) const;
};

struct SONDREL_API ConnectionParams {
  // The port's active port and baud index start as copies of its own.
  ConnectionParams();

  // Fills the record: the port always, each other part only when given.
  void assign(std::int32_t deviceType, const PortSettings& port, const InstrumentParams* instrument,
              const RemoteLinkParams* link, const ConnectionFlags* flags);
  // The device types the connection strategies search as GNSS receivers.
  bool isKind1or10or11() const;

  // extra is copied but not compared.
  bool operator==(const ConnectionParams& other) const;

  std::int32_t deviceType = device_types::kGnssReceiver;
  PortSettings port;
  std::int32_t extra = 0;
  InstrumentParams instrument;
  RemoteLinkParams link;
  ConnectionFlags flags;
};

class SONDREL_API PositionRecord : public CRecordBase {
 public:
  PositionRecord();
  PositionRecord(const PositionRecord&) = default;
  PositionRecord& operator=(const PositionRecord&) = default;
  ~PositionRecord() override;

  // Coordinates within +-7,000,000, the two ratios within +-1 and the angle
  // within 0 to 2 pi, each bound widened by 1e-6.
  bool isPlausible() const;

  double values[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
};

// Blocks for records that cross the exported interface.
namespace DevApi {
// Null when no block is available.
SONDREL_API void* AllocateRecord(std::size_t size);
// Takes null.
SONDREL_API void FreeRecord(void* block);
}  // namespace DevApi
