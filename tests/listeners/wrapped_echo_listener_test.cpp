/*
 * Sends chunk frames through the real stream parser into the wrapped-echo listener and watches
 * where each payload comes out. A handler registered for the channel has first call. Otherwise 'E'
 * goes into the relay corrections buffer, 'f' and 'r' are sent back through the receiver model,
 * and the other channels tried here are parsed for messages, which reach the message handler; 'x'
 * has its own parser for that. The two relay buffers are global, so the fixture empties them
 * around each test. The last tests cover handlers that change the registration during a call or
 * from another thread.
 */
#include "listeners/wrapped_echo_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trace.h"
#include "receiver/checksum.h"
#include "receiver/message_stream.h"
#include "receiver/messages.h"
#include "receiver/relay_buffers.h"
#include "support/fake_receiver.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using testsupport::ReplyFrame;
using testsupport::ReplyKind;

// Fills from the right and keeps leading zeros, so Hex(6, 3) is "006". Digits that do not fit are
// dropped without notice.
std::string Hex(unsigned value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 15];
  return out;
}

// A chunk frame as the receiver sends it, of any payload length it allows.
std::string ChunkFrame(char channel, std::string_view payload) {
  // The length counts the channel letter and the two check digits besides the payload: "abc" on
  // channel 'O' starts with ">>006Oabc".
  std::string frame = ">>" + Hex(static_cast<unsigned>(payload.size()) + 3, 3) + channel + std::string(payload);
  // The check covers everything from ">>" to the end of the payload, so it has to be calculated
  // before its own digits are appended.
  frame += Hex(VrnCheckValue8(reinterpret_cast<const unsigned char*>(frame.data()), frame.size()), 2) + "\n";
  return frame;
}

// The bytes as the buffer holds them; the buffer is emptied, as the driver does.
std::string Drain(CSyncReceiveBuffer& buffer) {
  int count = 0;
  const unsigned char* data = buffer.LockData(count);
  // The bytes are copied before Clear(), as the pointer leads into the buffer, and Clear() comes
  // before the unlock so that nothing can slip in between copy and clearing.
  std::string out = data != nullptr ? std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count))
                                    : std::string();
  buffer.Clear();
  buffer.UnlockData();
  return out;
}

// The device's message handler: the tag of each reply it is handed, "#id" for
// any other message. With a listener to loop back to, it hands that
// listener the chunk frames, as the model's chunk list does.
class RecordingMessageHandler : public IReceiverMessageHandler {
 public:
  void OnMessage(CMessageBase* message) override {
    {
      // The lock ends with this block, before the listener is called: a chunk within the payload
      // leads back into OnMessage(), and std::mutex must not be locked twice by one thread.
      std::scoped_lock guard(lock);
      const auto* reply = MessageAs<CKVLMessage_RE>(message);
      seen.push_back(reply != nullptr ? std::string(reply->getTag().c_str()) : "#" + std::to_string(message->id()));
    }
    const auto* chunk = MessageAs<CKVLMessage_Chunk>(message);
    if (loopBack == nullptr || chunk == nullptr) return;
    // Remembered before the call, for handling the chunk may parse further chunks, and the message
    // given to the list must still be the same one afterwards.
    const char channel = chunk->GetChannel();
    loopBack->handle(message);
    // The lists go on with the same message after the listener.
    if (chunk->GetChannel() != channel) {
      std::scoped_lock guard(lock);
      seen.push_back("changed under the list");
    }
  }
  CWrappedEchoListener* loopBack = nullptr;
  std::vector<std::string> take() {
    std::scoped_lock guard(lock);
    // Leaves an empty list behind, so each take() returns what has come since the one before.
    return std::exchange(seen, {});
  }

 private:
  std::mutex lock;
  std::vector<std::string> seen;
};

// The first receiver model, as far as sending a buffer goes.
class SendRecorder : public IReceiverModel {
 public:
  struct Send {
    CSyncReceiveBuffer* buffer;
    bool force;
    std::string bytes;
  };
  bool SendBufferedData(CSyncReceiveBuffer* buffer, bool force) override {
    // The buffer is emptied within the call, as a send would do, so a second send does not carry
    // the bytes of the first.
    sends.push_back({buffer, force, Drain(*buffer)});
    return true;
  }
  std::vector<Send> sends;
};

