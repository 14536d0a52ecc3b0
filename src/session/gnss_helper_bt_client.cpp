#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bluetooth/bt_device_info_store.h"
#include "bluetooth/bt_devices.h"
#include "device/app_messages.h"
#include "device/receiver_model.h"
#include "listeners/command_reply_listener.h"
#include "platform/text_codec.h"
#include "ports/last_device_store.h"
#include "receiver/daisy_proxy_port.h"
#include "session/gnss_bluetooth_records.h"
#include "session/gnss_helper.h"

// Bluetooth client handlers: the listeners of the receiver's Bluetooth
// client, its link list and long-range sessions, and what the facades read
// of them.

namespace vrn::comm {

namespace {

constexpr std::int32_t kBaseDeviceRole = 103;  // "BTAKBase"

// A created listener on its list, held in member; a refused one is freed.
void Register(IReceiverModel& model, ListId list, CRTListener*& member, CRTListener* made) {
  if (made == nullptr) return;
  if (!GnssHelper::AddToList(model, list, made)) {
    delete made;
    return;
  }
  member = made;
}

struct ReplyRow {
  CRTListener* GnssHelper::GnssHelperData::*member;
  const wchar_t* tag;
  std::uint32_t kind;
};
constexpr ReplyRow kReplyListeners[] = {
    {&GnssHelper::GnssHelperData::btInquiryStopListener_, L"BTAK_INQ_STOP", 3},
    {&GnssHelper::GnssHelperData::btConnectListener_, L"CONNECT_BT", 4},
    {&GnssHelper::GnssHelperData::btClientAddressListener_, L"BT_CLIENT_ADDR", 5},
};

}  // namespace

void GnssHelper::MapBtClientMessages() { Map(AppMessage(5040), &GnssHelper::OnBluetoothLinkList); }

void GnssHelper::RegisterBluetoothListeners(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  IReceiverModel* model = Model(index);
  if (model == nullptr) return;
  GnssHelperData* data = GetData(index);
  if (data->btLinkListener_ == nullptr)
    Register(*model, CBluetoothLinkListener::kList, data->btLinkListener_,
             CreateBluetoothLinkListener(windowSink_, index));
  for (const ReplyRow& row : kReplyListeners)
    if (data->*row.member == nullptr)
      Register(*model, ListId::kReplyListener, data->*row.member,
               CreateCommandReplyListener(windowSink_, row.tag, row.kind, index, 1));
}

void GnssHelper::UnregisterBluetoothListeners(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = FindData(index);
  if (data == nullptr) return;
  IReceiverModel* model = Model(index);
  // The model deletes a bs listener as it takes it off, whatever the
  // listener says of its ownership.
  CRTListener* link = std::exchange(data->btLinkListener_, nullptr);
  if (link != nullptr && model != nullptr) model->RemoveBsListener(link);
  for (const ReplyRow& row : kReplyListeners)
    RemoveFromList(model, ListId::kReplyListener, data->*row.member);
}

void GnssHelper::ClearBluetoothMaps(std::uint32_t index) {
  GnssHelperData* data = GetData(index);
  data->btClientActive_ = false;
  data->btDeviceIds_.clear();
  data->btLinkSessions_.clear();
  data->btKnownDevices_.clear();
  data->btInquiryDevices_.clear();
}

void GnssHelper::OnBluetoothLinkList(std::uint32_t wParam, std::uint32_t) {
  const std::uint32_t index = wParam;
  GnssHelperData* data = GetData(index);
  auto* listener = static_cast<CBluetoothLinkListener*>(data->btLinkListener_);
  if (listener == nullptr) return;
  const std::vector<LinkStateEntry> links = listener->getLinks();
  const bool longRange = data->btQuvastMode_;
  if (!longRange) data->btKnownDevices_.clear();
  bool newDevice = false;
  for (const LinkStateEntry& link : links) {
    if (link.portType != 1) continue;
    const std::uint32_t id = DeviceIdOf(link.address, *data);
    if (!longRange) {
      data->btKnownDevices_.insert(id);
      continue;
    }
    LinkDeviceEntry& entry = data->btLinkSessions_[id];
    if (!newDevice) newDevice = entry.linkPresent == 0;
    entry.linkPresent = 1;
    entry.link = link;
    if (btClientSink_) btClientSink_->PostEvent(session_messages::kBtDevicesChanged, 0, id);
  }
  if (!longRange) return;
  if (newDevice)
    if (IReceiverModel* model = Model(index)) model->SendCommandLine("set,/par/dev/btc/a/imode,rtcm3");
  for (auto& [id, entry] : data->btLinkSessions_) {
    if (entry.linkPresent == 0) continue;
    const auto& address = entry.link.address;
    const bool listed = std::any_of(links.begin(), links.end(),
                                    [&](const LinkStateEntry& link) { return link.address == address; });
    if (listed) continue;
    entry.linkPresent = 0;
    if (btClientSink_) btClientSink_->PostEvent(session_messages::kBtDevicesChanged, 0, id);
  }
  data->btClientActive_ = true;
}

void GnssHelper::TrackKnownDevice(std::uint32_t id, const LinkEventRecord& event, std::uint32_t index) {
  GnssHelperData* data = GetData(index);
  if (data->btQuvastMode_) return;
  if (event.eventCode == 1)
    data->btKnownDevices_.insert(id);
  else
    data->btKnownDevices_.erase(id);
}

void GnssHelper::TrackSessionEvent(std::uint32_t id, const LinkEventRecord& event, std::uint32_t index) {
  GnssHelperData* data = GetData(index);
  if (!data->btQuvastMode_) return;
  const auto it = data->btLinkSessions_.find(id);
  if (it == data->btLinkSessions_.end()) return;
  LinkDeviceEntry& entry = it->second;
  if (event.eventCode == 1) {
    data->btClientActive_ = false;
    if (entry.sessionOpen != 0 && entry.session.value2 != 0) --entry.session.value2;
  } else if (event.eventCode == 2) {
    entry.linkPresent = 0;
    if (entry.sessionOpen != 0) {
      if (!data->btSessionInactive_) ++entry.session.value2;  // wraps at 256
      data->btSessionInactive_ = false;
    }
  }
}

bool GnssHelper::DescribeBluetoothDevice(std::uint32_t id, BtDeviceDisplayRecord& out, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  const auto inquiry = data->btInquiryDevices_.find(id);
  const auto session = data->btLinkSessions_.find(id);
  const bool hasInquiry = inquiry != data->btInquiryDevices_.end();
  const bool open = session != data->btLinkSessions_.end() && session->second.sessionOpen != 0;
  if (!hasInquiry && !open) return false;
  std::wstring name;
  if (hasInquiry) {
    out.address = vrn_ports::FormatMacAddress(inquiry->second.address.data());
    name = platform::Utf8ToWide(inquiry->second.name.str());
  } else {
    out.address = vrn_ports::FormatMacAddress(session->second.session.address.data());
  }
  btm::BtDeviceInfoStore& store = btm::BtDeviceInfoStore::Instance();
  if (name.empty()) name = store.GetString(out.address);
  out.name = name.empty() ? out.address : name;
  if (open) {
    out.kind = 5;
    out.typeText = L"Bluetooth Receiver";
    return true;
  }
  std::uint32_t classOfDevice = inquiry->second.classOfDevice;
  if (classOfDevice == 0) classOfDevice = store.GetInt(out.address);
  int kind = 0;
  btm::DescribeClassOfDevice(out.typeText, classOfDevice, kind);
  out.kind = kind;
  return true;
}

bool GnssHelper::GetLinkSessionState(std::uint32_t id, LinkStateEntry& out, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  const GnssHelperData* data = GetData(index);
  const auto it = data->btLinkSessions_.find(id);
  if (it == data->btLinkSessions_.end() || it->second.linkPresent == 0) return false;
  out = it->second.link;
  return true;
}

bool GnssHelper::GetInquiryDevice(std::uint32_t id, LinkInquiryDevice& out, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  const GnssHelperData* data = GetData(index);
  const auto it = data->btInquiryDevices_.find(id);
  if (it == data->btInquiryDevices_.end()) return false;
  out = it->second;
  return true;
}

bool GnssHelper::GetLinkSessionRecord(std::uint32_t id, LinkSessionRecord& out, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  const GnssHelperData* data = GetData(index);
  const auto it = data->btLinkSessions_.find(id);
  if (it == data->btLinkSessions_.end() || it->second.sessionOpen == 0) return false;
  out = it->second.session;
  return true;
}

void GnssHelper::DisconnectBluetoothClient(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GetData(index)->btSessionInactive_ = false;
  if (IReceiverModel* model = Model(index)) model->DisconnectBluetoothClient();
}

void GnssHelper::GetBluetoothAddress(std::uint32_t index, std::wstring& out) {
  std::scoped_lock guard(lock_);
  out = GetData(index)->btAddress_;
}

void GnssHelper::StoreLastDevice(std::uint32_t value, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  const std::string& address = GetData(index)->aboutInfo_.bluetooth.address;
  if (address.empty()) return;
  vrn_ports::LastDeviceStore::Instance().SetDeviceRecord(kBaseDeviceRole, static_cast<std::int32_t>(value),
                                                         -1, 0, platform::Utf8ToWide(address), true);
}

}  // namespace vrn::comm
