#pragma once

#include <cstdint>

#include "device/device_types.h"
#include "device/receiver_driver.h"
#include "platform/export.h"

class GnssSettings;

// The NMEA receiver (device type 4) and the location-provider receiver
// (device type 6), which share one command switch. Their links and sentence
// decoding belong to the GNSS services; until those are built the
// operations below do nothing and no input is read.
class SONDREL_API CNmeaReceiver : public CReceiverDriver {
 public:
  static constexpr int kDeviceType = device_types::kNmeaReceiver;

  CNmeaReceiver();
  ~CNmeaReceiver() override;

  // 0 ends the loop (false); 1 connects and 2 disconnects (intArg a flag),
  // 9 asks the receiver information (intArg a byte), 65 configures (the
  // payload), 214 runs the payload's port job with the busy flag; every
  // other id is accepted without effect.
  bool ExecuteCommand(const CReceiverCommand& command) override;
  int GetDeviceType() override;
  bool ProcessReceivedData(int budgetMs) override;
  int BuildConnectionTest(char* buffer, int& expectedAnswerLength) override;
  int CheckConnectionTestReply(const char* answer) override;
  // Sentences carry their own framing: the line goes out as it is.
  const char* FrameCommandLine(const char* line) override;
  void OnMessage(CMessageBase* message) override;

  virtual void Connect(bool keepPort);
  virtual void Disconnect(bool flag);
  virtual void QueryReceiverInfo(unsigned char groups);
  virtual void Configure(const GnssSettings& settings);
};

namespace vrn::comm::nmea_gps {

class SONDREL_API CWinLocationReceiver : public CNmeaReceiver {
 public:
  static constexpr int kDeviceType = device_types::kLocationReceiver;

  CWinLocationReceiver();
  ~CWinLocationReceiver() override;

  int GetDeviceType() override;
};

}  // namespace vrn::comm::nmea_gps

// Gives the device factory the makers of both receivers; library start-up
// calls it.
void RegisterNmeaDevices();
