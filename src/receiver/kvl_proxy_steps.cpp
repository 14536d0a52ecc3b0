// Configuration steps of the receiver driver: the proxy channels of the
// current terminal, and the laser-height sensor set-up.
#include <string>

#include "platform/format.h"
#include "ports/comm_convert.h"
#include "receiver/command_line.h"
#include "receiver/kvl_receiver.h"

namespace {

constexpr std::int32_t kCommandChannelMode = 11;  // "nscmd"
constexpr std::int32_t kEchoChannelMode = 1;
constexpr std::int32_t kPercentCode = '%';
constexpr std::int32_t kNoModemPortId = 100004;

// The channel mode that carries corrections of the format; -1 for none.
std::int32_t CorrectionChannelMode(std::int32_t format) {
  switch (format) {
    case 1:
    case 4:
      return 2;
    case 2:
      return 5;
    case 3:
      return 3;
    case 5:
      return 4;
    case 101:
      return 6;
    default:
      return -1;
  }
}

const char* OnOff(bool on) { return on ? "on" : "off"; }

}  // namespace

CVrnStringA FormatProxyChannel(const ProxyChannelRecord& channel) {
  const std::string port =
      channel.port == -1 ? std::string("\"\"") : "/" + ReceiverPortIdToName(channel.port, true, 0).str();
  return platform::Format("{%s,%d,%c,%s}", kvl_command::InputModeName(channel.mode),
                          static_cast<int>(channel.code), channel.wrap != 0 ? 'y' : 'n', port.c_str());
}

bool IsProxyInputChannel(const ProxyChannelRecord& channel) {
  return channel.port != -1 && channel.mode >= 2 && channel.mode <= 6;
}

// ---- Proxy channels --------------------------------------------------------------

void CKVLReceiver::PrepareProxyMode() {
  if (taggedInput != 0) return;
  const std::string terminal = ReceiverPortPath(-1).str();
  const CVrnStringA value = FormatProxyChannel({kCommandChannelMode, kPercentCode, 0, -1});
  if (!SendScriptText(platform::Format("%%OXAD%d%%set,%s/kvl/%d,%s", 0, terminal.c_str(), 0, value.c_str())))
    return;
  if (taggedInputSaved != 0) return;  // parked: SetPortKvlInputMode enters it again
  if (SendScriptText(platform::Format("%%CTrOXAVRNI%%set,%s/imode,kvl", terminal.c_str()))) taggedInput = 1;
}

void CKVLReceiver::SetupProxyCorrectionInput(int portId, int correctionFormat) {
  SendScriptLine("set,rover/mode/cmr,off");
  SendScriptLine("%%set,rtcm/rover/reset,y");
  SendScriptLine("%%set,rover/base/reset/manual,y");
  const std::int32_t mode = CorrectionChannelMode(correctionFormat);
  if (mode < 0) return;
  PrepareProxyMode();
  const ProxyChannelRecord channel{mode, ReceiverPortIdToLetter(portId), 1, portId};
  const std::string terminal = ReceiverPortPath(-1).str();
  if (!SendScriptText(platform::Format("%%OXAD%d%%set,%s/kvl/%d,%s", 1, terminal.c_str(), 1,
                                       FormatProxyChannel(channel).c_str())))
    return;
  if (!IsProxyInputChannel(channel)) return;
  const std::string port = ReceiverPortPath(portId).str();
  if (!SendScriptText(platform::Format("%%CTrOXAI%d%%set,%s/imode,%s", 1, port.c_str(),
                                       kvl_command::InputModeName(mode))))
    return;
  if (portId != kNoModemPortId)
    SendScriptText(platform::Format("%%STOPMODEM%%set,modem/%c/mode,off", ReceiverPortIndexToLetter(portId)));
}

void CKVLReceiver::SetupProxyEcho(int portId) {
  PrepareProxyMode();
  const ProxyChannelRecord channel{kEchoChannelMode, ReceiverPortIdToLetter(portId), 1, portId};
  const std::string terminal = ReceiverPortPath(-1).str();
  SendScriptText(platform::Format("%%OXAD%d%%set,%s/kvl/%d,%s", 1, terminal.c_str(), 1,
                                  FormatProxyChannel(channel).c_str()));
}

void CKVLReceiver::SetPortCommandInputMode() {
  if (taggedInput == 0) return;
  if (!SendScriptText(platform::Format("%%OXA_EXIT%%set,%s/imode,cmd", ReceiverPortPath(-1).c_str()))) return;
  taggedInput = 0;
  taggedInputSaved = 1;
}

