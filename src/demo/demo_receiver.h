#pragma once

#include "device/receiver_driver.h"
#include "platform/export.h"

// The demo GNSS receiver (device type 2): answers commands from canned data
// without an instrument. Until its simulated machine is built it answers
// nothing: the stop command ends its loop and every other id is accepted
// without effect.
class SONDREL_API DemoReceiver : public CReceiverDriver {
 public:
  static constexpr int kDeviceType = 2;

  DemoReceiver();
  ~DemoReceiver() override;

  bool ExecuteCommand(const CReceiverCommand& command) override;
  int GetDeviceType() override;
  bool ProcessReceivedData(int budgetMs) override;
  int BuildConnectionTest(char* buffer, int& expectedAnswerLength) override;
  int CheckConnectionTestReply(const char* answer) override;
  const char* FrameCommandLine(const char* line) override;
  void OnMessage(CMessageBase* message) override;
};
