// Chunk frames on their whole road: a receiver's bytes over a
// pseudo-terminal, the model's receiver driver and its message stream, the
// wrapped-echo listener the model starts with, and what it routes to.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "listeners/bluetooth_link_listener.h"
#include "listeners/wrapped_echo_listener.h"
#include "receiver/checksum.h"
#include "receiver/message_stream.h"
#include "support/pty_receiver_model.h"
#include "support/recording_event_sink.h"
#include "support/wait.h"

namespace {

using testsupport::Eventually;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using Events = std::vector<RecordingEventSink::Event>;

constexpr unsigned kComNumber = 86;

std::string Hex(unsigned value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 15];
  return out;
}

std::string ChunkFrame(char channel, const std::string& payload) {
  std::string frame = ">>" + Hex(static_cast<unsigned>(payload.size()) + 3, 3) + channel + payload;
  frame += Hex(VrnCheckValue8(reinterpret_cast<const unsigned char*>(frame.data()), frame.size()), 2) + "\n";
  return frame;
}

std::string Frame(std::string_view id, const std::string& body) {
  const std::vector<unsigned char> frame = BuildKVLFrame(id, CKVLMessage::CS_BINARY, body);
  return {frame.begin(), frame.end()};
}

// What reaches a handler on the receiver thread, for the test's thread.
class SharedRecordingHandler : public IWrappedEchoHandler {
 public:
  void OnWrappedData(const unsigned char* data, std::uint32_t length) override {
    std::scoped_lock guard(lock);
    if (data != nullptr) bytes.append(reinterpret_cast<const char*>(data), length);
    ++calls;
  }
  std::string received() {
    std::scoped_lock guard(lock);
    return bytes;
  }
  int callCount() {
    std::scoped_lock guard(lock);
    return calls;
  }

 private:
  std::mutex lock;
  std::string bytes;
  int calls = 0;
};

TEST(WrappedEchoRoad, ChunkFramesReachTheirHandlersAndTheBluetoothLinkListener) {
  testsupport::PtyReceiverModel road(kComNumber);
  ASSERT_TRUE(road.start());
  auto* echo = dynamic_cast<CWrappedEchoListener*>(road.model.GetEchoListener());
  ASSERT_NE(echo, nullptr) << "the model starts a receiver connection with its echo listener";

  SharedRecordingHandler proxy;
  SharedRecordingHandler sensor;
  echo->registerHandler('O', &proxy);
  echo->registerHandler('P', &sensor);
  auto sink = std::make_shared<RecordingEventSink>();
  // The model deletes what its bs list holds when it ends.
  ASSERT_TRUE(road.model.AddBsListener(CreateBluetoothLinkListener(sink, 0)));

  std::string sensorBytes;
  for (int i = 0; i < 300; ++i) sensorBytes += static_cast<char>(i % 251);
  const std::string links = std::string("\x0A", 1) + std::string("\x01" "A\x10\x11\x12\x13\x14\x15\xB9\x55", 10);
  const std::string linksFrame = Frame("Bs", links);
  const std::string event = Frame("BE", std::string("\x01\0\0\x01\xA0\xA1\xA2\xA3\xA4\xA5\x01", 11));
  // The link list split over three chunks of the main channel, a link event
  // read straight from the port, and the two handled channels between them.
  road.send(ChunkFrame('O', "hello ") + ChunkFrame('Z', linksFrame.substr(0, 3)) +
            ChunkFrame('P', sensorBytes.substr(0, 128)) + ChunkFrame('Z', linksFrame.substr(3, 5)) +
            ChunkFrame('P', sensorBytes.substr(128)) + ChunkFrame('O', "world") + event +
            ChunkFrame('Z', linksFrame.substr(8)));

  ASSERT_TRUE(Eventually([&] { return sink->count() >= 2; }));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5041), 0, 0), Posted(AppMessage(5040), 0, 0)}));
  ASSERT_TRUE(Eventually([&] { return proxy.callCount() == 2 && sensor.callCount() == 2; }));
  EXPECT_EQ(proxy.received(), "hello world");
  EXPECT_EQ(sensor.received(), sensorBytes);

  echo->unregisterHandler('O', &proxy);
  echo->unregisterHandler('P', &sensor);
  road.model.Stop();
  EXPECT_EQ(road.model.GetEchoListener(), nullptr) << "it ends with the connection";
}

TEST(WrappedEchoRoad, OnlyDevicesThatCarryChunkFramesGetTheListener) {
  const struct {
    std::int32_t deviceType;
    bool listener;
  } kRows[] = {{1, true}, {10, true}, {0, false}, {8, false}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.deviceType);
    testsupport::PtyReceiverModel road(kComNumber);
    ConnectionParams params;
    params.deviceType = row.deviceType;
    road.model.SetConnectionParams(params);
    ASSERT_TRUE(road.start());
    EXPECT_EQ(road.model.GetEchoListener() != nullptr, row.listener);
  }
}

}  // namespace
