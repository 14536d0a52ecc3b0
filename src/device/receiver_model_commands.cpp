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

#include "device/device_proxy.h"
#include "device/gnss_settings.h"
#include "device/receiver_model.h"
#include "platform/text_codec.h"
#include "platform/trace.h"

namespace {

constexpr std::int32_t kConnectCommand = 1;
constexpr std::int32_t kDisconnectCommand = 2;
constexpr std::int32_t kSendDataCommand = 5;
constexpr std::int32_t kSendBufferedDataCommand = 6;
constexpr std::int32_t kContinueTransferCommand = 22;
constexpr std::int32_t kConfigureCommand = 65;
constexpr std::int32_t kSatelliteStateCommand = 102;
constexpr std::int32_t kFullRouterModeCommand = 112;
constexpr std::int32_t kDaisyRouterModeCommand = 113;
constexpr std::int32_t kMultiBaseSettingsCommand = 120;
constexpr std::int32_t kSessionsCommand = 141;
constexpr std::int32_t kLogHeaderCommand = 157;
constexpr std::int32_t kFlarixThresholdCommand = 185;
constexpr std::int32_t kModemProfileValueCommand = 198;
constexpr std::int32_t kNetworkStatusCommand = 204;
constexpr std::int32_t kPortJobCommand = 214;
constexpr std::int32_t kBluetoothInquiryCommand = 216;
constexpr std::int32_t kBluetoothClientCommand = 218;
constexpr std::int32_t kPositionModeCommand = 221;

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
  return SubmitCommand(CReceiverCommand(kConnectCommand, keepPort));
}

bool CReceiverModel::Disconnect(int keepPort) {
  AbortDeviceOperation();
  const bool atOnce = SubmitCommand(CReceiverCommand(kDisconnectCommand, keepPort));
  SetConnectRequested(false);
  return atOnce;
}

bool CReceiverModel::SendData(DataSourceKey source, bool force) {
  return Submit(*this, kSendDataCommand, [&]() -> std::optional<CReceiverCommand> {
    return CReceiverCommand(kSendDataCommand, new DataSourcePayload(source, force));
  });
}

bool CReceiverModel::SendBufferedData(CSyncReceiveBuffer* buffer, bool force) {
  return Submit(*this, kSendBufferedDataCommand, [&]() -> std::optional<CReceiverCommand> {
    return CReceiverCommand(kSendBufferedDataCommand, new BufferPayload(buffer, force));
  });
}

bool CReceiverModel::ContinueDataTransfer(const int& answer) {
  return SubmitCommand(CReceiverCommand(kContinueTransferCommand, answer));
}

bool CReceiverModel::QueryMultiBaseSettings(const GnssSettingsBase& settings) {
  return SubmitClone(*this, kMultiBaseSettingsCommand, 0, settings);
}

bool CReceiverModel::ConfigureReceiver(const GnssSettingsBase& settings, int extrasOnly) {
  return SubmitClone(*this, kConfigureCommand, extrasOnly, settings);
}

bool CReceiverModel::SetSessions(const SessionSchedule& schedule) {
  return SubmitCopy(*this, kSessionsCommand, 0, schedule);
}

// Two 16-bit halves in one word: the low one, then the high one.
bool CReceiverModel::SetSatelliteState(int satellite, int enable) {
  const std::uint32_t word =
      (static_cast<std::uint32_t>(satellite) & 0xFFFFu) | (static_cast<std::uint32_t>(enable) << 16);
  return SubmitCommand(CReceiverCommand(kSatelliteStateCommand, static_cast<std::int32_t>(word)));
}

bool CReceiverModel::SetLogHeaderOutput(std::int16_t target, std::int16_t period) {
  const std::uint32_t word = static_cast<std::uint16_t>(target) |
                             (static_cast<std::uint32_t>(static_cast<std::uint16_t>(period)) << 16);
  return SubmitCommand(CReceiverCommand(kLogHeaderCommand, static_cast<std::int32_t>(word)));
}

// Sent in units of 0.0001, truncated toward zero and held to the 32-bit range;
// a value that is no number builds nothing.
bool CReceiverModel::SetFlarixThreshold(double threshold) {
  const double units = std::trunc(threshold * 10000.0);
  if (std::isnan(units)) {
    vrnutils::TraceA("Command %d not built: the threshold is not a number",
                     static_cast<int>(kFlarixThresholdCommand));
    return false;
  }
  const double held = std::clamp(units, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                 static_cast<double>(std::numeric_limits<std::int32_t>::max()));
  return SubmitCommand(CReceiverCommand(kFlarixThresholdCommand, static_cast<std::int32_t>(held)));
}

// The driver puts the token into the tags of its queries, so that the replies
// can be told from those of an earlier request.
bool CReceiverModel::QueryModemProfileValue(int portIndex, int internet) {
  return SubmitCommand(CReceiverCommand(kModemProfileValueCommand, portIndex, internet, SyncTokenText()));
}

bool CReceiverModel::QueryNetworkStatus(int portIndex) {
  return SubmitCommand(CReceiverCommand(kNetworkStatusCommand, SyncTokenText(), portIndex));
}

bool CReceiverModel::RunWithBusyFlag(IPortJob& job) {
  return SubmitCommand(CReceiverCommand(kPortJobCommand, std::ref(job)));
}

bool CReceiverModel::StartBluetoothInquiry(int serviceRecords, const CVrnStringW& nameFilter) {
  const CVrnStringA narrow(platform::WideToUtf8(nameFilter.str()));
  if (!IsPlainText(kBluetoothInquiryCommand, narrow)) return false;
  return SubmitCommand(CReceiverCommand(kBluetoothInquiryCommand, narrow, serviceRecords));
}

