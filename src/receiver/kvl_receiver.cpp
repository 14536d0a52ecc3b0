#include "receiver/kvl_receiver.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "device/connect_worker.h"
#include "device/line_pacing.h"
#include "device/receiver_model.h"
#include "platform/app_settings.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/trace.h"
#include "ports/comm_convert.h"
#include "ports/daisy_mode_detector.h"
#include "ports/traffic_log.h"
#include "receiver/command_line.h"
#include "receiver/messages.h"

namespace {

using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::CommTrafficLog;
using vrn::comm::vrn_ports::GetPortTrafficRecording;
using vrn::comm::vrn_ports::IPort;
using vrn::comm::vrn_ports::PortTrafficLogOptions;
using vrn::comm::vrn_ports::PortTrafficRecording;

constexpr int kNoSinkDrainMs = 50;
constexpr int kReplyPollMs = 50;
constexpr int kRetryPauseMs = 20;
constexpr int kBaudChangePauseMs = 100;
constexpr int kDaisyPauseMs = 20;
constexpr int kProbePollMs = 5;
constexpr int kPreparePollMs = 50;
constexpr int kPrepareWaitMs = 2000;
constexpr int kPrepareWaitBluetoothMs = 3500;
constexpr unsigned kPrepareReadSize = 255;
constexpr int kControllerWithDaisyLink = 7;
constexpr std::size_t kLeadingOnes = 128;

constexpr std::string_view kPrepareTag = "%prepareDataPortDM%";
constexpr std::string_view kDaisyProbe = "\n%CON_TEST%\n";
constexpr std::string_view kDaisyAnswer = "RE00A%CON_TEST%";

// Tried in this order: 115200 before and between all the others.
constexpr unsigned kDaisyRates[] = {4, 0, 4, 1, 4, 2, 4, 3, 4, 5, 4, 6, 4, 7, 4, 8, 4, 9, 4, 10, 4, 11, 4};

constexpr std::string_view kStopBurstShort = "#MOFF#\n#OFF#\n!QUIT!\n%%set,cur/term/imode,cmd\n%%dm\n";

// Every port's echo to nowhere, in this order.
constexpr std::string_view kEchoOffLines[] = {
    "%DM1%set,/par/dev/tcp/a/echo,/dev/null",    "%DM2%set,/par/dev/tcp/b/echo,/dev/null",
    "%DM3%set,/par/dev/tcp/c/echo,/dev/null",    "%DM4%set,/par/dev/tcp/d/echo,/dev/null",
    "%DM5%set,/par/dev/tcp/e/echo,/dev/null",    "%DM6%set,/par/dev/tcp/f/echo,/dev/null",
    "%DM7%set,/par/dev/tcp/g/echo,/dev/null",    "%DM8%set,/par/dev/tcp/h/echo,/dev/null",
    "%DM9%set,/par/dev/tcp/i/echo,/dev/null",    "%DM10%set,/par/dev/tcp/j/echo,/dev/null",
    "%DM20%set,/par/dev/ntrip/a/echo,/dev/null", "%DM30%set,/par/dev/tcpc/a/echo,/dev/null",
    "%DM40%set,/par/dev/modem/a/echo,/dev/null", "%DM50%set,/par/dev/ble/a/echo,/dev/null",
    "%DM60%set,/par/dev/usb/a/echo,/dev/null",   "%DM70%set,/par/dev/btsp/a/echo,/dev/null",
    "%DM80%set,/par/dev/btc/a/echo,/dev/null",   "%DM90%set,/par/dev/btsvc/a/echo,/dev/null",
    "%DM101%set,/par/dev/ser/a/echo,/dev/null",  "%DM102%set,/par/dev/ser/b/echo,/dev/null",
    "%DM103%set,/par/dev/ser/c/echo,/dev/null",  "%DM104%set,/par/dev/ser/d/echo,/dev/null",
};

void GuardError(const char* condition, int line) {
  vrnutils::ReportGuardFailure(__FILE__, line, condition, "should be true.");
}

}  // namespace

