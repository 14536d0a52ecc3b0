/*
 * Keeps a cached copy of what each receiver says about itself, one GnssHelperData per index, and
 * serves the getters from that cache. Timers and callers send queries to the receiver model;
 * listeners hung on the model's lists collect the answers, and window messages bring control back
 * to the On... handlers, which move the result into the cache. A listener pointer that is not null
 * means the listener is already on its list. The public methods call one another with lock_ held,
 * so lock_ has to stay recursive.
 */
#include "device/app_messages.h"
#include "device/receiver_model.h"
#include "listeners/about_info_listener.h"
#include "listeners/connection_listeners.h"
#include "listeners/port_listeners.h"
#include "listeners/receiver_role_listener.h"
#include "runtime/strings.h"
#include "session/gnss_helper.h"

// Receiver information replies: the receiver-information timer, the
// periodic queries of port, role and modems, their answers, and what the
// application reads of them.

namespace vrn::comm {

namespace {

std::wstring Wide(const std::string& text) { return aux_std::A2W(text); }

}  // namespace

// The handlers find the receiver index in different places: upper half of lParam for ports, upper
// half of wParam for the role, whole wParam for modems, whole lParam for the raw rate. A changed
// message layout has to be changed in its handler too.
void GnssHelper::MapInfoMessages() {
  Map(AppMessage(5020), &GnssHelper::OnReceiverPorts);
  Map(AppMessage(5021), &GnssHelper::OnReceiverRole);
  Map(AppMessage(5077), &GnssHelper::OnModemSettings);
  Map(AppMessage(5023), &GnssHelper::OnRawUpdateRate);
  MapTimer(session_timers::kAboutInfo, &GnssHelper::HandleAboutInfoTimer);
  MapTimer(session_timers::kInformation, &GnssHelper::HandleInformationTimer);
}

// ---- About information ----

void GnssHelper::RegisterAboutInfoListener(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  // A repeated call ends here, before the reset below, so strings already collected survive it.
  if (data->aboutInfoListener_ != nullptr) return;
  data->ResetAboutInfo();
  IReceiverModel* model = Model(index);
  if (model == nullptr) return;
  CAboutInfoListener* listener = CreateAboutInfoListener(windowSink_, index, true);
  if (listener == nullptr) return;
  // The listener belongs to this method until the list accepts it, so a refused one is deleted
  // here. The member is set last and therefore never points at a deleted listener.
  if (!AddToList(*model, CAboutInfoListener::kList, listener)) {
    delete listener;
    return;
  }
  data->aboutInfoListener_ = listener;
}

void GnssHelper::UnregisterAboutInfoListener(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  RemoveFromList(Model(index), CAboutInfoListener::kList, data->aboutInfoListener_);
  data->ResetAboutInfo();
}

// The listener is registered before the timer starts, because a tick without a listener sends no
// query.
void GnssHelper::StartAboutInfoTimer(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  RegisterAboutInfoListener(index);
  StartTimer(index, session_timers::kAboutInfo);
}

void GnssHelper::StopAboutInfoTimer(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  // The timer goes first, then the listener its ticks depend on.
  StopTimer(index, session_timers::kAboutInfo);
  GetData(index)->aboutInfo_.receiverId.clear();
  UnregisterAboutInfoListener(index);
}

void GnssHelper::HandleAboutInfoTimer(std::uint32_t index) {
  GnssHelperData* data = GetData(index);
  IReceiverModel* model = Model(index);
  if (data->periodicRefresh_ && IsReceiverConnected(model) && data->aboutInfoListener_ != nullptr)
    model->QueryAboutInfo(2);
}

void GnssHelper::QueryAboutInfoParts(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  IReceiverModel* model = Model(index);
  if (model == nullptr) return;
  model->QueryAboutInfo(1);
  model->QueryAboutInfo(4);
}

// Copies five strings from the listener into the cache; receiverId and modelCode are left alone.
// Until this runs, the getters below go on giving the older cached strings.
void GnssHelper::CopyAboutStrings(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  if (data->aboutInfoListener_ == nullptr) return;
  const ReceiverAboutInfo info = static_cast<CAboutInfoListener*>(data->aboutInfoListener_)->getInfo();
  data->aboutInfo_.serialNumber = info.serialNumber;
  data->aboutInfo_.firmwareVersion = info.firmwareVersion;
  data->aboutInfo_.hardwareVersion = info.hardwareVersion;
  data->aboutInfo_.boardVersion = info.boardVersion;
  data->aboutInfo_.bluetooth.address = info.bluetooth.address;
}

// ---- Ports, role and modems ----

void GnssHelper::RegisterConnectionStateListener(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  if (data->connectionStateListener_ != nullptr) return;
  IReceiverModel* model = Model(index);
  if (model == nullptr) return;
  CConnectionStateListener* listener = CreateConnectionStateListener(windowSink_, index);
  if (listener == nullptr) return;
  if (!AddToList(*model, CConnectionStateListener::kList, listener)) {
    delete listener;
    return;
  }
  data->connectionStateListener_ = listener;
}

// Polls by arming itself again on each tick until identityHandedOver_ is set, which ends the
// cycle.
void GnssHelper::HandleInformationTimer(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  if (data->identityHandedOver_) {
    StopTimer(index, session_timers::kInformation);
    return;
  }
  // Armed before the model is looked up, so a tick that finds no model still leads to another try.
  StartTimer(index, session_timers::kInformation);
  IReceiverModel* model = Model(index);
  if (model == nullptr) return;
  model->QueryCurrentPort();
  model->QueryReceiverRole();
  model->QueryModemIds();
}

void GnssHelper::StopInformationQueries(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  StopTimer(index, session_timers::kInformation);
  IReceiverModel* model = Model(index);
  // The port and role listeners are not removed here: their own reply handlers take them off once
  // an answer has come.
  RemoveFromList(model, CConnectionStateListener::kList, data->connectionStateListener_);
  RemoveFromList(model, CModemSettingsListener::kList, data->modemSettingsListener_);
}

void GnssHelper::OnReceiverPorts(std::uint32_t wParam, std::uint32_t lParam) {
  // The index is the upper half: an lParam of 0x00010000 is receiver 1.
  const std::uint32_t index = lParam >> 16;
  GnssHelperData* data = GetData(index);
  // The listener serves one answer and is then dropped; the port itself travels in wParam, so
  // nothing has to be read from the listener first.
  RemoveFromList(Model(index), CReceiverPortsListener::kList, data->portsListener_);
  data->portsReplyValid_ = true;
  data->portsReply_ = static_cast<int>(wParam);
}

void GnssHelper::OnReceiverRole(std::uint32_t wParam, std::uint32_t) {
  const std::uint32_t index = wParam >> 16;
  GnssHelperData* data = GetData(index);
  // A message that arrives after the listener was removed has no state to read and is dropped.
  if (data->roleListener_ == nullptr) return;
  const ReceiverRole role = static_cast<CReceiverRoleListener*>(data->roleListener_)->getState().role;
  data->roleReplyValid_ = true;
  // Roles other than rover and base are stored as 0, still marked as a valid reply.
  data->roleReply_ = role == ReceiverRole::kRover || role == ReceiverRole::kBase ? static_cast<int>(role) : 0;
  RemoveFromList(Model(index), CReceiverRoleListener::kList, data->roleListener_);
}

void GnssHelper::OnModemSettings(std::uint32_t wParam, std::uint32_t) {
  const std::uint32_t index = wParam;
  GnssHelperData* data = GetData(index);
  if (data->modemSettingsListener_ == nullptr) {
    SessionGuardNull(L"data.modemSettingsListener_", 3121);
    return;
  }
  // The settings live in the listener, so they are read before it is taken off its list.
  data->modemSettings_ = static_cast<CModemSettingsListener*>(data->modemSettingsListener_)->getModems();
  RemoveFromList(Model(index), CModemSettingsListener::kList, data->modemSettingsListener_);
}

void GnssHelper::OnRawUpdateRate(std::uint32_t wParam, std::uint32_t lParam) {
  const std::uint32_t index = lParam;
  GnssHelperData* data = GetData(index);
  IReceiverModel* model = Model(index);
  // Nothing asks for the rate yet, so nothing is passed on.
  if (IsReceiverConnected(model) && data->rawUpdateRateRequested_ != 0)
    model->StoreMeasurementInterval(static_cast<int>(wParam));
}

// ---- IGnssReceiverInfo ----

std::wstring GnssHelper::GetFirmwareVersion(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  return Wide(GetData(index)->aboutInfo_.firmwareVersion);
}

std::wstring GnssHelper::GetReceiverId(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  return Wide(GetData(index)->aboutInfo_.receiverId);
}

std::wstring GnssHelper::GetSerialNumber(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  return Wide(GetData(index)->aboutInfo_.serialNumber);
}

IGnssReceiverInfo::AboutInfoResult GnssHelper::GetAboutInfo(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  AboutInfoResult result;
  // Cached strings are withheld from a caller while the receiver is neither connecting nor
  // connected; the result then keeps its default members.
  if (IsReceiverConnectingOrConnected(Model(index))) {
    result.valid = true;
    result.info = data->aboutInfo_;
  }
  return result;
}

std::uint32_t GnssHelper::GetModelCode(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  return GetData(index)->aboutInfo_.modelCode;
}

int GnssHelper::GetCurrentPort(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  const GnssHelperData* data = GetData(index);
  // Until the first port reply the answer is -1, so a caller can tell no reply from port 0.
  return data->portsReplyValid_ ? data->portsReply_ : -1;
}

bool GnssHelper::TakeReceiverRole(int& out, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  // Reading consumes the reply: out is written in either case, but true comes back once per
  // answer. A second call before the next OnReceiverRole returns false with the same role in out.
  out = data->roleReply_;
  return std::exchange(data->roleReplyValid_, false);
}

}  // namespace vrn::comm