// The PIN goes along only when one is stored and is to be used.
bool CReceiverModel::ConnectBluetoothClient(const BtDeviceName& device, int serviceMode) {
  const CVrnStringA address(platform::WideToUtf8(device.address.str()));
  CVrnStringA pin;
  if (device.pinStored != 0 && device.usePin != 0) pin = CVrnStringA(platform::WideToUtf8(device.pin.str()));
  if (!IsPlainText(kBluetoothClientCommand, address) || !IsPlainText(kBluetoothClientCommand, pin))
    return false;
  return SubmitCommand(CReceiverCommand(kBluetoothClientCommand, address, pin, serviceMode));
}

bool CReceiverModel::SetPositionMode(int mode, const CVrnStringA& mountPoint) {
  if (!IsPlainText(kPositionModeCommand, mountPoint)) return false;
  return SubmitCommand(CReceiverCommand(kPositionModeCommand, mode, 0, mountPoint));
}

bool CReceiverModel::SetRouterMode(int mode) {
  switch (mode) {
    case 0:
      return BuildN(*this, kFullRouterModeCommand);
    case 1:
      return BuildN(*this, kDaisyRouterModeCommand);
    default:
      return false;
  }
}

// ---- Total-station builders with a step of their own ---------------------------

bool CReceiverModel::StopContinuousData() {
  SetFlagByte(false);
  AbortStationTransaction();
  return BuildN(*this, 251);
}

bool CReceiverModel::GetVAHA() {
  SetFlagByte(false);
  return BuildN(*this, 257);
}

bool CReceiverModel::GetSD_VAHA(int value) {
  SetFlagByte(true);
  return BuildI(*this, 258, value);
}

bool CReceiverModel::GetSD_VAHA_ifNotBusy() {
  SetFlagByte(true);
  return BuildN(*this, 259);
}

bool CReceiverModel::SendStationCommand260() {
  SetFlagByte(true);
  return BuildN(*this, 260);
}

bool CReceiverModel::SendStationCommand261() {
  SetFlagByte(true);
  return BuildN(*this, 261);
}

bool CReceiverModel::StartContinuousVAHA() {
  SetFlagByte(false);
  return BuildN(*this, 262);
}

bool CReceiverModel::StartContinuousSD_VAHA(int flag) {
  SetFlagByte(true);
  return BuildI(*this, 263, flag);
}

bool CReceiverModel::Turn(const StationCommandRecord& pointing) {
  SetFlagByte(true);
  return BuildR(*this, 275, pointing);
}

bool CReceiverModel::TurnAndSearch(const StationCommandRecord& pointing) {
  SetFlagByte(true);
  return BuildR(*this, 288, pointing);
}

bool CReceiverModel::TurnAndTrack(const StationCommandRecord& pointing) {
  SetFlagByte(true);
  return BuildR(*this, 289, pointing);
}

bool CReceiverModel::TurnFace(int face) {
  SetFlagByte(true);
  return BuildI(*this, 279, face);
}

bool CReceiverModel::StartSpinning_ArrowKeys(int value) {
  SetFlagByte(true);
  return BuildI(*this, 270, value);
}

bool CReceiverModel::StartSpinning_TouchSlide(int value, int value2) {
  SetFlagByte(true);
  return BuildI2(*this, 271, value, value2);
}

bool CReceiverModel::StartSpinning_Joystick(int value, int value2) {
  SetFlagByte(true);
  return BuildI2(*this, 272, value, value2);
}

bool CReceiverModel::StartSpinning_TouchSlide2(int value, int value2) {
  SetFlagByte(true);
  return BuildI2(*this, 273, value, value2);
}

bool CReceiverModel::StopSpinning() {
  SetFlagByte(false);
  return BuildN(*this, 274);
}

bool CReceiverModel::SendStationCommand295() {
  AbortStationTransaction();
  return BuildN(*this, 295);
}

bool CReceiverModel::StopSearchTrack() {
  SetFlagByte(false);
  AbortStationTransaction();
  AbortDeviceOperation();
  return BuildN(*this, 280);
}

bool CReceiverModel::SendStationCommand281() {
  SetFlagByte(false);
  return BuildN(*this, 281);
}

bool CReceiverModel::StartSearching(const StationCommandRecord& pointing) {
  SetFlagByte(true);
  return BuildR(*this, 282, pointing);
}

bool CReceiverModel::StartTracking(const StationCommandRecord& pointing) {
  SetFlagByte(true);
  return BuildR(*this, 283, pointing);
}

bool CReceiverModel::StartAiming(const StationCommandRecord& pointing) {
  SetFlagByte(true);
  return BuildR(*this, 284, pointing);
}

bool CReceiverModel::Quicklock() {
  SetFlagByte(true);
  return BuildN(*this, 285);
}

bool CReceiverModel::QuicklockContinuousTurning() {
  SetFlagByte(true);
  return BuildN(*this, 304);
}

bool CReceiverModel::SendStationCommand276(const StationCommandRecord& pointing) {
  SetFlagByte(true);
  return BuildR(*this, 276, pointing);
}

bool CReceiverModel::SendStationCommand277(const StationCommandRecord& pointing) {
  SetFlagByte(true);
  return BuildR(*this, 277, pointing);
}

bool CReceiverModel::SendStationCommand278(const StationCommandRecord& pointing) {
  SetFlagByte(true);
  return BuildR(*this, 278, pointing);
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