CKVLReceiver::CKVLReceiver() : CKVLReceiver(nullptr) {}

CKVLReceiver::CKVLReceiver(std::shared_ptr<CCommCmdRouter> own) {
  daisyLink[0].portIndex = -1;
  Init(own ? std::move(own) : std::make_shared<CCommCmdRouter>(this));
}

void CKVLReceiver::Init(std::shared_ptr<CCommCmdRouter> own) {
  measurementInterval = kIntervalNotSet;
  taggedInput = 0;
  taggedInputSaved = 0;
  portLogInterval = 0;
  rawLogInterval = 0;
  modeWord = -1;
  routerMode = CCommCmdRouter::kFullMode;
  logHeaderUpperCase = 0;
  router = std::move(own);
  messageStream = std::make_unique<CKVLBlockQueueStream>(kStreamCapacity);
  firmwareLoading.store(0);
  daisyLink[0].portIndex = -1;
  fileLogging = 0;
  fileLogInterval = 0;
  InitMessageHandlers();
  router->InitCommandTable();
}

CKVLReceiver::~CKVLReceiver() {
  if (linkUp.load() != 0) Disconnect(false);
}

void CKVLReceiver::InitMessageHandlers() { messageHandlers = &ReceiverSinkHandlers(); }

// ---- Device ------------------------------------------------------------------

bool CKVLReceiver::ProcessReceivedData(int) {
  if (messageStream == nullptr) return true;
  if (!messageStream->IsEmpty()) {
    // Mode 2 hands the bytes to the running file transfer; other modes
    // leave them waiting.
    if (routerMode == CCommCmdRouter::kFullMode || routerMode == CCommCmdRouter::kDaisyChainMode)
      DispatchStreamMessages();
    else if (routerMode == CCommCmdRouter::kTransferMode)
      ProcessTransferData();
  }
  // A quiet line is left to the device loop's wait, which ends as soon as
  // input comes; a read here would hold what arrives until its deadline.
  const std::shared_ptr<IPort> link = GetPort();
  bool read = false;
  if (messageStream->HasQueuedBlock() || link->bytesWaiting() != 0) {
    read = messageStream->ReadFromPort(*link);
    // A transfer takes what came at once: the loop's wait would hold a block
    // or a reply byte until the next input.
    if (read && routerMode == CCommCmdRouter::kTransferMode) ProcessTransferData();
  }
  // Also on a quiet line: a silent receiver ends the transfer within its bound.
  if (routerMode == CCommCmdRouter::kTransferMode) CheckTransferDeadline();
  return !read;
}

bool CKVLReceiver::HoldsUndispatchedInput() {
  if (messageStream == nullptr) return false;
  if (routerMode != CCommCmdRouter::kFullMode && routerMode != CCommCmdRouter::kDaisyChainMode) return false;
  return messageStream->HoldsCompleteFrame();
}

bool CKVLReceiver::ExecuteCommand(const CReceiverCommand& command) { return router->Execute(command); }

const ConnectionParams* CKVLReceiver::OwnerParams() {
  CReceiverModel* owner = GetModel();
  return owner != nullptr ? owner->GetConnectionParams() : nullptr;
}

int CKVLReceiver::GetDeviceType() {
  const ConnectionParams* params = OwnerParams();
  return params != nullptr ? params->deviceType : device_types::kGnssReceiver;
}

std::vector<unsigned char> CKVLReceiver::BuildStopOutputText(bool shortForm) {
  std::vector<unsigned char> out;
  if (!shortForm) out.assign(kLeadingOnes, 1);
  const std::string_view burst = shortForm ? kStopBurstShort : kvl_command::kStopBurstPowerOff;
  out.insert(out.end(), burst.begin(), burst.end());
  for (std::string_view line : kEchoOffLines) {
    out.insert(out.end(), line.begin(), line.end());
    out.push_back('\n');
  }
  taggedInput = 0;
  taggedInputSaved = 0;
  return out;
}

