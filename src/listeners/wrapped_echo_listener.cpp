/*
 * Takes the chunk frames of a receiver apart by channel and passes each payload to a registered
 * handler, a buffer, the first receiver or a parser. A parsed message goes to the message sink and
 * may come back into handle as another chunk, so feeding a parser and running it are kept apart.
 * The handler map and the list of running calls share one lock, which is not held while a handler
 * runs. RegisterWrappedEchoListener makes the model create this listener at its start.
 */
#include "listeners/wrapped_echo_listener.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <span>

#include "model/receiver_model_impl.h"
#include "platform/trace.h"
#include "receiver/messages.h"
#include "receiver/relay_buffers.h"

namespace {

constexpr const char* kSource = "RTListeners\\WrappedEchoListener";
constexpr char kCorrectionsChannel = 'E';
constexpr char kSecondParserChannel = 'x';

bool IsResendChannel(char channel) { return channel == 'f' || channel == 'r'; }

std::atomic<CWrappedEchoListener::SendModel> g_sendModel{nullptr};

// Reads the stored function when the listener is made; one stored later reaches only listeners
// made after it. Gives null when memory runs out.
CRTListener* MakeEchoListener(IReceiverMessageHandler* messageSink) {
  return new (std::nothrow) CWrappedEchoListener(messageSink, g_sendModel.load());
}

}  // namespace

CWrappedEchoListener::CWrappedEchoListener(IReceiverMessageHandler* messageSink, SendModel sendModel)
    : rewrapper(kResendChannel, CKVLChunkWriter::kChunkPayload), messageSink(messageSink), sendModel(sendModel) {}

CWrappedEchoListener::~CWrappedEchoListener() = default;

void CWrappedEchoListener::registerHandler(char channel, IWrappedEchoHandler* handler) {
  std::scoped_lock guard(lock);
  handlers_[channel] = handler;
}

void CWrappedEchoListener::unregisterHandler(char channel, IWrappedEchoHandler* handler) {
  std::unique_lock guard(lock);
  const auto entry = handlers_.find(channel);
  if (entry == handlers_.end()) {
    vrnutils::ReportGuardFailure(kSource, __LINE__, "handlers_.find(id) == handlers_.end()", "should be false.");
    return;
  }
  if (entry->second != handler) {
    vrnutils::ReportGuardFailure(kSource, __LINE__, "handlers_[id]", "does not match (handler).");
    return;
  }
  // Erased before the wait, so that no new call starts through this entry while older ones finish.
  handlers_.erase(entry);
  // A call of it on this thread is the caller itself: waiting would never end.
  const std::thread::id self = std::this_thread::get_id();
  // Compares handlers, not channels: a handler registered for two channels is also waited for
  // while it runs on the other one. The wait releases the lock, which CallHandler needs to take
  // its call off the list.
  callEnded.wait(guard, [&] {
    return std::none_of(calls.begin(), calls.end(),
                        [&](const Call& c) { return c.handler == handler && c.thread != self; });
  });
}

bool CWrappedEchoListener::CallHandler(char channel, const unsigned char* data, std::uint32_t length) {
  std::unique_lock guard(lock);
  const auto entry = handlers_.find(channel);
  // A null handler counts as none, so the payload takes the channel's usual route.
  if (entry == handlers_.end() || entry->second == nullptr) return false;
  IWrappedEchoHandler* handler = entry->second;
  // Noted under the same lock as the lookup. An unregistering thread thus either sees this call or
  // has removed the entry before it could be found.
  calls.push_back({handler, std::this_thread::get_id()});
  // Called without the lock, so that it may register and unregister.
  guard.unlock();
  handler->OnWrappedData(data, length);
  guard.lock();
  // Searched from the back, because a handler can be entered again on the same thread and the
  // innermost call ends first.
  const auto mine = std::find_if(calls.rbegin(), calls.rend(), [&](const Call& c) {
    return c.handler == handler && c.thread == std::this_thread::get_id();
  });
  // Turns the reverse iterator into a forward one to the same element: for the last of three calls
  // it gives index 2.
  calls.erase(std::next(mine).base());
  callEnded.notify_all();
  return true;
}

