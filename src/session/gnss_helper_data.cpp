#include <utility>

#include "device/receiver_model.h"
#include "listeners/raw_data_log.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "runtime/strings.h"
#include "session/gnss_helper.h"

// The per-receiver session record, its sinks and the event texts that the
// request sink writes into the receiver's log.

namespace vrn::comm {

namespace {

constexpr std::uint32_t kDisconnectRoundMs = 1000;
// A receiver still connected after this many rounds is left as it is.
constexpr int kDisconnectRounds = 30;

// The narrow form of a receiver text, made safe for a field of its line.
CVrnStringA ReceiverText(const std::wstring& text) {
  return CVrnStringA(aux_std::W2A(SanitizeReceiverText(text), aux_std::kCodePageLatin1));
}

bool AllLatin1(const std::wstring& text) {
  for (const wchar_t c : text)
    if (static_cast<std::uint32_t>(c) > 0xFF) return false;
  return true;
}

const char* TypeSuffix(int type) {
  switch (type) {
    case 0:
    case 1:
    case 5:
      return "|s";
    case 2:
      return "|i";
    case 3:
      return "|f";
    case 4:
      return "|d";
    default:
      return "";
  }
}

}  // namespace

std::wstring SanitizeReceiverText(const std::wstring& text) {
  std::wstring out = text;
  bool changed = false;
  for (wchar_t& c : out) {
    const auto code = static_cast<std::uint32_t>(c);
    if (code < 0x20 || code > 0xFF || c == L'"') {
      c = L'_';
      changed = true;
    }
  }
  if (changed)
    vrnutils::TraceA(
        "GnssHelper: a receiver text had characters a receiver line cannot carry; sent with '_'");
  return out;
}

IGnssFeature::~IGnssFeature() = default;
IGnssFeatureList::~IGnssFeatureList() = default;

// ---- The record ----

GnssHelper::GnssHelperData::GnssHelperData(std::uint32_t index, GnssHelper* owner)
    : index_(index), stateSink_(owner, index), requestSink_(owner, index), driverSink_(owner, index) {
  logTiming_.filePrefix = "";
}

GnssHelper::GnssHelperData::~GnssHelperData() = default;

// ---- State sink ----

GnssHelperStateSink::~GnssHelperStateSink() = default;

void GnssHelperStateSink::AddObserver(EventSinkPtr sink) {
  std::scoped_lock guard(owner_->lock_);
  if (sink) owner_->stateObservers_.insert(std::move(sink));
}

void GnssHelperStateSink::RemoveObserver(EventSinkPtr sink) {
  std::scoped_lock guard(owner_->lock_);
  owner_->stateObservers_.erase(sink);
}

// ---- Driver sink ----

void GnssHelper::DriverSink::AddObserver(EventSinkPtr sink) {
  if (!sink) return;
  Queue([sink](GnssHelper& h) { h.driverObservers_.insert(sink); }, true);
}

void GnssHelper::DriverSink::RemoveObserver(EventSinkPtr sink) {
  Queue([sink](GnssHelper& h) { h.driverObservers_.erase(sink); }, true);
}

void GnssHelper::DriverSink::DisconnectAndWait() {
  GnssHelper* owner = owner_ != nullptr ? owner_ : GnssHelper::Current();
  if (owner != nullptr && owner->OnWindowThread()) {
    vrnutils::TraceA("GnssHelperDriverSink::DisconnectAndWait on the window thread: refused");
    return;
  }
  const std::uint32_t index = index_;
  auto connecting = [this, index] {
    auto busy = std::make_shared<bool>(false);
    if (!Queue([index, busy](GnssHelper& h) { *busy = IsReceiverConnectingOrConnected(h.Model(index)); },
               true))
      return false;
    return *busy;
  };
  Disconnect(0);
  for (int round = 0; connecting(); ++round) {
    if (round == kDisconnectRounds) {
      vrnutils::TraceA("GnssHelperDriverSink::DisconnectAndWait: receiver %u still connected after %d s",
                       index, kDisconnectRounds);
      return;
    }
    platform::Sleep(kDisconnectRoundMs);
    Disconnect(0);
  }
}

// ---- Request sink ----

GnssHelperRequestSink::~GnssHelperRequestSink() = default;

void GnssHelperRequestSink::RefreshStorageState() {
  std::scoped_lock guard(owner_->lock_);
  IReceiverModel* model = owner_->Model(index_);
  if (!IsReceiverConnected(model)) return;
  model->QueryFileSystemInfo();
  model->QueryCurrentLogFile();
  model->QueryStorageStatus(0);
}

namespace {

void SendAntenna(GnssHelper& owner, std::uint32_t index, const AntennaSetup& setup, bool change) {
  std::scoped_lock guard(owner.SessionLock());
  IReceiverModel* model = owner.Model(index);
  if (!IsReceiverConnected(model)) return;
  EventRequest request;
  request.hasAntenna = 1;
  *request.antenna = setup.antenna;
  request.antenna->name = CVrnStringW(SanitizeReceiverText(setup.antenna.name.c_str()));
  request.antennaHeightKind = setup.heightKind;
  request.antennaHeight = setup.height;
  if (change) request.antennaCMark = {1, 1};
  model->WriteLogEvent(request);
}

void SendText(GnssHelper& owner, std::uint32_t index, EventRequest::OptionalText EventRequest::*field,
              const std::wstring& text) {
  std::scoped_lock guard(owner.SessionLock());
  IReceiverModel* model = owner.Model(index);
  if (!IsReceiverConnected(model)) return;
  EventRequest request;
  (request.*field).present = 1;
  (request.*field).text = CVrnStringW(SanitizeReceiverText(text));
  model->WriteLogEvent(request);
}

}  // namespace

void GnssHelperRequestSink::SendAntennaEvent(const AntennaSetup& setup) {
  SendAntenna(*owner_, index_, setup, false);
}

void GnssHelperRequestSink::SendAntennaChangeEvent(const AntennaSetup& setup) {
  SendAntenna(*owner_, index_, setup, true);
}

void GnssHelperRequestSink::StartTimePoints(std::uint32_t intervalMs) {
  std::scoped_lock guard(owner_->lock_);
  IReceiverModel* model = owner_->Model(index_);
  if (!IsReceiverConnected(model)) return;
  EventRequest request;
  request.dynamics = {1, 0};
  request.timePerPoint.present = 1;
  request.timePerPoint.mode = 1;
  request.timePerPoint.hasTime = 1;
  request.timePerPoint.time = intervalMs * 0.001;
  model->WriteLogEvent(request);
}

void GnssHelperRequestSink::StopTimePoints() {
  std::scoped_lock guard(owner_->lock_);
  IReceiverModel* model = owner_->Model(index_);
  if (!IsReceiverConnected(model)) return;
  // The stop request is made and, as the receiver's log has always had it,
  // not sent: the time points end with the log.
  EventRequest request;
  request.timePerPoint.present = 1;
  request.timePerPoint.mode = 0;
}

void GnssHelperRequestSink::SendLoginEvent(const std::wstring& text) {
  SendText(*owner_, index_, &EventRequest::login, text);
}

void GnssHelperRequestSink::SendDescriptionEvent(const std::wstring& text) {
  if (text.empty()) return;
  SendText(*owner_, index_, &EventRequest::description, text);
}

bool GnssHelperRequestSink::CheckFeature(IGnssFeatureList& features, const std::wstring& name) {
  std::scoped_lock guard(owner_->lock_);
  return owner_->EncodeFeatures(true, features, index_) && AllLatin1(name);
}

void GnssHelperRequestSink::SendFeatureEvents(IGnssFeatureList& features) {
  std::scoped_lock guard(owner_->lock_);
  if (!IsReceiverConnected(owner_->Model(index_))) return;
  owner_->EncodeFeatures(false, features, index_);
}

bool GnssHelper::EncodeFeatures(bool checkMode, IGnssFeatureList& features, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  const int count = features.GetCount();
  if (count <= 0) return true;
  IReceiverModel* model = checkMode ? nullptr : Model(index);
  auto send = [model](const std::wstring& text) {
    if (model != nullptr) model->SendEventText(ReceiverText(text));
  };
  for (int i = 0; i < count; ++i) {
    IGnssFeature* feature = features.GetItem(i);
    if (feature == nullptr) continue;
    const std::wstring name = feature->GetName();
    if (!name.empty()) {
      if (checkMode && !AllLatin1(name)) return false;
      if (!checkMode) send(L"_FEA=" + name);
    }
    const int attributes = feature->GetAttributeCount();
    for (int a = 0; a < attributes; ++a) {
      const std::wstring attribute = feature->GetAttributeName(a);
      if (attribute.empty()) continue;
      const std::wstring value = feature->GetAttributeValue(a);
      if (checkMode) {
        if (!AllLatin1(attribute) || !AllLatin1(value)) return false;
        continue;
      }
      send(L"_FEA=" + name + L":" + attribute + aux_std::A2W(TypeSuffix(feature->GetAttributeType(a))) +
           L"=" + value);
    }
  }
  return true;
}

// ---- Modem settings ----

bool GnssHelper::GetModemSettings(std::int32_t key, vrn::comm::vrn_ports::ModemIdentifier& out,
                                  std::uint32_t index) {
  std::scoped_lock guard(lock_);
  const GnssHelperData* data = GetData(index);
  const std::int32_t port = key == 100000 ? 2 : key;
  const auto it = data->modemSettings_.find(port);
  if (it == data->modemSettings_.end()) return false;
  out = it->second;
  return true;
}

}  // namespace vrn::comm