int CKVLReceiver::BuildConnectionTest(char* buffer, int& expectedAnswerLength) {
  const std::string_view text = kvl_command::kConnectionTestText;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  expectedAnswerLength = kvl_command::kConnectionTestAnswerLength;
  return static_cast<int>(text.size());
}

int CKVLReceiver::CheckConnectionTestReply(const char* answer) {
  return kvl_command::CheckConnectionTestAnswer(answer != nullptr ? answer : "");
}

bool CKVLReceiver::OnConnectionStatus(int newStatus) {
  CComDevice::OnConnectionStatus(newStatus);
  const bool found = newStatus == ECS_DEV_FOUND;
  if (found) {
    SendMessageToReceiver("%AllOff%dm", -1, true, true);
    const ConnectionParams* params = OwnerParams();
    if (vrnutils::GetControllerModelCode() == kControllerWithDaisyLink && params != nullptr &&
        params->port.flag3 != 0)
      TestDaisyLink(0);
    deviceReady = true;
    SetConnectionStatus(ECS_DEV_FOUND);
  } else {
    SetConnectionStatus(newStatus);
    deviceReady = false;
  }
  portLogInterval = 0;
  rawLogInterval = 0;
  rawLogFlags = 0;
  return found;
}

GnssHelperDriverSink* CKVLReceiver::SessionSink() {
  return GnssHelper::GetDriverSink(device_types::ReceiverIndexOf(GetDeviceType()));
}

void CKVLReceiver::OnLinkReset() {
  linkResetCount.fetch_add(1);
  // A transfer cannot go on over a lost link: it ends now, as failed.
  if (transfer) {
    vrnutils::TraceA("CKVLReceiver::OnLinkReset(): the link is gone, the file transfer ends");
    FinishDataTransfer(CDataTransfer::kTransferFailed);
  }
  if (GnssHelperDriverSink* sink = SessionSink()) sink->OnLinkLost();
}

void CKVLReceiver::SetAltMode(bool on) {
  if (on) modeWord = kAltMode;
}

bool CKVLReceiver::IsAltMode() { return modeWord == kAltMode; }

bool CKVLReceiver::SendMessageToReceiver(const char* line, int timeoutMs, bool frame, bool readFirst) {
  if (line == nullptr || ConfigurationHalted()) return false;
  if (taggedInput != 0 && line[0] != '%')
    return SendCommandString(CVrnStringA(line), timeoutMs, frame, readFirst);
  if (!CComDevice::SendMessageToReceiver(line, timeoutMs, frame, readFirst)) {
    NoteRefusedConfigurationLine(line);
    return false;
  }
  PauseAfterLine(TenBitLinePauseMs(std::strlen(line), GetPort()->getBaudRate()));
  return true;
}

bool CKVLReceiver::SendCommandString(const CVrnStringA& line, int timeoutMs, bool frame, bool readFirst) {
  if (ConfigurationHalted()) return false;
  CVrnStringA copy = line;
  const std::string& text = line.str();
  if (taggedInput != 0 && text.find('%') != 0) copy = CVrnStringA("%%") + line;
  if (!CComDevice::SendMessageToReceiver(copy.c_str(), timeoutMs, frame, readFirst)) {
    NoteRefusedConfigurationLine(text);
    return false;
  }
  // Paced by the text passed in, without the added tag.
  PauseAfterLine(EightBitLinePauseMs(text.size(), GetPort()->getBaudRate()));
  return true;
}

void CKVLReceiver::PauseAfterLine(std::uint32_t ms) {
  if (ms > 0) platform::Sleep(ms);
}