bool CWrappedEchoListener::handle(CMessageBase* message) {
  const auto* chunk = MessageAs<CKVLMessage_Chunk>(message);
  if (chunk == nullptr) return false;
  const std::span<const unsigned char> payload = chunk->GetPayload();
  const unsigned char* data = payload.empty() ? nullptr : payload.data();
  const auto length = static_cast<std::uint32_t>(payload.size());
  const char channel = chunk->GetChannel();
  // Comes before the built-in routes, so a handler for 'E' keeps the payload out of the
  // corrections buffer.
  if (CallHandler(channel, data, length)) return true;
  if (channel == kCorrectionsChannel) {
    vrnutils::TraceA("getRelayCorrectionsBuffer() %d bytes put into the corrections buffer.",
                     static_cast<int>(length));
    getRelayCorrectionsBuffer()->Write(data, static_cast<int>(length), CSyncReceiveBuffer::kNoTimeout);
  } else if (IsResendChannel(channel)) {
    Resend(data, length);
  } else {
    Feed(channel == kSecondParserChannel ? secondParser : mainParser, data, length);
  }
  return true;
}

void CWrappedEchoListener::Resend(const unsigned char* data, std::uint32_t length) {
  const std::vector<unsigned char>& frames = rewrapper.Wrap(length, data);
  CSyncReceiveBuffer* buffer = GetEchoSendBuffer();
  buffer->Write(frames.data(), static_cast<int>(frames.size()), CSyncReceiveBuffer::kNoTimeout);
  IReceiverModel* model = sendModel != nullptr ? sendModel() : nullptr;
  if (model == nullptr) {
    vrnutils::TraceA("[CWrappedEchoListener::handle] %u bytes not sent: no receiver model", length);
    return;
  }
  model->SendBufferedData(buffer, true);
}

void CWrappedEchoListener::Feed(CKVLEchoMessageBuffer& parser, const unsigned char* data, std::uint32_t length) {
  // A payload past the free space is dropped; the stream compacts as it
  // parses, so that a whole payload always fits behind a waiting frame.
  parser.AppendData(data, static_cast<int>(length));
  // This parser is already being run further out on this thread. The bytes just added are picked
  // up by that loop.
  if (parsing[0] == &parser || parsing[1] == &parser) return;
  Parse(parser);
}

void CWrappedEchoListener::Parse(CKVLEchoMessageBuffer& parser) {
  // Marks the parser as under way for the calls this loop leads to.
  class Mark {
   public:
    Mark(const CKVLEchoMessageBuffer*& slot, const CKVLEchoMessageBuffer& parser) : slot(slot) { slot = &parser; }
    ~Mark() { slot = nullptr; }
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;

   private:
    const CKVLEchoMessageBuffer*& slot;
  };
  // Two slots are enough: there are two parsers, and Feed does not start one that is already
  // marked. A main-parser run can lead to one of the second parser, which then takes the free
  // slot.
  const Mark mark(parsing[0] == nullptr ? parsing[0] : parsing[1], parser);
  bool askedAgain = false;
  for (;;) {
    bool needMore = true;
    CKVLMessage* message = parser.ParseNextMessage(needMore);
    if (message != nullptr) {
      // A decoded message allows a fresh second look for the next failed frame.
      askedAgain = false;
      if (messageSink != nullptr) messageSink->OnMessage(message);
      continue;
    }
    // A frame that failed used the last byte: one more look, then stop.
    if (needMore || askedAgain) break;
    askedAgain = true;
  }
}

void RegisterWrappedEchoListener(CWrappedEchoListener::SendModel sendModel) {
  // Stored before the factory is set, so that the first listener the factory makes already finds
  // it.
  g_sendModel.store(sendModel);
  SetEchoListenerFactory(&MakeEchoListener);
}