SendRecorder* g_sendRecorder = nullptr;
// The listener takes a plain function for finding the model, which cannot carry a test's own
// state; hence the global pointer, set for the length of one test.
IReceiverModel* RecordedSends() { return g_sendRecorder; }

class RecordingHandler : public IWrappedEchoHandler {
 public:
  void OnWrappedData(const unsigned char* data, std::uint32_t length) override {
    // Null is recorded apart from the bytes, because an empty string alone could not tell a null
    // pointer from a block of length 0.
    calls.push_back({data == nullptr, data != nullptr ? std::string(reinterpret_cast<const char*>(data), length)
                                                      : std::string(), length});
  }
  struct CallRecord {
    bool null;
    std::string bytes;
    std::uint32_t length;
    bool operator==(const CallRecord&) const = default;
  };
  std::vector<CallRecord> calls;
};

class WrappedEchoListener : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sendRecorder = &model;
    // These buffers outlive the test, and bytes left by another one would be counted here.
    Drain(*getRelayCorrectionsBuffer());
    Drain(*GetEchoSendBuffer());
    // The tests look for guard lines and for the line about the corrections buffer, which need the
    // trace switched on.
    platform::SetTraceEnabled(true);
  }
  void TearDown() override {
    platform::SetTraceEnabled(false);
    // Cleared while the recorder still exists, so the global never points at a destroyed one.
    g_sendRecorder = nullptr;
    Drain(*getRelayCorrectionsBuffer());
    Drain(*GetEchoSendBuffer());
  }

  // The frames cut out of the bytes as the receiver stream cuts them, each
  // handed to the listener.
  void Deliver(const std::string& bytes) {
    ASSERT_TRUE(stream.AppendData(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size())));
    // The loop expects the listener to take every message, so Deliver() is meant for chunk frames
    // and nothing else.
    bool needMore = false;
    while (CKVLMessage* message = stream.ParseNextMessage(needMore)) EXPECT_TRUE(listener.handle(message));
  }

  // The recorder and the message handler stand before the listener that refers to them, so they
  // are destroyed after it.
  SendRecorder model;
  RecordingMessageHandler sink;
  CWrappedEchoListener listener{&sink, &RecordedSends};
  CKVLMessageBuffer stream;
  testsupport::TraceCapture trace;
};

// A complete reply frame used as payload. When a parser has put it together again, the message
// handler records "POS".
const std::string kReply = ReplyFrame(ReplyKind::RE, "POS", "52.1,4.3");

TEST_F(WrappedEchoListener, TakesChunkFramesOnly) {
  EXPECT_FALSE(listener.handle(nullptr));
  CKVLMessage_RE reply;
  EXPECT_FALSE(listener.handle(&reply));
  EXPECT_TRUE(listener.isOwnedByList()) << "the model's list deletes it";
  EXPECT_EQ(CWrappedEchoListener::kList, ListId::kChunkListener);
}

TEST_F(WrappedEchoListener, RegisteredHandlerTakesTheChunkBeforeEveryRoute) {
  // One channel for each way a chunk can go: corrections, the two that are sent back, the parser
  // of 'x', and the main parser. The handler must come before all of them.
  for (char channel : {'E', 'f', 'r', 'x', 'O'}) {
    SCOPED_TRACE(std::string(1, channel));
    RecordingHandler handler;
    listener.registerHandler(channel, &handler);
    Deliver(ChunkFrame(channel, kReply));
    // The listener keeps the handler's address, so the entry must go before the handler leaves its
    // scope at the end of this round.
    listener.unregisterHandler(channel, &handler);
    EXPECT_EQ(handler.calls, (std::vector<RecordingHandler::CallRecord>{{false, kReply, static_cast<std::uint32_t>(kReply.size())}}));
    EXPECT_TRUE(sink.take().empty());
    EXPECT_TRUE(model.sends.empty());
    EXPECT_TRUE(getRelayCorrectionsBuffer()->IsEmpty());
  }
  // Unregistered, the channel's chunk goes to the main parser again.
  Deliver(ChunkFrame('O', kReply));
  EXPECT_EQ(sink.take(), (std::vector<std::string>{"POS"}));
}

