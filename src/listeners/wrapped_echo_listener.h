#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "device/listener.h"
#include "device/receiver_driver.h"
#include "device/receiver_model.h"
#include "platform/export.h"
#include "receiver/chunk_writer.h"
#include "receiver/message_stream.h"

// What takes over the bytes of one channel of the receiver's chunk frames.
class SONDREL_API IWrappedEchoHandler {
 public:
  // The payload; null with a length of 0 for an empty chunk. Called on the
  // receiver thread.
  virtual void OnWrappedData(const unsigned char* data, std::uint32_t length) = 0;

 protected:
  ~IWrappedEchoHandler() = default;
};

// Routes the payload of each chunk frame (">>", length, channel, payload) by
// its channel character:
//   a registered handler  takes it, before any route below;
//   'E'                   into the relay-corrections buffer;
//   'f', 'r'              back to the first receiver, re-wrapped on channel
//                         'c' in chunks of at most 128 bytes, through the
//                         process-wide send buffer;
//   'x'                   through a parser of its own;
//   any other             through the main parser.
// What a parser cuts out of its payloads goes to the device's message
// handler, as if read from the port; a message split over chunks waits
// there for its rest.
//
// Handlers come and go from any thread, and from inside a handler's own
// call. Unregistering returns only once a call of that handler on another
// thread has ended, so the caller may then let it go.
class SONDREL_API CWrappedEchoListener : public CRTListener {
 public:
  static constexpr ListId kList = ListId::kChunkListener;
  static constexpr char kResendChannel = 'c';

  // The model whose receiver the 'f' and 'r' frames go to.
  using SendModel = IReceiverModel* (*)();

  // messageSink: not owned; it must outlive the listener.
  CWrappedEchoListener(IReceiverMessageHandler* messageSink, SendModel sendModel);
  ~CWrappedEchoListener() override;

  bool handle(CMessageBase* message) override;

  // Replaces any handler of the channel.
  void registerHandler(char channel, IWrappedEchoHandler* handler);
  // A channel with no entry, or with another handler, writes a guard line and
  // changes nothing.
  void unregisterHandler(char channel, IWrappedEchoHandler* handler);

 private:
  struct Call {
    IWrappedEchoHandler* handler;
    std::thread::id thread;
  };

  // True when a handler took the payload.
  bool CallHandler(char channel, const unsigned char* data, std::uint32_t length);
  void Resend(const unsigned char* data, std::uint32_t length);
  void Feed(CKVLEchoMessageBuffer& parser, const unsigned char* data, std::uint32_t length);
  void Parse(CKVLEchoMessageBuffer& parser);

  CKVLEchoMessageBuffer mainParser;
  CKVLEchoMessageBuffer secondParser;
  CKVLChunkWriter rewrapper;
  IReceiverMessageHandler* messageSink;
  SendModel sendModel;
  // The parsers a call further out on this thread is parsing: a chunk parsed
  // out of a payload only feeds one, and that loop takes up the rest, so the
  // chunk the lists are still handing round is not decoded over.
  const CKVLEchoMessageBuffer* parsing[2] = {nullptr, nullptr};

  std::mutex lock;
  std::condition_variable callEnded;
  std::map<char, IWrappedEchoHandler*> handlers_;
  // The handler calls under way.
  std::vector<Call> calls;
};

// Makes the listener the receiver model starts with, over the device's
// message handler, sending 'f' and 'r' frames through the given model.
SONDREL_API void RegisterWrappedEchoListener(CWrappedEchoListener::SendModel sendModel);
