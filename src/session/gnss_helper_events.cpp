#include <string>

#include "device/receiver_model.h"
#include "platform/text_codec.h"
#include "receiver/command_line.h"
#include "session/gnss_helper.h"

// Receiver event requests: the occupation, save, cancel, site-change and
// dynamic-mode annotations written into the receiver's log.

namespace vrn::comm {

namespace {

// A site name goes between the quotes of its event: one that would end
// them or the line is refused, never sent changed.
bool IsSiteText(const std::wstring& text, const char* operation) {
  return kvl_command::IsQuotableValue(platform::WideToUtf8(text), operation, "site name");
}

}  // namespace

void GnssHelperRequestSink::SendDynamicEvent() {
  std::scoped_lock guard(owner_->lock_);
  GnssHelper::GnssHelperData* data = owner_->GetData(index_);
  // IsLogging first: it may end a controller recording whose file closed.
  const bool logging = IsLogging();
  IReceiverModel* model = owner_->Model(index_);
  if (!logging || !IsReceiverConnected(model)) {
    data->dynamicEventPending_ = true;
    return;
  }
  EventRequest request;
  request.dynamics = {1, 0};
  model->WriteLogEvent(request);
  data->dynamicEventPending_ = false;
}

void GnssHelperRequestSink::SendOccupationEvents(const AntennaSetup& antenna, bool dynamicsPresent,
                                                 bool isStatic, bool sitePresent,
                                                 const std::wstring& siteName, IGnssFeatureList* features,
                                                 const std::wstring& description) {
  std::scoped_lock guard(owner_->lock_);
  IReceiverModel* model = owner_->Model(index_);
  if (!IsReceiverConnected(model)) return;
  if (sitePresent && !IsSiteText(siteName, "GnssHelperRequestSink::SendOccupationEvents")) return;
  EventRequest request;
  request.hasAntenna = 1;
  *request.antenna = antenna.antenna;
  // As every antenna event has it: a name that could not stand in the line is sent with '_'.
  request.antenna->name = CVrnStringW(SanitizeReceiverText(antenna.antenna.name.c_str()));
  request.antennaHeightKind = antenna.heightKind;
  request.antennaHeight = antenna.height;
  if (dynamicsPresent) request.dynamics = {1, static_cast<std::uint8_t>(isStatic ? 1 : 0)};
  if (sitePresent) {
    request.site.present = 1;
    request.site.text = CVrnStringW(siteName);
    owner_->GetData(index_)->siteName_ = siteName;
  }
  model->WriteLogEvent(request);
  if (!sitePresent) return;
  if (features != nullptr) SendFeatureEvents(*features);
  SendDescriptionEvent(description);
}

void GnssHelperRequestSink::SendSaveEvent() {
  std::scoped_lock guard(owner_->lock_);
  const std::wstring& site = owner_->GetData(index_)->siteName_;
  IReceiverModel* model = owner_->Model(index_);
  if (site.empty() || !IsReceiverConnected(model)) return;
  // The name may have come back from the receiver's note.
  if (!IsSiteText(site, "GnssHelperRequestSink::SendSaveEvent")) return;
  EventRequest request;
  request.save.present = 1;
  request.save.text = CVrnStringW(site);
  model->WriteLogEvent(request);
}

void GnssHelperRequestSink::SaveOccupation() {
  std::scoped_lock guard(owner_->lock_);
  SendSaveEvent();
  SendDynamicEvent();
}

void GnssHelperRequestSink::CancelOccupation() {
  std::scoped_lock guard(owner_->lock_);
  const std::wstring& site = owner_->GetData(index_)->siteName_;
  IReceiverModel* model = owner_->Model(index_);
  if (!site.empty() && IsReceiverConnected(model) &&
      IsSiteText(site, "GnssHelperRequestSink::CancelOccupation")) {
    EventRequest request;
    request.cancel.present = 1;
    request.cancel.text = CVrnStringW(site);
    model->WriteLogEvent(request);
  }
  SendDynamicEvent();
}

void GnssHelperRequestSink::SendSiteChangeEvent(const std::wstring& name) {
  std::scoped_lock guard(owner_->lock_);
  IReceiverModel* model = owner_->Model(index_);
  if (!IsReceiverConnected(model)) return;
  if (!IsSiteText(name, "GnssHelperRequestSink::SendSiteChangeEvent")) return;
  EventRequest request;
  request.site.present = 1;
  request.site.text = CVrnStringW(name);
  request.siteCMark = {1, 1};
  model->WriteLogEvent(request);
  owner_->GetData(index_)->siteName_ = name;
}

}  // namespace vrn::comm
