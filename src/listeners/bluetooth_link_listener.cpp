/*
 * Follows a receiver's Bluetooth links, link events, inquiry results and session records. handle
 * sends each message by its id to one method, which copies the fields into a plain record, keeps
 * it under the lock and posts an event; the application fetches copies through the accessors.
 * Links and the last event are replaced by each new message, whereas the inquiry and session lists
 * grow up to a cap. A reply tagged BT_AK_INQ empties both lists; device number 1 empties just the
 * inquiry list.
 */
#include "listeners/bluetooth_link_listener.h"

#include <cstdio>
#include <utility>

#include "device/app_messages.h"
#include "platform/trace.h"
#include "receiver/link_messages.h"
#include "receiver/messages.h"

namespace {

// With the first two events wParam is the context and lParam 0; with the other two wParam is the
// list's new size and lParam the context.
constexpr std::uint32_t kLinksEvent = 5040;
constexpr std::uint32_t kLinkEventEvent = 5041;
constexpr std::uint32_t kInquiryEvent = 5042;
constexpr std::uint32_t kSessionEvent = 5043;

constexpr const char* kInquiryReplyTag = "BT_AK_INQ";
// The system's debug output is standard error here.
constexpr const char* kBadInquiryText = "\n!!!BTAK BAD DATA!!!\n";

constexpr const char* kEventNames[] = {"eBluetoothZemlEventConnEstablished", "eBluetoothZemlEventConnClosed",
                                       "eBluetoothZemlEventConnFailed"};

LinkAddress AddressOf(const BluetoothAddress& address) {
  LinkAddress out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = address[i];
  return out;
}

// Appends, dropping the oldest entry once the list is at its cap; the first
// drop since the list was last emptied is traced.
template <class Entry>
void AppendCapped(std::vector<Entry>& list, Entry entry, std::size_t cap, bool& traced, const char* what) {
  // Callers hold the lock, and cap must be at least 1. Dropping the first entry moves all others
  // down: what getSession found at 1 is then at 0.
  if (list.size() >= cap) {
    list.erase(list.begin());
    if (!traced) {
      vrnutils::TraceA("[CBluetoothLinkListener::handle] %s list full at %zu entries: the oldest is dropped",
                       what, cap);
      traced = true;
    }
  }
  list.push_back(std::move(entry));
}

}  // namespace

// Codes 1 to 3 pick entries 0 to 2; the range test keeps 0 and larger codes from indexing outside
// the array.
const char* BluetoothLinkEventName(std::uint32_t eventCode) {
  if (eventCode >= 1 && eventCode <= 3) return kEventNames[eventCode - 1];
  return "Unknown";
}

CBluetoothLinkListener::CBluetoothLinkListener(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t context)
    : CRTListener(std::move(sink)), context(context) {}

CBluetoothLinkListener::~CBluetoothLinkListener() = default;

bool CBluetoothLinkListener::isOwnedByList() { return false; }

bool CBluetoothLinkListener::handle(CMessageBase* message) {
  if (message == nullptr) return false;
  switch (message->id()) {
    case CKVLMessage_Bs::kId: return OnLinks(*message);
    case CKVLMessage_BE::kId: return OnEvent(*message);
    case CKVLMessage_BD::kId: return OnInquiryDevice(*message);
    case CKVLMessage_SD::kId: return OnSession(*message);
    case CKVLMessage_RE::kId: {
      const auto* reply = MessageAs<CKVLMessage_RE>(message);
      // Any other reply is reported as not handled. The matching one empties the lists without
      // posting an event.
      if (reply->getTag() != kInquiryReplyTag) return false;
      ClearLists();
      return true;
    }
    default: return false;
  }
}

bool CBluetoothLinkListener::OnLinks(CMessageBase& message) {
  const auto& records = MessageAs<CKVLMessage_Bs>(message)->getRecords();
  std::vector<LinkStateEntry> entries;
  entries.reserve(records.size());
  for (const CKVLMessage_Bs::Record& r : records)
    entries.push_back({r.portType, static_cast<std::int8_t>(r.linkState), AddressOf(r.address), r.signal, r.quality});
  {
    std::scoped_lock guard(lock);
    // A copy, not a move: the trace below still reads entries after the lock is released. A
    // message without records empties links and is posted all the same.
    links = entries;
  }
  const auto k = static_cast<unsigned>(entries.size());
  for (unsigned i = 0; i < k; ++i) {
    const LinkStateEntry& e = entries[i];
    const LinkAddress& a = e.address;
    // "n=%01c" writes what "n=%c" does; the 0 flag is not defined for %c.
    vrnutils::TraceA("BTAK_LINK N%u of %u %02X:%02X:%02X:%02X:%02X:%02X pt=%01u n=%c r=%04ddBm(%03u%%)", i, k, a[0],
                     a[1], a[2], a[3], a[4], a[5], e.portType, e.linkCharacter, e.signal, e.quality);
  }
  post(AppMessage(kLinksEvent), context, 0);
  return true;
}