TEST_F(WrappedEchoListener, EmptyChunkOnAHandledChannelGivesNullAndZero) {
  RecordingHandler handler;
  listener.registerHandler('O', &handler);
  // The frame carries length 003, the channel and check digits alone. The handler is still called,
  // with null in place of a pointer to no bytes.
  Deliver(ChunkFrame('O', ""));
  EXPECT_EQ(handler.calls, (std::vector<RecordingHandler::CallRecord>{{true, "", 0}}));
  listener.unregisterHandler('O', &handler);
}

TEST_F(WrappedEchoListener, WrongUnregistersWriteTheirGuardLineAndChangeNothing) {
  RecordingHandler first;
  RecordingHandler second;
  listener.registerHandler('O', &first);
  listener.registerHandler('O', &second);
  // Read after the second registration, so the two failures counted below come from the unregister
  // calls.
  const std::uint64_t guards = platform::GuardFailureCount();
  // The entry now belongs to the second handler; an unregister that names another one must leave
  // it alone.
  listener.unregisterHandler('O', &first);
  EXPECT_TRUE(trace.contains("[RTListeners\\WrappedEchoListener @ "));
  EXPECT_TRUE(trace.contains("GUARD ERROR: (handlers_[id]) does not match (handler)."));
  // Nothing is registered on 'P', which is a guard failure of its own with a different line.
  listener.unregisterHandler('P', &first);
  EXPECT_TRUE(trace.contains("GUARD ERROR: (handlers_.find(id) == handlers_.end()) should be false."));
  EXPECT_EQ(platform::GuardFailureCount(), guards + 2);

  Deliver(ChunkFrame('O', "abc"));
  EXPECT_TRUE(first.calls.empty());
  EXPECT_EQ(second.calls.size(), 1u) << "the second replaced the first and stays";
  listener.unregisterHandler('O', &second);
  EXPECT_EQ(platform::GuardFailureCount(), guards + 2);
}

TEST_F(WrappedEchoListener, CorrectionsGoIntoTheRelayBuffer) {
  // The length is given because the second byte is zero and would otherwise end the string.
  const std::string corrections("\xD3\x00\x13\x3E\xD0", 5);
  Deliver(ChunkFrame('E', corrections));
  Deliver(ChunkFrame('E', "more"));
  EXPECT_EQ(getRelayCorrectionsBuffer()->Capacity(), 4096u);
  // The second chunk is appended to the first: the buffer gathers until somebody empties it.
  EXPECT_EQ(Drain(*getRelayCorrectionsBuffer()), corrections + "more");
  EXPECT_TRUE(trace.contains("getRelayCorrectionsBuffer() 5 bytes put into the corrections buffer."));
  EXPECT_TRUE(sink.take().empty());
  EXPECT_TRUE(model.sends.empty());
}

TEST_F(WrappedEchoListener, ResentChannelsGoBackOnChannelCInOneSend) {
  std::string payload;
  // 300 bytes are more than two full pieces of 128, so the payload has to be split and leaves a
  // short remainder.
  for (int i = 0; i < 300; ++i) payload += static_cast<char>('A' + i % 26);
  for (char channel : {'f', 'r'}) {
    SCOPED_TRACE(std::string(1, channel));
    model.sends.clear();
    Deliver(ChunkFrame(channel, payload));
    ASSERT_EQ(model.sends.size(), 1u);
    // All the pieces are put into the shared echo buffer first and leave with one forced send.
    EXPECT_EQ(model.sends[0].buffer, GetEchoSendBuffer());
    EXPECT_TRUE(model.sends[0].force);
    // Pieces of 128, 128 and 300 - 256 = 44 bytes, each a frame of its own on channel 'c' with its
    // own length and check.
    EXPECT_EQ(model.sends[0].bytes, ChunkFrame('c', payload.substr(0, 128)) + ChunkFrame('c', payload.substr(128, 128)) +
                                        ChunkFrame('c', payload.substr(256)));
  }
  EXPECT_EQ(GetEchoSendBuffer()->Capacity(), 16384u);
  EXPECT_TRUE(sink.take().empty());
}

