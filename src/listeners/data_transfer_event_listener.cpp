/*
 * Picks the transfer events out of a receiver's messages, keeps a copy of the newest and tells the
 * application with a posted message that carries only the receiver index. The details are then
 * read back through getLastEvent. One mutex guards the copy, which handle writes and getLastEvent
 * reads.
 */
#include "listeners/data_transfer_event_listener.h"

#include <utility>

#include "device/app_messages.h"
#include "platform/trace.h"

namespace {

// The event of each kind the application is told of, by kind.
constexpr std::uint32_t kKindEvents[] = {5135, 5136, 5137, 5138, 5138};

}  // namespace

CDataTransferEventListener::CDataTransferEventListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                       std::int32_t receiverIndex, bool ownedByList)
    : CRTListener(std::move(sink)), receiverIndex(receiverIndex), ownedByList(ownedByList) {}

CDataTransferEventListener::~CDataTransferEventListener() = default;

bool CDataTransferEventListener::isOwnedByList() { return ownedByList; }

bool CDataTransferEventListener::handle(CMessageBase* message) {
  if (message == nullptr || message->id() != message_ids::kDataTransferEvent) return false;
  const auto* event = dynamic_cast<const CDataTransferEvent*>(message);
  // The id alone does not prove the class, so the cast is checked before the event is copied.
  if (event == nullptr) {
    vrnutils::TraceA("[CDataTransferEventListener::handle] a transfer event of another class; passed over");
    return false;
  }
  std::scoped_lock guard(lock);
  // Copied before the post, so that whoever reacts to the message finds this event or a newer one.
  lastEvent = *event;
  // Both ends are checked before indexing: kind 4 takes the last entry, while -1 or 5 posts
  // nothing but is still kept.
  if (event->kind >= 0 && static_cast<std::size_t>(event->kind) < std::size(kKindEvents))
    post(AppMessage(kKindEvents[event->kind]), static_cast<std::uint32_t>(receiverIndex), 0);
  return true;
}

CDataTransferEvent CDataTransferEventListener::getLastEvent() {
  std::scoped_lock guard(lock);
  return lastEvent;
}

CDataTransferEventListener* CreateDataTransferEventListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                            std::int32_t receiverIndex,
                                                            std::uint8_t ownedByList) {
  return CreateListenerObject<CDataTransferEventListener>(std::move(sink), receiverIndex, ownedByList != 0);
}
