#include "listeners/data_transfer_event_listener.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "demo/demo_receiver.h"
#include "device/app_messages.h"
#include "device/listener_list.h"
#include "support/listener_kit.h"
#include "support/recording_event_sink.h"
#include "support/test_message.h"

namespace {

using testsupport::Posted;
using testsupport::RecordingEventSink;
using Events = std::vector<RecordingEventSink::Event>;

CDataTransferEvent Event(std::int32_t kind, const wchar_t* text, std::uint32_t done = 0,
                         std::uint32_t total = 0) {
  CDataTransferEvent event;
  event.title = L"Downloading";
  event.text = text;
  event.done = done;
  event.total = total;
  event.kind = kind;
  return event;
}

TEST(DataTransferEventListener, EachKindPostsItsEventAndEveryOneIsCopied) {
  const struct {
    std::int32_t kind;
    Events events;
  } rows[] = {
      {0, {Posted(AppMessage(5135), 2, 0)}},
      {1, {Posted(AppMessage(5136), 2, 0)}},
      {2, {Posted(AppMessage(5137), 2, 0)}},
      // Ended and completed post the same: the copy tells them apart.
      {3, {Posted(AppMessage(5138), 2, 0)}},
      {4, {Posted(AppMessage(5138), 2, 0)}},
      {5, {}},
      {7, {}},
      {-1, {}},
  };
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CDataTransferEventListener> listener(CreateDataTransferEventListener(sink, 2, 1));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    CDataTransferEvent event = Event(row.kind, L"text of the kind", 3 + row.kind, 10);
    EXPECT_TRUE(listener->handle(&event));
    EXPECT_EQ(sink->take(), row.events);
    const CDataTransferEvent last = listener->getLastEvent();
    EXPECT_EQ(last.kind, row.kind);
    EXPECT_EQ(last.title, L"Downloading");
    EXPECT_EQ(last.text, L"text of the kind");
    EXPECT_EQ(last.done, static_cast<std::uint32_t>(3 + row.kind));
    EXPECT_EQ(last.total, 10u);
  }
}

TEST(DataTransferEventListener, BeforeTheFirstEventTheCopyIsADefaultOne) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CDataTransferEventListener> listener(CreateDataTransferEventListener(sink, 0, 1));
  const CDataTransferEvent last = listener->getLastEvent();
  const CDataTransferEvent fresh;
  EXPECT_EQ(last.kind, fresh.kind);
  EXPECT_TRUE(last.title.empty());
  EXPECT_TRUE(last.text.empty());
  EXPECT_EQ(last.done, 0u);
  EXPECT_EQ(last.total, 0u);
}

TEST(DataTransferEventListener, OtherMessagesAreNotItsOwnAndLeaveTheCopy) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CDataTransferEventListener> listener(CreateDataTransferEventListener(sink, 0, 1));
  CDataTransferEvent event = Event(4, L"Downloading completed successfully");
  ASSERT_TRUE(listener->handle(&event));
  sink->take();
  // An object of another class that carries the transfer event's id.
  testsupport::TestMessage impostor(message_ids::kDataTransferEvent);
  EXPECT_FALSE(listener->handle(&impostor));
  EXPECT_FALSE(listener->handle(testsupport::Reply("DTP_DOWNLOAD", "").get()));
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_TRUE(sink->take().empty());
  EXPECT_EQ(listener->getLastEvent().text, L"Downloading completed successfully");
}

TEST(DataTransferEventListener, ARemovedListenerIsDeletedOnlyWhenTheListOwnsIt) {
  auto sink = std::make_shared<RecordingEventSink>();
  ListenerList list;
  CDataTransferEventListener* kept = CreateDataTransferEventListener(sink, 1, 0);
  CDataTransferEventListener* owned = CreateDataTransferEventListener(sink, 1, 1);
  EXPECT_FALSE(kept->isOwnedByList());
  EXPECT_TRUE(owned->isOwnedByList());
  list.Add(kept);
  list.Add(owned);
  EXPECT_TRUE(list.Remove(owned));  // deleted there: the sanitizer sees a leak otherwise
  EXPECT_TRUE(list.Remove(kept));
  CDataTransferEvent event = Event(2, L"still here");
  EXPECT_TRUE(kept->handle(&event));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5137), 1, 0)}));
  delete kept;
}

TEST(DataTransferEventListener, TheDemoReceiversEventsAreReadToo) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CDataTransferEventListener> listener(CreateDataTransferEventListener(sink, 1, 1));
  DemoTransferEvent event(L"Downloading", L"Downloading completed successfully", 4);
  EXPECT_TRUE(listener->handle(&event));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5138), 1, 0)}));
  EXPECT_EQ(listener->getLastEvent().text, L"Downloading completed successfully");
}

}  // namespace
