#include "device/app_messages.h"
#include "device/device_base.h"
#include "device/device_proxy.h"
#include "device/receiver_model.h"
#include "listeners/command_reply_listener.h"
#include "listeners/port_listeners.h"
#include "listeners/raw_data_log.h"
#include "listeners/receiver_role_listener.h"
#include "platform/app_settings.h"
#include "platform/trace.h"
#include "session/gnss_helper.h"

// Connection handling: what the session does as each receiver's connection
// status changes, and the listeners it registers on the way.

namespace vrn::comm {

namespace {

constexpr int kMachineControlType = 11;

// A created listener on its list, held in member; nothing when member
// already holds one or none could be made.
void Register(IReceiverModel& model, ListId list, CRTListener*& member, CRTListener* made) {
  if (made == nullptr) return;
  if (!GnssHelper::AddToList(model, list, made)) {
    delete made;
    return;
  }
  member = made;
}

void MoveDeviceTo(IReceiverModel& model, int status) {
  if (DeviceProxy* proxy = model.GetDeviceProxy()) proxy->SetConnectionStatus(status);
}

}  // namespace

void GnssHelper::MapConnectionMessages() { Map(AppMessage(5002), &GnssHelper::HandleConnection); }

void GnssHelper::Initialize(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  ISessionModels* models = GetSessionModels();
  IReceiverModel* model = models != nullptr ? models->GetCurrentReceiver(index) : nullptr;
  const DeviceDetectorRecord* detector = model != nullptr ? model->GetDeviceDetector() : nullptr;
  if (detector == nullptr) {
    SessionGuardNull(L"dev_det", 245);
    return;
  }
  if (detector->slowTimers != 0) session_timers::UseSlowIntervals();
  GnssHelperData* data = GetData(index);
  StartConnectionCheckTimer(index);
  if (model->GetDeviceType() != kMachineControlType) {
    StartNotesTimer(index);
    StartAboutInfoTimer(index);
  }
  RegisterConnectionStateListener(index);
  RegisterBluetoothListeners(index);
  data->btKnownDevices_.clear();
}

void GnssHelper::HandleConnection(std::uint32_t wParam, std::uint32_t lParam) {
  const std::uint32_t index = lParam >> 16;
  const std::uint32_t deviceType = lParam & 0xFFFF;
  const int status = static_cast<int>(wParam);
  IReceiverModel* model = Model(index);
  if (model == nullptr) return;
  vrnutils::TraceA("GnssHelper::HandleConnection %d %d", status, static_cast<int>(deviceType));
  // A status of an earlier device of this model.
  if ((static_cast<std::uint32_t>(model->GetDeviceType()) & 0xFFFF) != deviceType) return;
  GnssHelperData* data = GetData(index);
  const bool machineControl = deviceType == kMachineControlType;
  switch (status) {
    case ECS_DEV_FOUND:
      data->daisyReady_ = false;
      if (data->portsListener_ == nullptr)
        Register(*model, CReceiverPortsListener::kList, data->portsListener_,
                 CreateReceiverPortsListener(windowSink_, index));
      if (data->roleListener_ == nullptr)
        Register(*model, CReceiverRoleListener::kList, data->roleListener_,
                 CreateReceiverRoleListener(windowSink_, index));
      data->infoQueriesPending_ = true;
      data->identityHandedOver_ = false;
      if (!machineControl) {
        StartInformationQueries(index);
        MoveDeviceTo(*model, ECS_WAITING);
      } else {
        MoveDeviceTo(*model, ECS_DEVICE_READY);
      }
      data->driverSink_.ClearDeviceBusy();
      break;
    case ECS_GOT_CAPS:
      StartCoreStateQuery(index);
      break;
    case ECS_DAISY_DEVICE_READY:
      data->identityHandedOver_ = false;
      data->daisyReady_ = true;
      data->infoQueriesPending_ = true;
      StartInformationQueries(index);
      break;
    case ECS_DEVICE_READY:
      if (machineControl) break;
      StartLoggingTimer(index);
      if (qfutils::GetDeviceSettings().keepPositioningMode == 0) model->SetDynamicMode();
      break;
    case ECS_DISCONNECTED:
      StopTimer(index, session_timers::kInformation);
      if (data->controllerLoggingActive_) {
        data->requestSink_.StopLogging();
        NotifyNoteChange(index);
      }
      data->ResetAboutInfo();
      break;
    default:
      data->identityHandedOver_ = false;
      break;
  }
}

void GnssHelper::StartInformationQueries(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  IReceiverModel* model = Model(index);
  if (model == nullptr) return;
  if (data->daisyMode_ && !data->daisyReady_) {
    // Only what finds the device behind the daisy link; the full queries
    // wait for it to be ready.
    model->QueryAboutInfo(7);
    model->DetectAttachedDevice();
  } else if (data->infoQueriesPending_) {
    model->QueryAboutInfo(7);
    if (data->modemSettingsListener_ == nullptr)
      Register(*model, CModemSettingsListener::kList, data->modemSettingsListener_,
               CreateModemSettingsListener(windowSink_, index));
    HandleInformationTimer(index);
    data->infoQueriesPending_ = false;
  }
  model->QueryBluetoothClientAddress();
}

void GnssHelper::StartCoreStateQuery(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  IReceiverModel* model = Model(index);
  if (model == nullptr) return;
  if (data->coreStateListener_ == nullptr)
    Register(*model, ListId::kReplyListener, data->coreStateListener_,
             CreateCommandReplyListener(windowSink_, L"LNXSTA", 6, index, 1));
  QueryReceiverCoreState(index);
}

void GnssHelper::StartLoggingTimer(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  IReceiverModel* model = Model(index);
  if (model == nullptr) return;
  // The file listener, the two logging replies and the GT listener.
  RegisterLoggingListeners(index);
  if (data->rawDataLogger_ == nullptr) {
    CRTListener* logger = nullptr;
    Register(*model, CrlRawData::kList, logger, CreateCrlRawData(windowSink_));
    data->rawDataLogger_ = static_cast<CrlRawData*>(logger);
  }
  data->requestSink_.RefreshStorageState();
  StartTimer(index, session_timers::kLogging);
}

}  // namespace vrn::comm
