#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device/device_types.h"
#include "device/receiver_driver.h"
#include "platform/export.h"

class GnssSettings;
class NmeaGpsMessageParser;

// The NMEA receiver (device type 4): a GNSS receiver that only streams NMEA
// 0183 sentences. It is recognised by a short query, its sentences are
// decoded by a parser of its own and handed to the model one at a time, and
// the few commands it understands are answered with its own text replies.
// The location-provider receiver (device type 6) shares its command switch.
class SONDREL_API CNmeaReceiver : public CReceiverDriver {
 public:
  static constexpr int kDeviceType = device_types::kNmeaReceiver;
  static constexpr int kExpectedAnswerLength = 200;
  static constexpr std::size_t kAnswerLimit = 512;
  static constexpr std::uint32_t kNoSinkPauseMs = 50;
  // The controller whose built-in receiver is the "NMEA MJ40".
  static constexpr int kMj40Controller = 4;

  CNmeaReceiver();
  ~CNmeaReceiver() override;

  // 0 ends the loop (false); 1 connects and 2 disconnects (intArg a flag),
  // 9 answers the receiver information (intArg a byte), 65 chooses the model
  // and reports the configuration done, 214 runs the payload's port job with
  // the busy flag; every other id is accepted without effect.
  bool ExecuteCommand(const CReceiverCommand& command) override;
  int GetDeviceType() override;
  // Reads what the port has and dispatches every complete sentence; true
  // when nothing came and the bytes end in an incomplete sentence.
  bool ProcessReceivedData(int budgetMs) override;
  // The four query lines; 200 bytes of answer are expected.
  int BuildConnectionTest(char* buffer, int& expectedAnswerLength) override;
  // 0 when the answer looks like NMEA, else 1 (keep reading).
  int CheckConnectionTestReply(const char* answer) override;
  // Found and waiting both mean ready: there is nothing to set up.
  bool OnConnectionStatus(int status) override;
  // Frames nothing (nullptr): the receiver takes no command lines.
  const char* FrameCommandLine(const char* line) override;
  // Hands the message to the model's sink by id; without a sink yet it
  // pauses instead.
  void OnMessage(CMessageBase* message) override;

  virtual void Connect(bool keepPort);
  virtual void Disconnect(bool keepPort);
  virtual void QueryReceiverInfo(unsigned char groups);
  // The settings are not looked at: see SelectModel.
  virtual void Configure(const GnssSettings& settings);
  // Names the model by the controller and reports the configuration step
  // done ("CTrSUCCESSFULL"); the receiver needs no set-up.
  void SelectModel();

  const std::string& GetModelName() const { return modelName; }

 protected:
  // A reply of the receiver's own, through OnMessage like a decoded one.
  void SendTextReply(const char* tag, const char* body);

  std::string modelName;
  std::unique_ptr<NmeaGpsMessageParser> parser;
};

// Gives the device factory the makers of both receivers; library start-up
// calls it.
void RegisterNmeaDevices();