const char* CKVLReceiver::FrameCommandLine(const char* line) {
  framedLine.resize(std::max(framedLine.size(), kvl_command::kLineBufferSize));
  char* out = reinterpret_cast<char*>(framedLine.data());
  if (kvl_command::FrameCommandLine(line != nullptr ? line : "", out, framedLine.size()) == 0) out[0] = '\0';
  return out;
}

// ---- Messages ----------------------------------------------------------------

void CKVLReceiver::OnMessage(CMessageBase* message) {
  if (message == nullptr) return;
  if (statusSink.load() == nullptr) {
    // No model: keep the port drained.
    platform::Sleep(kNoSinkDrainMs);
    if (messageStream != nullptr) {
      const std::shared_ptr<IPort> link = GetPort();
      messageStream->ReadFromPort(*link);
      messageStream->Clear();
    }
    return;
  }
  if (messageHandlers != nullptr) DispatchToHandler(*messageHandlers, *message);
}

void CKVLReceiver::HandOnOwnReply(bool error, std::string_view tag, std::string_view text) {
  if (statusSink.load() == nullptr) {
    vrnutils::TraceA("%s %.*s %.*s (no model to tell)", error ? "ER" : "RE", static_cast<int>(tag.size()),
                     tag.data(), static_cast<int>(text.size()), text.data());
    return;
  }
  // Framed as the receiver frames a reply: a "%tag%text" body, no check.
  std::string body = "%";
  body.append(tag).append("%").append(text);
  const std::vector<unsigned char> frame = BuildKVLFrame(error ? "ER" : "RE", CKVLMessage::CS_NONE, body);
  if (frame.empty()) return;  // a body a frame cannot hold
  std::unique_ptr<CKVLTextMessage> reply;
  if (error)
    reply = std::make_unique<CKVLMessage_ER>();
  else
    reply = std::make_unique<CKVLMessage_RE>();
  reply->decodeFrame(frame.data(), frame.size());
  if (reply->isValid()) OnMessage(reply.get());
}

bool CKVLReceiver::DispatchStreamMessages() {
  if (messageStream == nullptr) return true;
  bool needMore = false;
  while (CKVLMessage* message = messageStream->ParseNextMessage(needMore)) OnMessage(message);
  return !needMore;
}

// ---- Connection --------------------------------------------------------------

bool CKVLReceiver::OpenConnection(bool keepPort) {
  // First, so that a connection already up gets a fresh recorder too.
  const PortTrafficRecording recording = GetPortTrafficRecording();
  if (recording.enabled) {
    PortTrafficLogOptions options;
    options.path = recording.path;
    // Every distinct line sent, as it went out; nothing received.
    options.numbered = 0;
    options.append = 0;
    options.escape = 0;
    options.unique = 1;
    options.skipSent = 0;
    options.skipReceived = 1;
    // The old recorder is flushed and closed before the new one opens the file.
    ReleasePortReader();
    AttachPortReader(std::make_unique<CommTrafficLog>(options));
  }
  const int current = status.load();
  if (current == ECS_CONNECTION_FAILURE)
    SetConnectionStatus(ECS_DISCONNECTED);
  else if (current != ECS_DISCONNECTED)
    return true;
  if (!IsModelAttached()) return false;
  SetConnectionStatus(ECS_CONNECTING);
  if (TakeKeptPort(keepPort)) return true;
  return StartConnectWorker();
}