bool CBluetoothLinkListener::OnEvent(CMessageBase& message) {
  const CKVLMessage_BE::Fields& f = MessageAs<CKVLMessage_BE>(message)->getFields();
  // Held to the end, as the address reference and the trace read lastEvent itself.
  std::scoped_lock guard(lock);
  lastEvent = {f.kind, f.eventCode, AddressOf(f.address), f.value10};
  const LinkAddress& a = lastEvent.address;
  vrnutils::TraceA("BTAK_EVT %02X:%02X:%02X:%02X:%02X:%02X o=%01u %s c=%01u", a[0], a[1], a[2], a[3], a[4], a[5],
                   lastEvent.openFlag & 0xFFu, BluetoothLinkEventName(lastEvent.eventCode), lastEvent.connectFlag);
  post(AppMessage(kLinkEventEvent), context, 0);
  return true;
}

bool CBluetoothLinkListener::OnInquiryDevice(CMessageBase& message) {
  const CKVLMessage_BD::Fields& f = MessageAs<CKVLMessage_BD>(message)->getFields();
  const LinkInquiryDevice device{f.deviceCount, f.deviceNumber, AddressOf(f.address), f.classOfDevice,
                                 f.name,        f.signal,       f.quality};
  std::size_t count = 0;
  {
    std::scoped_lock guard(lock);
    // A device other than number 1 that meets an empty list is reported on standard error, but
    // still kept.
    if (inquiry.empty() && device.index != 1) std::fputs(kBadInquiryText, stderr);
    // Number 1 starts a new inquiry, so the old devices go before it is added. Device numbers
    // count from 1, list positions from 0.
    if (device.index == 1) {
      inquiry.clear();
      inquiryCapTraced = false;
    }
    AppendCapped(inquiry, device, kMaxInquiryDevices, inquiryCapTraced, "inquiry");
    // Read under the lock so that it belongs to this append. Once the list is full the count stays
    // at the cap.
    count = inquiry.size();
  }
  const LinkAddress& a = device.address;
  vrnutils::TraceA("DEV %02X:%02X:%02X:%02X:%02X:%02X N%02d of %02d CLS=%08X %04ddBm(%03u%%) NAME: %s", a[0], a[1],
                   a[2], a[3], a[4], a[5], device.index, device.deviceCount, device.classOfDevice, device.signal,
                   device.quality, device.name.c_str());
  post(AppMessage(kInquiryEvent), static_cast<std::uint32_t>(count), context);
  return true;
}

bool CBluetoothLinkListener::OnSession(CMessageBase& message) {
  const CKVLMessage_SD::Fields& f = MessageAs<CKVLMessage_SD>(message)->getFields();
  SessionEntry entry;
  entry.state = f.kind;
  // Filled by position: the values must follow the order in which LinkSessionRecord declares its
  // members.
  entry.record = {AddressOf(f.address), f.currentLatitude, f.currentLongitude, f.currentHeight,
                  f.counter1,           f.counter2,        f.markedLatitude,   f.markedLongitude,
                  f.markedHeight,       f.counter3,        f.comment};
  std::size_t count = 0;
  {
    std::scoped_lock guard(lock);
    // Every state is kept, 0 included. entry is passed as a copy, so the trace below can still use
    // it.
    AppendCapped(sessions, entry, kMaxSessions, sessionCapTraced, "session");
    count = sessions.size();
  }
  const LinkSessionRecord& r = entry.record;
  const LinkAddress& a = r.address;
  // State 1 is traced with its data and 0 as finished; other states are kept and posted without a
  // trace.
  if (entry.state == 1) {
    vrnutils::TraceA(
        "QUVAST %02X:%02X:%02X:%02X:%02X:%02X %03u %03u %05u CUR %.6f %.6f %.3f MARK %.6f %.6f %.3f CMT:\"%s\"", a[0],
        a[1], a[2], a[3], a[4], a[5], r.value1, r.value2, r.value3, r.currentLatitude, r.currentLongitude,
        r.currentHeight, r.markLatitude, r.markLongitude, r.markHeight, r.comment.c_str());
  } else if (entry.state == 0) {
    vrnutils::TraceA("QUVAST FINISHED");
  }
  post(AppMessage(kSessionEvent), static_cast<std::uint32_t>(count), context);
  return true;
}

// The links and the last event stay. The flags go back with the lists, so that the next overflow
// is traced again.
void CBluetoothLinkListener::ClearLists() {
  std::scoped_lock guard(lock);
  inquiry.clear();
  sessions.clear();
  inquiryCapTraced = false;
  sessionCapTraced = false;
}

// Returns a copy, so the caller can walk it while new messages arrive.
std::vector<LinkStateEntry> CBluetoothLinkListener::getLinks() {
  std::scoped_lock guard(lock);
  return links;
}

LinkEventRecord CBluetoothLinkListener::getLastEvent() {
  std::scoped_lock guard(lock);
  return lastEvent;
}

// n counts from 0. A drop or a new inquiry between two calls can change what stands at n; past the
// end, out is left untouched.
bool CBluetoothLinkListener::getInquiryDevice(std::size_t n, LinkInquiryDevice& out) {
  std::scoped_lock guard(lock);
  if (n >= inquiry.size()) return false;
  out = inquiry[n];
  return true;
}

bool CBluetoothLinkListener::getSession(std::size_t n, std::uint32_t& state, LinkSessionRecord& out) {
  std::scoped_lock guard(lock);
  if (n >= sessions.size()) return false;
  state = sessions[n].state;
  out = sessions[n].record;
  return true;
}

CBluetoothLinkListener* CreateBluetoothLinkListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                    std::uint32_t context) {
  return CreateListenerObject<CBluetoothLinkListener>(std::move(sink), context);
}
