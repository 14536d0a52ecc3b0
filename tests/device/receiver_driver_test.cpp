/*
 * Checks that a driver hands a parsed message to the table entry whose index equals the message
 * id, and drops it otherwise. The entries of the test table write their own index into the sink,
 * so a test compares the recorded index with the id it sent. TableDriver supplies the table and
 * keeps the result of the latest dispatch, which a test reads before it sends the next message.
 * The sink can be replaced between messages, and the tests cover a missing sink and one of another
 * family.
 */
#include "device/receiver_driver.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "support/test_message.h"

namespace {

using testsupport::TestMessage;

// One call of a table entry: which entry ran, with which sink and message.
struct Call {
  std::size_t entry;
  IDeviceSink* sink;
  CMessageBase* message;
};

class RecordingReceiverSink : public IReceiverDeviceSink {
 public:
  // Counted apart from the table calls, so a test can tell that a message arrived by the table and
  // not through this method.
  bool OnMessage(CMessageBase*) override {
    ++statusMessages;
    return true;
  }
  std::vector<Call> calls;
  int statusMessages = 0;
};

// Is an IDeviceSink and so can be set on the driver, but it has none of the receiver handler
// interface that the table entries need.
class OtherFamilySink : public INmeaDeviceSink {
 public:
  bool OnMessage(CMessageBase*) override { return true; }
};

template <std::size_t N>
void RecordEntry(IReceiverDeviceSink& sink, CMessageBase& message) {
  // The static downcast holds only while the sink is a RecordingReceiverSink; a sink of another
  // family has to be dropped before an entry runs.
  static_cast<RecordingReceiverSink&>(sink).calls.push_back({N, &sink, &message});
}

// Every entry set, each to a handler that names its own index, so a call that
// lands one entry off shows.
template <std::size_t... N>
constexpr MessageHandlerTable<IReceiverDeviceSink> MakeFullTable(std::index_sequence<N...>) {
  // The pack expands in order, so entry 6 is RecordEntry<6> and records 6.
  return {&RecordEntry<N>...};
}
constexpr MessageHandlerTable<IReceiverDeviceSink> kFullTable =
    MakeFullTable(std::make_index_sequence<kMessageHandlerCount>{});

// On the heap, so that a look-up past the last entry is caught.
std::unique_ptr<MessageHandlerTable<IReceiverDeviceSink>> HeapTable() {
  return std::make_unique<MessageHandlerTable<IReceiverDeviceSink>>(kFullTable);
}

// A driver that dispatches through whatever table the test gives it.
class TableDriver : public CReceiverDriver {
 public:
  // The table is held by reference and must outlive the driver, which is why the tests create the
  // table first.
  explicit TableDriver(const MessageHandlerTable<IReceiverDeviceSink>& table, bool* destroyed = nullptr)
      : table_(table), destroyed_(destroyed) {}
  ~TableDriver() override {
    if (destroyed_ != nullptr) *destroyed_ = true;
  }

  // Dereferences the message, so it must not be null. The result replaces that of the message
  // before.
  void OnMessage(CMessageBase* message) override { dispatched_ = DispatchToHandler(table_, *message); }
  bool dispatched() const { return dispatched_; }

  bool ProcessReceivedData(int) override { return true; }
  bool ExecuteCommand(const CReceiverCommand& command) override { return command.GetId() != 0; }
  int GetDeviceType() override { return 1; }
  int BuildConnectionTest(char*, int&) override { return 0; }
  int CheckConnectionTestReply(const char*) override { return 0; }
  const char* FrameCommandLine(const char* line) override { return line; }

 private:
  const MessageHandlerTable<IReceiverDeviceSink>& table_;
  bool* destroyed_;
  bool dispatched_ = false;
};

TEST(ReceiverDriverTest, DispatchesEachIdentifierToItsOwnEntry) {
  auto table = HeapTable();
  TableDriver driver(*table);
  RecordingReceiverSink sink;
  driver.SetStatusSink(&sink);
  for (std::int32_t id = 1; id <= 126; ++id) {
    SCOPED_TRACE(id);
    TestMessage message(id);
    sink.calls.clear();
    driver.OnMessage(&message);
    EXPECT_TRUE(driver.dispatched());
    // An ASSERT, because the lines below read calls[0].
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].entry, static_cast<std::size_t>(id));
    EXPECT_EQ(sink.calls[0].sink, &sink);
    EXPECT_EQ(sink.calls[0].message, &message);
  }
  // Parsed messages never take the status message road.
  EXPECT_EQ(sink.statusMessages, 0);
}