bool CKVLReceiver::Disconnect(bool keepPort) {
  if (linkUp.load() != 0) {
    // Best effort: a refused line only skips the lines after it.
    if (SendMessageToReceiver("%DISCONNECT1%dm", -1, true, true) &&
        SendMessageToReceiver("#MOFF#\n\n", -1, true, true))
      SendMessageToReceiver("%DISCONNECT2%dm", -1, true, true);
    const ConnectionParams* params = OwnerParams();
    if (vrnutils::GetControllerModelCode() == kControllerWithDaisyLink && params != nullptr &&
        params->port.flag3 != 0)
      DisableDaisyChain(0, true);  // the second chain, its echo to nowhere
    if (nmeaRestorePending != 0) {
      nmeaRestorePending = 0;
      const NmeaOutputSettings restore = nmeaRestore;
      SetNmeaOutput(restore);
    }
  }
  if (!keepPort) {
    SetConnectionStatus(ECS_DISCONNECTING);
    GetPort()->close();
  }
  SetConnectionStatus(ECS_DISCONNECTED);
  measurementInterval = kIntervalNotSet;
  modeWord = -1;
  taggedInput = 0;
  taggedInputSaved = 0;
  if (GetPortTrafficRecording().enabled) ReleasePortReader();
  return true;
}

// ---- Operations that are also the device's -----------------------------------

bool CKVLReceiver::SetBaudRate(int rateIndex) {
  const CVrnStringA line(platform::Format("%%SETRATE%%set,cur/term/rate,%d",
                                          comm_convert::BaudIndexToRate(static_cast<unsigned>(rateIndex))));
  const bool sent = SendCommandString(line, -1, true, true);
  platform::Sleep(kBaudChangePauseMs);
  return sent;
}

void CKVLReceiver::RunWithBusyFlag(IPortJob& job) {
  SuspendMessageOutput();
  PrepareDataPort();
  CComDevice::RunWithBusyFlag(job);
  ResumeMessageOutput();
}

// ---- Router and message output -----------------------------------------------

void CKVLReceiver::SetRouterMode(std::int32_t mode) {
  routerMode = mode;
  router->LoadModeTable(mode);
}

std::int32_t CKVLReceiver::GetRouterMode() { return routerMode; }

void CKVLReceiver::SuspendMessageOutput() {
  if (GnssHelperDriverSink* sink = SessionSink()) sink->MarkPending();
  if (GnssHelperDriverSink* sink = SessionSink()) sink->ClearSecondPending();
  savedOutputs = {portLogInterval, rawLogInterval, rawLogFlags,
                  static_cast<std::uint8_t>(IsConnected() ? 1 : 0)};
  if (savedOutputs.connected != 0) {
    StopRawLogging();
    DisablePeriodicMessages();
    SendMessageToReceiver("%%dm", -1, true, true);
  }
}

void CKVLReceiver::ResumeMessageOutput() {
  if (GnssHelperDriverSink* sink = SessionSink()) sink->OnOutputResumed();
  if (savedOutputs.connected == 0) return;
  EnablePeriodicMessages(savedOutputs.portLogInterval);
  if (savedOutputs.rawLogInterval != 0)
    StartRawLogging(savedOutputs.rawLogInterval, savedOutputs.rawLogFlags);
  EnableBluetoothStatusMessages();
}

void CKVLReceiver::PrepareDataPort() {
  if (!SendMessageToReceiver("%prepareDataPortDM%dm", -1, true, true)) {
    GuardError("dm_message_sent", __LINE__);
    return;
  }
  const ConnectionParams* params = OwnerParams();
  const bool bluetooth = params != nullptr && params->port.flag1 != 0;
  const AsyncTimer deadline(bluetooth ? kPrepareWaitBluetoothMs : kPrepareWaitMs);
  const std::shared_ptr<IPort> link = GetPort();
  auto block = std::make_shared<std::vector<unsigned char>>();
  bool found = false;
  while (!deadline.isExpired()) {
    unsigned char chunk[kPrepareReadSize];
    const int n = link->receiveImmediately(chunk, kPrepareReadSize);
    if (n > 0) block->insert(block->end(), chunk, chunk + n);
    found = std::string_view(reinterpret_cast<const char*>(block->data()), block->size()).find(kPrepareTag) !=
            std::string_view::npos;
    if (found) break;
    platform::Sleep(kPreparePollMs);
  }
  if (messageStream != nullptr) messageStream->PushBlock(block);
  link->purge();
  if (!found) GuardError("key_found", __LINE__);
}