TEST_F(WrappedEchoListener, MessageSplitOverThreeChunksArrivesOnceWhole) {
  for (char channel : {'Z', 'x'}) {
    SCOPED_TRACE(std::string(1, channel));
    // The reply is cut after 4 and after 13 bytes. The parser has to keep the unfinished part from
    // one chunk to the next, and nothing may be reported before the last.
    Deliver(ChunkFrame(channel, kReply.substr(0, 4)));
    Deliver(ChunkFrame(channel, kReply.substr(4, 9)));
    EXPECT_TRUE(sink.take().empty());
    Deliver(ChunkFrame(channel, kReply.substr(13)));
    EXPECT_EQ(sink.take(), (std::vector<std::string>{"POS"}));
  }
  // Channel 'x' has a parser of its own: halves on both channels interleave.
  const std::string other = ReplyFrame(ReplyKind::RE, "TIME", "120000");
  // The halves come in the order x, Q, x, Q. In a single parser the first half of one reply would
  // be followed by the first half of the other, and both would be lost. TIME is complete first, so
  // it is reported first.
  Deliver(ChunkFrame('x', other.substr(0, 6)));
  Deliver(ChunkFrame('Q', kReply.substr(0, 8)));
  Deliver(ChunkFrame('x', other.substr(6)));
  Deliver(ChunkFrame('Q', kReply.substr(8)));
  EXPECT_EQ(sink.take(), (std::vector<std::string>{"TIME", "POS"}));
}

TEST_F(WrappedEchoListener, EchoLinesAndBrokenFramesArePassedOver) {
  std::vector<unsigned char> broken = BuildKVLFrame("BE", CKVLMessage::CS_BINARY, std::string("\x01\0\0\x01\xA0\xA1\xA2\xA3\xA4\xA5\x01", 11));
  // One bit changed after the check was worked out, so the frame no longer fits it. The reply
  // right behind must still be found.
  broken[8] ^= 0x40;
  const struct {
    const char* name;
    std::string payload;
  } kRows[] = {
      {"echoed command line", "%SET%/par/pos/elm,5\r\n" + kReply},
      {"frame failing its check", std::string(broken.begin(), broken.end()) + kReply},
      {"stray bytes", "zz\r\n" + kReply},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    // All rows share the fixture's listener, so a remainder left in the parser by one row would
    // show in the next.
    Deliver(ChunkFrame('Z', row.payload));
    EXPECT_EQ(sink.take(), (std::vector<std::string>{"POS"}));
  }
}

TEST_F(WrappedEchoListener, ChunkInsideAPayloadIsRoutedInTurn) {
  sink.loopBack = &listener;
  // The inner chunk of the main parser's channel only feeds the loop that
  // parses it: what it carries follows the rest of that payload.
  Deliver(ChunkFrame('Z', ChunkFrame('Z', kReply) + ChunkFrame('E', "rtcm")));
  // The two "#6" are the inner chunks as the main parser finds them; the outer one is missing
  // since Deliver() hands it straight to the listener. The inner 'Z' puts its reply behind the
  // inner 'E', so POS comes last.
  EXPECT_EQ(sink.take(), (std::vector<std::string>{"#6", "#6", "POS"}));
  EXPECT_EQ(Drain(*getRelayCorrectionsBuffer()), "rtcm");
}

// Unregisters itself, and hands its channel to another, from inside its call.
class HandingOverHandler : public IWrappedEchoHandler {
 public:
  HandingOverHandler(CWrappedEchoListener& listener, IWrappedEchoHandler& next) : listener(listener), next(next) {}
  void OnWrappedData(const unsigned char*, std::uint32_t) override {
    ++calls;
    // An unregister made from within the handler's own call must not wait for that call to end, or
    // it would wait for itself.
    listener.unregisterHandler('O', this);
    listener.registerHandler('P', &next);
  }
  int calls = 0;

