// The receiver model's command operations: each builds one command record
// and hands it to SubmitCommand. The operations of one argument shape come
// from model_commands.def; those with a shape of their own are written here.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "device/command_ids.h"
#include "device/device_proxy.h"
#include "device/gnss_settings.h"
#include "device/receiver_model.h"
#include "platform/text_codec.h"
#include "platform/trace.h"

namespace {

// The defaults take their arguments and do nothing with them.
template <class... T>
void Unused(const T&...) {}

// Outside text must not bring a line end or NUL into a command: the driver
// would send what follows as a second command of its own. Only the
// identifier is traced: the text may be a PIN.
bool IsPlainText(std::int32_t id, std::string_view text) {
  if (text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) return true;
  vrnutils::TraceA("Command %d not built: its text holds a line end or NUL", static_cast<int>(id));
  return false;
}

bool IsPlainText(std::int32_t id, const CVrnStringA& text) {
  return IsPlainText(id, std::string_view(text.str()));
}

// The caller's record as a heap copy the command will own; null when none
// could be made.
template <class Record>
Record* CopyOf(const Record& record) {
  return new Record(record);
}

StationCommandRecord* CopyOf(const StationCommandRecord& record) { return record.Clone(); }

// Builds the command with make and submits it. A make that finds no copy of
// its payload, or runs out of memory for one, builds nothing: a command must
// never reach a handler without the payload that handler reads.
template <class Make>
bool Submit(CReceiverModel& model, std::int32_t id, Make make) {
  std::optional<CReceiverCommand> command;
  try {
    command = make();
  } catch (const std::bad_alloc&) {
    command.reset();
  }
  if (!command) {
    vrnutils::TraceA("Command %d not built: its payload could not be copied", static_cast<int>(id));
    return false;
  }
  return model.SubmitCommand(*command);
}

template <class Record>
bool SubmitCopy(CReceiverModel& model, std::int32_t id, std::int32_t a, const Record& record) {
  return Submit(model, id, [&]() -> std::optional<CReceiverCommand> {
    auto* copy = CopyOf(record);
    if (copy == nullptr) return std::nullopt;
    return CReceiverCommand(id, a, copy);
  });
}

// The settings' own clone, held as the settings type the driver reads.
bool SubmitClone(CReceiverModel& model, std::int32_t id, std::int32_t a, const GnssSettingsBase& settings) {
  return Submit(model, id, [&]() -> std::optional<CReceiverCommand> {
    GnssSettingsBase* copy = settings.Clone();
    if (copy == nullptr) return std::nullopt;
    if (auto* full = dynamic_cast<GnssSettings*>(copy)) return CReceiverCommand(id, a, full);
    return CReceiverCommand(id, a, copy);
  });
}

// One builder per argument shape of model_commands.def.
bool BuildN(CReceiverModel& model, std::int32_t id) { return model.SubmitCommand(CReceiverCommand(id)); }

bool BuildI(CReceiverModel& model, std::int32_t id, int a) {
  return model.SubmitCommand(CReceiverCommand(id, a));
}

bool BuildB(CReceiverModel& model, std::int32_t id, bool b) {
  return model.SubmitCommand(CReceiverCommand(id, b ? 1 : 0));
}

bool BuildI2(CReceiverModel& model, std::int32_t id, int a, int b) {
  return model.SubmitCommand(CReceiverCommand(id, a, b));
}

bool BuildIT(CReceiverModel& model, std::int32_t id, int a, const CVrnStringA& t) {
  if (!IsPlainText(id, t)) return false;
  return model.SubmitCommand(CReceiverCommand(id, t, a));
}

bool BuildT(CReceiverModel& model, std::int32_t id, const CVrnStringA& t) { return BuildIT(model, id, 0, t); }

bool BuildTI(CReceiverModel& model, std::int32_t id, const CVrnStringA& t, int a) {
  return BuildIT(model, id, a, t);
}

template <class Record>
bool BuildR(CReceiverModel& model, std::int32_t id, const Record& r) {
  return SubmitCopy(model, id, 0, r);
}

template <class Record>
bool BuildIR(CReceiverModel& model, std::int32_t id, int a, const Record& r) {
  return SubmitCopy(model, id, a, r);
}

template <class Record>
bool BuildRI(CReceiverModel& model, std::int32_t id, const Record& r, int a) {
  return SubmitCopy(model, id, a, r);
}

}  // namespace