void CKVLReceiver::SetPortKvlInputMode() {
  if (taggedInputSaved == 0) return;
  if (!SendScriptText(platform::Format("%%CTrOXAVRNI%%set,%s/imode,kvl", ReceiverPortPath(-1).c_str())))
    return;
  taggedInput = 1;
  taggedInputSaved = 0;
}

// ---- Laser-height sensor ---------------------------------------------------------

bool CKVLReceiver::SetFlarixMode(bool on) {
  if (!SendScriptText(CVrnStringA("%FLARIX_SET_ONOFF%set,/par/pos/pd/lumvar/mode,") + OnOff(on)))
    return false;
  return SendScriptLine("%FLARIX_SET_SURV%set,/par/pos/pd/lumvar/surv,on");
}

bool CKVLReceiver::SetFlarixReferenceMode(bool selfResected) {
  return SendScriptLine(selfResected ? "%FLARIX_SET_MODE%set,/par/ref/lumvar/cur,slf"
                                     : "%FLARIX_SET_MODE%set,/par/ref/lumvar/cur,fix");
}

bool CKVLReceiver::SetFlarixSensorPort(int portIndex) {
  const char c = ReceiverPortIndexToLetter(portIndex);
  // Reset to command input, then the binary input mode; the query of the
  // mode names the sensor's own port, and its answer is known by its tag.
  const char* const lines[] = {
      "%%FLARIX_SENSOR_BAUD%%set,dev/ser/%c/rate,115200",
      "%%FLARIX_SENSOR_CTSRTS%%set,dev/ser/%c/rtscts,on",
      "%%FLARIX_SENSOR_INPUT%%set,dev/ser/%c/imode,cmd",
      "%%FLARIX_SENSOR_INPUT%%set,dev/ser/%c/imode,kvl",
      "%%FLARIX_SENSOR_PORT_MODE%%print,dev/ser/%c/imode",
      "%%FLARIX_SENSOR_PORT%%set,/par/pos/pd/lumvar/port,%c",
  };
  for (const char* line : lines)
    if (!SendScriptText(platform::Format(line, c))) return false;
  return true;
}

bool CKVLReceiver::SetFlarixTransmitterId(int id) {
  const bool sent =
      id >= 0 && id <= 3
          ? SendScriptText(platform::Format("%%FLARIX_SET_ID%%set,/par/pos/pd/lumvar/id,%d", id + 1))
          : SendScriptLine("%FLARIX_SET_ID%set,/par/pos/pd/lumvar/id,auto");
  if (!sent) return false;
  return SendScriptLine("%FLARIX_SET_ANY%set,/par/pos/pd/lumvar/any,arrange");
}

bool CKVLReceiver::SetFlarixThreshold(double threshold) {
  return SendScriptText(
      platform::Format("%%FLARIX_SET_THRESHOLD%%set,/par/pos/pd/lumvar/thr,%.4f", threshold));
}

bool CKVLReceiver::SetFlarixGain(double gain) {
  return SendScriptText(platform::Format("%%FLARIX_SET_GAIN%%set,/par/pos/pd/lumvar/gain,%.3f", gain));
}

bool CKVLReceiver::SetFlarixTcor(double tcor) {
  return SendScriptText(platform::Format("%%FLARIX_SET_TCOR%%set,/par/pos/pd/lumvar/tcor,%.4f", tcor));
}

bool CKVLReceiver::SetFlarixWeighting(bool on) {
  return SendScriptLine(on ? "%FLARIX_WEIGHTING%set,/par/pos/pd/lumvar/gpsdw,1.0"
                           : "%FLARIX_WEIGHTING%set,/par/pos/pd/lumvar/gpsdw,0.0");
}

bool CKVLReceiver::SetFlarixZOffset(double offset) {
  return SendScriptText(platform::Format("%%FLARIX_SET_ZOFF%%set,/par/pos/pd/lumvar/zoff,%0.4f", offset));
}

bool CKVLReceiver::SetFlarixAutoFix(bool on) {
  return SendScriptLine(on ? "%FLARIX_EXT_AF%set,/par/pos/pd/lumvar/af,on"
                           : "%FLARIX_EXT_AF%set,/par/pos/pd/lumvar/af,off");
}

bool CKVLReceiver::ApplyFlarixSettings(const FlarixSensorSettings& f) {
  SetFlarixSensorPort(f.port);
  SetFlarixTransmitterId(f.id);
  SetFlarixThreshold(f.threshold);
  SetFlarixGain(f.gain);
  SetFlarixTcor(f.tcor);
  SetFlarixWeighting(f.weighting != 0);
  SetFlarixZOffset(f.zOffset);
  return SetFlarixAutoFix(f.autoFix != 0);
}
