#include "gnss/nmea_receiver.h"

#include "device/command_fields.h"
#include "device/command_ids.h"
#include "device/device_factory.h"

CNmeaReceiver::CNmeaReceiver() = default;

CNmeaReceiver::~CNmeaReceiver() = default;

bool CNmeaReceiver::ExecuteCommand(const CReceiverCommand& command) {
  using namespace command_fields;
  switch (command.GetId()) {
    case cmd::kStop:
      return false;
    case cmd::kOpenConnection:
      Connect(Flag<IntArg>::Read(command));
      break;
    case cmd::kDisconnect:
      Disconnect(Flag<IntArg>::Read(command));
      break;
    case cmd::kQueryAboutInfo:
      QueryReceiverInfo(Byte<IntArg>::Read(command));
      break;
    case cmd::kConfigureReceiver:
      if (Payload<const GnssSettings>::Present(command))
        Configure(Payload<const GnssSettings>::Read(command));
      break;
    case cmd::kRunWithBusyFlag:
      if (Payload<IPortJob>::Present(command)) RunWithBusyFlag(Payload<IPortJob>::Read(command));
      break;
    default:
      break;
  }
  return true;
}

int CNmeaReceiver::GetDeviceType() { return kDeviceType; }

bool CNmeaReceiver::ProcessReceivedData(int) { return false; }

int CNmeaReceiver::BuildConnectionTest(char* buffer, int& expectedAnswerLength) {
  buffer[0] = '\0';
  expectedAnswerLength = 0;
  return 0;
}

int CNmeaReceiver::CheckConnectionTestReply(const char*) { return 1; }

const char* CNmeaReceiver::FrameCommandLine(const char* line) { return line; }

void CNmeaReceiver::OnMessage(CMessageBase*) {}

void CNmeaReceiver::Connect(bool) {}

void CNmeaReceiver::Disconnect(bool) {}

void CNmeaReceiver::QueryReceiverInfo(unsigned char) {}

void CNmeaReceiver::Configure(const GnssSettings&) {}

namespace vrn::comm::nmea_gps {

CWinLocationReceiver::CWinLocationReceiver() = default;

CWinLocationReceiver::~CWinLocationReceiver() = default;

int CWinLocationReceiver::GetDeviceType() { return kDeviceType; }

}  // namespace vrn::comm::nmea_gps

void RegisterNmeaDevices() {
  using vrn::comm::nmea_gps::CWinLocationReceiver;
  DeviceFactory::RegisterMaker(CNmeaReceiver::kDeviceType, &DeviceFactory::Construct<CNmeaReceiver>);
  DeviceFactory::RegisterMaker(CWinLocationReceiver::kDeviceType,
                               &DeviceFactory::Construct<CWinLocationReceiver>);
}