// The parameters of each argument shape of model_commands.def, and their
// arguments after the identifier.
// clang-format off
#define SONDREL_MODEL_PARAMS_N(Record)
#define SONDREL_MODEL_PARAMS_I(Record) int a
#define SONDREL_MODEL_PARAMS_B(Record) bool b
#define SONDREL_MODEL_PARAMS_I2(Record) int a, int b
#define SONDREL_MODEL_PARAMS_T(Record) const CVrnStringA& t
#define SONDREL_MODEL_PARAMS_IT(Record) int a, const CVrnStringA& t
#define SONDREL_MODEL_PARAMS_TI(Record) const CVrnStringA& t, int a
#define SONDREL_MODEL_PARAMS_R(Record) const Record& r
#define SONDREL_MODEL_PARAMS_IR(Record) int a, const Record& r
#define SONDREL_MODEL_PARAMS_RI(Record) const Record& r, int a
// clang-format on
#define SONDREL_MODEL_ARGS_N
#define SONDREL_MODEL_ARGS_I , a
#define SONDREL_MODEL_ARGS_B , b
#define SONDREL_MODEL_ARGS_I2 , a, b
#define SONDREL_MODEL_ARGS_T , t
#define SONDREL_MODEL_ARGS_IT , a, t
#define SONDREL_MODEL_ARGS_TI , t, a
#define SONDREL_MODEL_ARGS_R , r
#define SONDREL_MODEL_ARGS_IR , a, r
#define SONDREL_MODEL_ARGS_RI , r, a

StationCommandRecord::~StationCommandRecord() = default;

// ---- Defaults of the interface: nothing is built ------------------------------

