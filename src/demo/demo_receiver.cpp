#include "demo/demo_receiver.h"

DemoReceiver::DemoReceiver() = default;

DemoReceiver::~DemoReceiver() = default;

bool DemoReceiver::ExecuteCommand(const CReceiverCommand& command) { return command.GetId() != 0; }

int DemoReceiver::GetDeviceType() { return kDeviceType; }

bool DemoReceiver::ProcessReceivedData(int) { return false; }

int DemoReceiver::BuildConnectionTest(char* buffer, int& expectedAnswerLength) {
  buffer[0] = '\0';
  expectedAnswerLength = 0;
  return 0;
}

int DemoReceiver::CheckConnectionTestReply(const char*) { return 1; }

const char* DemoReceiver::FrameCommandLine(const char* line) { return line; }

void DemoReceiver::OnMessage(CMessageBase*) {}