 private:
  CWrappedEchoListener& listener;
  IWrappedEchoHandler& next;
};

TEST_F(WrappedEchoListener, HandlerMayUnregisterItselfAndRegisterAnotherInItsCall) {
  RecordingHandler next;
  HandingOverHandler first(listener, next);
  listener.registerHandler('O', &first);
  const std::uint64_t guards = platform::GuardFailureCount();
  // "one" goes to the first handler, which then gives up 'O' and puts the next one on 'P'. "two"
  // therefore reaches the next handler, and the last chunk finds 'O' free and goes to the main
  // parser.
  Deliver(ChunkFrame('O', "one") + ChunkFrame('P', "two") + ChunkFrame('O', kReply));
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(next.calls, (std::vector<RecordingHandler::CallRecord>{{false, "two", 3}}));
  EXPECT_EQ(sink.take(), (std::vector<std::string>{"POS"}));
  EXPECT_EQ(platform::GuardFailureCount(), guards);
  listener.unregisterHandler('P', &next);
}

// Holds its first call open until the test lets it go.
class HeldHandler : public IWrappedEchoHandler {
 public:
  void OnWrappedData(const unsigned char*, std::uint32_t) override {
    // Later calls return at once. They can come while the entry is still there, and setting the
    // promise a second time would throw.
    if (calls++ > 0) return;
    entered.set_value();
    release.get_future().wait();
    // Noted as the last act of the call: true when unregisterHandler() had not yet returned to the
    // other thread by then.
    endedBeforeUnregister = !unregistered.load();
  }
  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<int> calls{0};
  std::atomic<bool> unregistered{false};
  bool endedBeforeUnregister = false;
};

TEST_F(WrappedEchoListener, UnregisterFromAnotherThreadWaitsForTheCallInFlight) {
  HeldHandler handler;
  listener.registerHandler('O', &handler);
  // A stream of its own: the held chunk stays in use on the receiver thread while Deliver() goes
  // on parsing with the fixture's stream.
  CKVLMessageBuffer receiverStream;
  const std::string frame = ChunkFrame('O', "held");
  ASSERT_TRUE(receiverStream.AppendData(reinterpret_cast<const unsigned char*>(frame.data()), static_cast<int>(frame.size())));
  bool needMore = false;
  CKVLMessage* chunk = receiverStream.ParseNextMessage(needMore);
  ASSERT_NE(chunk, nullptr);
  auto receiver = std::async(std::launch::async, [&] { return listener.handle(chunk); });
  // Unregistering must not start before the handler is inside its call, otherwise there would be
  // nothing to wait for.
  ASSERT_EQ(handler.entered.get_future().wait_for(testsupport::kSoon), std::future_status::ready);

  auto port = std::async(std::launch::async, [&] {
    listener.unregisterHandler('O', &handler);
    // Set after the unregister has returned, which is what the held call checks at its end.
    handler.unregistered = true;
  });
  // Once the entry is gone, the channel's chunks reach the parser; the
  // unregister itself still waits for the call.
  EXPECT_TRUE(testsupport::Eventually([&] {
    // Repeated because the other thread may not have removed the entry yet. Until then the chunk
    // goes to the held handler, which ignores it; afterwards the reply turns up in the sink. It
    // also shows that the held call does not block other chunks.
    Deliver(ChunkFrame('O', kReply));
    return !sink.take().empty();
  }));
  // The entry is gone but the call is still held, so the unregister must not have returned even
  // after 50 ms.
  EXPECT_NE(port.wait_for(std::chrono::milliseconds(50)), std::future_status::ready);
  // Lets the held call end. After that both threads have to finish, the unregister as well as the
  // handle() that carried the call.
  handler.release.set_value();
  ASSERT_EQ(port.wait_for(testsupport::kSoon), std::future_status::ready);
  ASSERT_EQ(receiver.wait_for(testsupport::kSoon), std::future_status::ready);
  EXPECT_TRUE(receiver.get());
  EXPECT_TRUE(handler.endedBeforeUnregister);
}

}  // namespace