TEST(ReceiverDriverTest, DropsIdentifiersOutsideOneTo126) {
  // Entry 0 is set too: id 0 must still not reach it.
  const std::int32_t ids[] = {0, 127, 128, 1000, INT32_MAX, -1, -126, INT32_MIN};
  auto table = HeapTable();
  TableDriver driver(*table);
  RecordingReceiverSink sink;
  driver.SetStatusSink(&sink);
  for (std::int32_t id : ids) {
    SCOPED_TRACE(id);
    TestMessage message(id);
    driver.OnMessage(&message);
    EXPECT_FALSE(driver.dispatched());
    EXPECT_TRUE(sink.calls.empty());
  }
}

TEST(ReceiverDriverTest, DropsEveryMessageWithoutStatusSink) {
  auto table = HeapTable();
  TableDriver driver(*table);
  RecordingReceiverSink sink;
  driver.SetStatusSink(&sink);
  // A sink was set before, so this shows that null takes it away again.
  driver.SetStatusSink(nullptr);
  for (std::int32_t id = 1; id <= 126; ++id) {
    TestMessage message(id);
    driver.OnMessage(&message);
    EXPECT_FALSE(driver.dispatched()) << id;
  }
  EXPECT_TRUE(sink.calls.empty());
}

TEST(ReceiverDriverTest, DropsMessageWithoutTableEntryAndKeepsTheRest) {
  // The heap table is a copy of kFullTable, so clearing entry 5 here does not reach the other
  // tests.
  auto table = HeapTable();
  (*table)[5] = nullptr;
  TableDriver driver(*table);
  RecordingReceiverSink sink;
  driver.SetStatusSink(&sink);

  TestMessage empty(5);
  driver.OnMessage(&empty);
  EXPECT_FALSE(driver.dispatched());
  EXPECT_TRUE(sink.calls.empty());

  TestMessage next(6);
  driver.OnMessage(&next);
  EXPECT_TRUE(driver.dispatched());
  ASSERT_EQ(sink.calls.size(), 1u);
  EXPECT_EQ(sink.calls[0].entry, 6u);
}

TEST(ReceiverDriverTest, DropsMessageWhenSinkIsOfAnotherFamily) {
  auto table = HeapTable();
  TableDriver driver(*table);
  OtherFamilySink sink;
  driver.SetStatusSink(&sink);
  TestMessage message(7);
  driver.OnMessage(&message);
  EXPECT_FALSE(driver.dispatched());
}

TEST(ReceiverDriverTest, EachMessageGoesToTheSinkSetAtItsTime) {
  auto table = HeapTable();
  TableDriver driver(*table);
  RecordingReceiverSink first, second;
  OtherFamilySink other;
  struct Step {
    IDeviceSink* set;
    RecordingReceiverSink* expected;  // null: dropped
  };
  // Ids 1 to 6 run through a change of sink, a foreign sink, no sink, a return to the first and
  // setting the same one again.
  const Step steps[] = {{&first, &first}, {&second, &second}, {&other, nullptr},
                        {nullptr, nullptr}, {&first, &first},  {&first, &first}};
  std::int32_t id = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(id);
    driver.SetStatusSink(step.set);
    first.calls.clear();
    second.calls.clear();
    TestMessage message(id++);
    driver.OnMessage(&message);
    EXPECT_EQ(driver.dispatched(), step.expected != nullptr);
    // With a null expected sink neither pointer matches, so both must have stayed empty.
    for (RecordingReceiverSink* sink : {&first, &second})
      EXPECT_EQ(sink->calls.size(), sink == step.expected ? 1u : 0u);
  }
}

TEST(ReceiverDriverTest, DestroysWholeDriverThroughHandlerPointer) {
  bool destroyed = false;
  // The pointer has the handler interface as its static type, so ~TableDriver runs on reset only
  // through a virtual destructor.
  std::unique_ptr<IReceiverMessageHandler> handler = std::make_unique<TableDriver>(kFullTable, &destroyed);
  handler.reset();
  EXPECT_TRUE(destroyed);
}

}  // namespace