bool CKVLReceiver::ProbeMachineControlAnswer() {
  const std::shared_ptr<IPort> link = GetPort();
  const AsyncTimer deadline(static_cast<unsigned>(std::max(GetConnectionTestTimeout(), 0)));
  if (link->send(reinterpret_cast<const unsigned char*>(kDaisyProbe.data()), kDaisyProbe.size(), deadline) !=
      IPort::Ok)
    return false;
  std::string answer;
  while (!deadline.isExpired()) {
    unsigned char chunk[64];
    const int n = link->receiveImmediately(chunk, sizeof chunk);
    if (n > 0) answer.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(n));
    if (answer.find(kDaisyAnswer) != std::string::npos) return true;
    // Only the tail can still start the answer.
    if (answer.size() > 4 * kDaisyAnswer.size()) answer.erase(0, answer.size() - kDaisyAnswer.size());
    platform::Sleep(kProbePollMs);
  }
  return false;
}

void CKVLReceiver::TestDaisyLink(std::int32_t portIndex) {
  if (!SendMessageToReceiver(kvl_command::kStopBurst.data(), -1, true, true)) return;
  platform::Sleep(kDaisyPauseMs);
  daisyLink[1] = DaisyPortSettings();
  daisyLink[1].portIndex = portIndex;
  bool answered = false;
  unsigned answeredAt = 0;
  for (unsigned rate : kDaisyRates) {
    daisyLink[1].baudIndex = rate;
    EnableDaisyChain(daisyLink[1], true);
    GetPort()->purge();
    if (ProbeMachineControlAnswer()) {
      answered = true;
      answeredAt = rate;
      break;
    }
  }
  if (!(answered && answeredAt == 4)) {
    if (!SendMessageToReceiver("set,cur/term/rate,115200", -1, true, true)) return;
    platform::Sleep(kDaisyPauseMs);
    daisyLink[1].baudIndex = 4;
    EnableDaisyChain(daisyLink[1], true);
  }
  SetRouterMode(CCommCmdRouter::kFullMode);
}

// ---- Script helpers ----------------------------------------------------------

bool CKVLReceiver::SendAndWaitReply(const char* line, const char* tag, int timeoutMs) {
  SendMessageToReceiver(line, -1, true, true);
  const std::int64_t startNs = platform::Clock().nowNs();
  const std::string_view awaited = tag != nullptr ? tag : "";
  while (true) {
    if (messageStream != nullptr && !messageStream->IsEmpty()) {
      bool needMore = false;
      CKVLMessage* message = messageStream->ParseNextMessage(needMore);
      if (message == nullptr) {
        platform::Sleep(kReplyPollMs);
      } else {
        const auto* reply = MessageAs<CKVLTextMessage>(message);
        const bool tagged = reply != nullptr && reply->getTag().str() == awaited;
        if (tagged && message->id() == CKVLMessage_RE::kId) {
          OnMessage(message);
          return true;
        }
        if (tagged && message->id() == CKVLMessage_ER::kId) return false;
        OnMessage(message);
      }
    }
    if (messageStream != nullptr) {
      const std::shared_ptr<IPort> link = GetPort();
      messageStream->ReadFromPort(*link);
    }
    const std::int64_t elapsedMs = (platform::Clock().nowNs() - startNs) / 1000000;
    if (elapsedMs < 0 || elapsedMs >= timeoutMs) return false;
  }
}

bool CKVLReceiver::SendAndWaitReplyRetry(const char* line, const char* tag, int timeoutMs, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    if (SendAndWaitReply(line, tag, timeoutMs)) return true;
    platform::Sleep(kRetryPauseMs);
  }
  return false;
}

void CKVLReceiver::StoreMeasurementInterval(std::uint16_t intervalMs) {
  // An interval of 0 would divide every period rounding by zero.
  if (intervalMs == 0) return;
  measurementInterval = intervalMs;
}