#define SONDREL_MODEL_COMMAND(Name, Shape, Id)                \
  bool IReceiverModel::Name(SONDREL_MODEL_PARAMS_##Shape()) { \
    Unused(Id SONDREL_MODEL_ARGS_##Shape);                    \
    return false;                                             \
  }
#define SONDREL_MODEL_RECORD_COMMAND(Name, Shape, Id, Record)       \
  bool IReceiverModel::Name(SONDREL_MODEL_PARAMS_##Shape(Record)) { \
    Unused(Id SONDREL_MODEL_ARGS_##Shape);                          \
    return false;                                                   \
  }
#define SONDREL_MODEL_OWN_COMMAND(Name, Types) \
  bool IReceiverModel::Name Types { return false; }
#include "device/model_commands.def"
#undef SONDREL_MODEL_COMMAND
#undef SONDREL_MODEL_RECORD_COMMAND
#undef SONDREL_MODEL_OWN_COMMAND

// ---- Builders of one shape -----------------------------------------------------

#define SONDREL_MODEL_COMMAND(Name, Shape, Id)                 \
  bool CReceiverModel::Name(SONDREL_MODEL_PARAMS_##Shape()) {  \
    return Build##Shape(*this, Id SONDREL_MODEL_ARGS_##Shape); \
  }
#define SONDREL_MODEL_RECORD_COMMAND(Name, Shape, Id, Record)       \
  bool CReceiverModel::Name(SONDREL_MODEL_PARAMS_##Shape(Record)) { \
    return Build##Shape(*this, Id SONDREL_MODEL_ARGS_##Shape);      \
  }
#define SONDREL_MODEL_OWN_COMMAND(Name, Types)
#include "device/model_commands.def"
#undef SONDREL_MODEL_COMMAND
#undef SONDREL_MODEL_RECORD_COMMAND
#undef SONDREL_MODEL_OWN_COMMAND

#undef SONDREL_MODEL_PARAMS_N
#undef SONDREL_MODEL_PARAMS_I
#undef SONDREL_MODEL_PARAMS_B
#undef SONDREL_MODEL_PARAMS_I2
#undef SONDREL_MODEL_PARAMS_T
#undef SONDREL_MODEL_PARAMS_IT
#undef SONDREL_MODEL_PARAMS_TI
#undef SONDREL_MODEL_PARAMS_R
#undef SONDREL_MODEL_PARAMS_IR
#undef SONDREL_MODEL_PARAMS_RI
#undef SONDREL_MODEL_ARGS_N
#undef SONDREL_MODEL_ARGS_I
#undef SONDREL_MODEL_ARGS_B
#undef SONDREL_MODEL_ARGS_I2
#undef SONDREL_MODEL_ARGS_T
#undef SONDREL_MODEL_ARGS_IT
#undef SONDREL_MODEL_ARGS_TI
#undef SONDREL_MODEL_ARGS_R
#undef SONDREL_MODEL_ARGS_IR
#undef SONDREL_MODEL_ARGS_RI

// ---- Builders of their own shape -----------------------------------------------

bool CReceiverModel::OpenConnection(int keepPort) {
  SetConnectRequested(true);
  return SubmitCommand(CReceiverCommand(cmd::kOpenConnection, keepPort));
}

bool CReceiverModel::Disconnect(int keepPort) {
  AbortDeviceOperation();
  const bool atOnce = SubmitCommand(CReceiverCommand(cmd::kDisconnect, keepPort));
  SetConnectRequested(false);
  return atOnce;
}

bool CReceiverModel::SendData(DataSourceKey source, bool force) {
  return Submit(*this, cmd::kSendData, [&]() -> std::optional<CReceiverCommand> {
    return CReceiverCommand(cmd::kSendData, new DataSourcePayload(source, force));
  });
}

bool CReceiverModel::SendBufferedData(CSyncReceiveBuffer* buffer, bool force) {
  return Submit(*this, cmd::kSendBufferedData, [&]() -> std::optional<CReceiverCommand> {
    return CReceiverCommand(cmd::kSendBufferedData, new BufferPayload(buffer, force));
  });
}

bool CReceiverModel::ContinueDataTransfer(const int& answer) {
  return SubmitCommand(CReceiverCommand(cmd::kContinueDataTransfer, answer));
}

bool CReceiverModel::QueryMultiBaseSettings(const GnssSettingsBase& settings) {
  return SubmitClone(*this, cmd::kQueryMultiBaseSettings, 0, settings);
}

bool CReceiverModel::ConfigureReceiver(const GnssSettingsBase& settings, int extrasOnly) {
  return SubmitClone(*this, cmd::kConfigureReceiver, extrasOnly, settings);
}

bool CReceiverModel::SetSessions(const SessionSchedule& schedule) {
  return SubmitCopy(*this, cmd::kSetSessions, 0, schedule);
}

// Two 16-bit halves in one word: the low one, then the high one.
bool CReceiverModel::SetSatelliteState(int satellite, int enable) {
  const std::uint32_t word =
      (static_cast<std::uint32_t>(satellite) & 0xFFFFu) | (static_cast<std::uint32_t>(enable) << 16);
  return SubmitCommand(CReceiverCommand(cmd::kSetSatelliteState, static_cast<std::int32_t>(word)));
}

bool CReceiverModel::SetLogHeaderOutput(std::int16_t target, std::int16_t period) {
  const std::uint32_t word = static_cast<std::uint16_t>(target) |
                             (static_cast<std::uint32_t>(static_cast<std::uint16_t>(period)) << 16);
  return SubmitCommand(CReceiverCommand(cmd::kSetLogHeaderOutput, static_cast<std::int32_t>(word)));
}

// Sent in units of 0.0001, truncated toward zero and held to the 32-bit range;
// a value that is no number builds nothing.
bool CReceiverModel::SetFlarixThreshold(double threshold) {
  const double units = std::trunc(threshold * 10000.0);
  if (std::isnan(units)) {
    vrnutils::TraceA("Command %d not built: the threshold is not a number",
                     static_cast<int>(cmd::kSetFlarixThreshold));
    return false;
  }
  const double held = std::clamp(units, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                 static_cast<double>(std::numeric_limits<std::int32_t>::max()));
  return SubmitCommand(CReceiverCommand(cmd::kSetFlarixThreshold, static_cast<std::int32_t>(held)));
}

// The driver puts the token into the tags of its queries, so that the replies
// can be told from those of an earlier request.
bool CReceiverModel::QueryModemProfileValue(int portIndex, int internet) {
  return SubmitCommand(CReceiverCommand(cmd::kQueryModemProfileValue, portIndex, internet, SyncTokenText()));
}

bool CReceiverModel::QueryNetworkStatus(int portIndex) {
  return SubmitCommand(CReceiverCommand(cmd::kQueryNetworkStatus, SyncTokenText(), portIndex));
}

bool CReceiverModel::RunWithBusyFlag(IPortJob& job) {
  return SubmitCommand(CReceiverCommand(cmd::kRunWithBusyFlag, std::ref(job)));
}

bool CReceiverModel::StartBluetoothInquiry(int serviceRecords, const CVrnStringW& nameFilter) {
  const CVrnStringA narrow(platform::WideToUtf8(nameFilter.str()));
  if (!IsPlainText(cmd::kStartBluetoothInquiry, narrow)) return false;
  return SubmitCommand(CReceiverCommand(cmd::kStartBluetoothInquiry, narrow, serviceRecords));
}

// The PIN goes along only when one is stored and is to be used.
bool CReceiverModel::ConnectBluetoothClient(const BtDeviceName& device, int serviceMode) {
  const CVrnStringA address(platform::WideToUtf8(device.address.str()));
  CVrnStringA pin;
  if (device.pinStored != 0 && device.usePin != 0) pin = CVrnStringA(platform::WideToUtf8(device.pin.str()));
  if (!IsPlainText(cmd::kConnectBluetoothClient, address) || !IsPlainText(cmd::kConnectBluetoothClient, pin))
    return false;
  return SubmitCommand(CReceiverCommand(cmd::kConnectBluetoothClient, address, pin, serviceMode));
}

bool CReceiverModel::SetPositionMode(int mode, const CVrnStringA& mountPoint) {
  if (!IsPlainText(cmd::kSetPositionMode, mountPoint)) return false;
  return SubmitCommand(CReceiverCommand(cmd::kSetPositionMode, mode, 0, mountPoint));
}

bool CReceiverModel::SetRouterMode(int mode) {
  switch (mode) {
    case 0:
      return BuildN(*this, cmd::kFullRouterMode);
    case 1:
      return BuildN(*this, cmd::kDaisyChainRouterMode);
    default:
      return false;
  }
}

// ---- Total-station builders with a step of their own ---------------------------

bool CReceiverModel::StopContinuousData() {
  SetFlagByte(false);
  AbortStationTransaction();
  return BuildN(*this, cmd::kStopContinuousData);
}

bool CReceiverModel::GetVAHA() {
  SetFlagByte(false);
  return BuildN(*this, cmd::kGetVAHA);
}

bool CReceiverModel::GetSD_VAHA(int value) {
  SetFlagByte(true);
  return BuildI(*this, cmd::kGetSD_VAHA, value);
}

bool CReceiverModel::GetSD_VAHA_ifNotBusy() {
  SetFlagByte(true);
  return BuildN(*this, cmd::kGetSD_VAHA_ifNotBusy);
}

bool CReceiverModel::SendStationCommand260() {
  SetFlagByte(true);
  return BuildN(*this, cmd::kSearchAndMeasure);
}

bool CReceiverModel::SendStationCommand261() {
  SetFlagByte(true);
  return BuildN(*this, cmd::kSearchWindowAndMeasure);
}

bool CReceiverModel::StartContinuousVAHA() {
  SetFlagByte(false);
  return BuildN(*this, cmd::kStartContinuousVAHA);
}

bool CReceiverModel::StartContinuousSD_VAHA(int flag) {
  SetFlagByte(true);
  return BuildI(*this, cmd::kStartContinuousSD_VAHA, flag);
}

bool CReceiverModel::Turn(const StationCommandRecord& pointing) {
  SetFlagByte(true);
  return BuildR(*this, cmd::kTurn, pointing);
}

bool CReceiverModel::TurnAndSearch(const StationCommandRecord& pointing) {
  SetFlagByte(true);
  return BuildR(*this, cmd::kTurnAndSearch, pointing);
}

bool CReceiverModel::TurnAndTrack(const StationCommandRecord& pointing) {
  SetFlagByte(true);
  return BuildR(*this, cmd::kTurnAndTrack, pointing);
}

bool CReceiverModel::TurnFace(int face) {
  SetFlagByte(true);
  return BuildI(*this, cmd::kTurnFace, face);
}

bool CReceiverModel::StartSpinning_ArrowKeys(int value) {
  SetFlagByte(true);
  return BuildI(*this, cmd::kStartSpinning_ArrowKeys, value);
}

bool CReceiverModel::StartSpinning_TouchSlide(int value, int value2) {
  SetFlagByte(true);
  return BuildI2(*this, cmd::kStartSpinning_TouchSlide, value, value2);
}

bool CReceiverModel::StartSpinning_Joystick(int value, int value2) {
  SetFlagByte(true);
  return BuildI2(*this, cmd::kStartSpinning_Joystick, value, value2);
}

bool CReceiverModel::StartSpinning_TouchSlide2(int value, int value2) {
  SetFlagByte(true);
  return BuildI2(*this, cmd::kStartSpinning_TouchSlide2, value, value2);
}

bool CReceiverModel::StopSpinning() {
  SetFlagByte(false);
  return BuildN(*this, cmd::kStopSpinning);
}

bool CReceiverModel::SendStationCommand295() {
  AbortStationTransaction();
  return BuildN(*this, cmd::kStopCombinedStream);
}

bool CReceiverModel::StopSearchTrack() {
  SetFlagByte(false);
  AbortStationTransaction();
  AbortDeviceOperation();
  return BuildN(*this, cmd::kStopSearchTrack);
}

bool CReceiverModel::SendStationCommand281() {
  SetFlagByte(false);
  return BuildN(*this, cmd::kSearchOff);
}

bool CReceiverModel::StartSearching(const StationCommandRecord& pointing) {
  SetFlagByte(true);
  return BuildR(*this, cmd::kStartSearching, pointing);
}

bool CReceiverModel::StartTracking(const StationCommandRecord& pointing) {
  SetFlagByte(true);
  return BuildR(*this, cmd::kStartTracking, pointing);
}

bool CReceiverModel::StartAiming(const StationCommandRecord& pointing) {
  SetFlagByte(true);
  return BuildR(*this, cmd::kStartAiming, pointing);
}

bool CReceiverModel::Quicklock() {
  SetFlagByte(true);
  return BuildN(*this, cmd::kQuicklock);
}

bool CReceiverModel::QuicklockContinuousTurning() {
  SetFlagByte(true);
  return BuildN(*this, cmd::kQuicklockContinuousTurning);
}

bool CReceiverModel::SendStationCommand276(const StationCommandRecord& pointing) {
  SetFlagByte(true);
  return BuildR(*this, cmd::kTurnToDesignPointForDistance, pointing);
}

bool CReceiverModel::SendStationCommand277(const StationCommandRecord& pointing) {
  SetFlagByte(true);
  return BuildR(*this, cmd::kTurnToDesignPointForAngles, pointing);
}

bool CReceiverModel::SendStationCommand278(const StationCommandRecord& pointing) {
  SetFlagByte(true);
  return BuildR(*this, cmd::kTurnToDesignPointForDistanceB, pointing);
}

// ---- What the builders use of the model ----------------------------------------

void CReceiverModel::SetFlagByte(bool on) { flagByte = on ? 1 : 0; }

void CReceiverModel::AbortStationTransaction() { deviceProxy->AbortTransaction(); }

CVrnStringA CReceiverModel::SyncTokenText() {
  std::uint32_t token = 0;
  {
    std::scoped_lock guard(tokenLock);
    token = syncToken;
  }
  CVrnStringA text;
  text.Format("%d", static_cast<int>(token));
  return text;
}