void CKVLReceiver::SetMeasurementRate(std::int32_t intervalMs) {
  const std::int32_t shortest = GetLogIntervalSeconds(caps);
  // The interval is kept in 16 bits; 0 is never a rate.
  const std::int32_t rate = std::clamp(std::max(intervalMs, shortest), 1, 65534);
  if (rate == measurementInterval) return;
  if (!SendCommandString(platform::Format("%%RawRate%%set,raw/msint,%d", rate), -1, true, true)) return;
  if (SendCommandString(platform::Format("%%PosRate%%set,pos/msint,%d", rate), -1, true, true))
    measurementInterval = static_cast<std::uint16_t>(rate);
}

std::int32_t CKVLReceiver::RoundToMeasurementInterval(std::int32_t periodMs) const {
  const std::int32_t i = measurementInterval;
  if (i == 0) return periodMs;
  const std::int32_t r = periodMs % i;
  if (r == 0) return periodMs;
  if (static_cast<double>(r) / i < 0.5) return periodMs - r;
  return periodMs + i - r;
}

std::int32_t CKVLReceiver::GcdOfIntervals(std::int32_t a, std::int32_t b) const {
  while (true) {
    if (b == 0) return measurementInterval;
    const std::int32_t r = a % b;
    if (r == 0) return b;
    if (r < measurementInterval) return measurementInterval;
    a = b;
    b = r;
  }
}

std::int32_t CKVLReceiver::GetCommonOutputInterval() const {
  const std::int32_t p = portLogInterval;
  const std::int32_t q = rawLogInterval;
  if (p == 0 && q == 0) return measurementInterval;
  if (p == 0) return q;
  if (q == 0 || p == q) return p;
  return GcdOfIntervals(std::max(p, q), std::min(p, q));
}

bool CKVLReceiver::QueryRawMeasurementRate() {
  return SendMessageToReceiver("%GET_RAWMEAS_UPDATE_RATE%print,raw/curmsint", -1, true, true);
}

bool CKVLReceiver::QueryLogRecordPeriod() {
  return SendMessageToReceiver("%LOGPERIOD%print,out/cur/log/kvl/RT", -1, true, true);
}

void CKVLReceiver::SetCapabilities(const ReceiverCaps& given) {
  caps = given;
  vrnutils::TraceA("Caps:Ready");
  SetConnectionStatus(ECS_GOT_CAPS);
  const FirmwareVersion& v = caps.firmware;
  const bool upToFirst = !IsVersionLess({4, 7, 1}, v);
  const bool inSecond = !IsVersionLess(v, {5, 0, 0}) && !IsVersionLess({5, 1, 0}, v);
  logHeaderUpperCase = (upToFirst || inSecond) ? 1 : 0;
}

void CKVLReceiver::DetectAttachedDevice() {
  const std::int32_t model = ReceiverModelCode();
  if (model == 1017 || model == 1019) {
    modeWord = -1;
    return;
  }
  const ConnectionParams* params = OwnerParams();
  const std::shared_ptr<IPort> link = GetPort();
  vrn::comm::vrn_ports::CDaisyModeDeviceDetector detector(*link, GetDeviceType(),
                                                          params != nullptr && params->port.flag1 != 0);
  modeWord = detector.DetectEdm();
  SetConnectionStatus(ECS_DAISY_DEVICE_READY);
}

std::int32_t& ClampToRange(std::int32_t& value, std::int32_t& lower, std::int32_t& upper) {
  if (value < lower) return lower;
  if (value > upper) return upper;
  return value;
}

bool IsOneOf8(const std::int32_t& value, const std::int32_t (&values)[8]) {
  return std::find(std::begin(values), std::end(values), value) != std::end(values);
}

bool IsOneOf12(const std::int32_t& value, const std::int32_t (&values)[12]) {
  return std::find(std::begin(values), std::end(values), value) != std::end(values);
}
