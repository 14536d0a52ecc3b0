#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "listeners/wrapped_echo_listener.h"
#include "platform/export.h"
#include "ports/port.h"
#include "receiver/chunk_writer.h"
#include "runtime/byte_pipe.h"
#include "runtime/event_sink.h"
#include "runtime/worker_thread.h"

class CRTListener;
class IReceiverModel;

// Passes the events a listener posts to a target that may go first: the
// listener holds the forwarder, and the target's owner clears it before the
// target goes, which waits for a call under way. A cleared forwarder passes
// nothing on.
class SONDREL_API EventForwarder : public vrn::msgs::IEventSink {
 public:
  using Target = std::function<void(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam)>;

  explicit EventForwarder(Target target);
  ~EventForwarder() override;

  bool PostEvent(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) override;
  void clear();

 private:
  std::mutex lock_;
  Target target_;
};

// The receiver model the long-range proxy and its strategy talk to (the
// current receiver); the library installs it when it loads. Null: none.
// Gives the getter it replaces.
using ProxyReceiverGetter = IReceiverModel* (*)();
SONDREL_API ProxyReceiverGetter SetProxyReceiverGetter(ProxyReceiverGetter getter);
SONDREL_API IReceiverModel* ProxyReceiver();

namespace vrn::comm::vrn_ports {

// Reaches a second instrument through the connected GNSS receiver's
// long-range link, inside the receiver's own message stream: what is sent
// goes to the receiver as chunk frames of channel 'O', which the receiver
// driver writes out of the send pipe when asked (command 5 with the pipe's
// number), and the instrument's answers come back as chunk payloads of the
// same channel into the receive pipe. open asks the driver for its proxy
// set-up and waits for the four replies.
class SONDREL_API BtakOxaProxyPort : public RSPort, private IWrappedEchoHandler {
 public:
  static constexpr unsigned int kPipeCapacity = 10240;
  static constexpr std::int32_t kProxyPortId = 300201;
  static constexpr char kChannel = 'O';
  static constexpr std::int64_t kSetupReplyMs = 20000;
  static constexpr unsigned int kProcessMs = 1000;
  static constexpr unsigned int kImmediateReadMs = 500;
  // The set-up commands' tags, in the order the driver sends them.
  static constexpr const wchar_t* kSetupTags[] = {L"OXA_PROXY_SETUP", L"SET_PROXY_EWRAP", L"SET_PROXY_ECHO",
                                                  L"SET_PROXY_ECHO_PORT"};
  static constexpr std::size_t kSetupCount = std::size(kSetupTags);

  BtakOxaProxyPort();
  ~BtakOxaProxyPort() override;

  // Runs the receiver's proxy set-up: true once the last command was taken,
  // false at a refusal, after 20 s without the replies, or when closed meanwhile.
  bool open();
  void close() override;
  bool isOpen() override;

  // A reply event of the set-up commands; the receiver thread.
  void onEvent(std::uint32_t messageId, std::uint32_t wParam, std::uint32_t lParam);
  // A payload of channel 'O'; the receiver thread.
  void process(const unsigned char* data, std::uint32_t length);

  bool receiveByte(unsigned char* byte, const AsyncTimer& timer) override;
  int receiveImmediately(unsigned char* buffer, unsigned int size) override;
  int receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) override;
  unsigned long waitCommEvent(unsigned long mask) override;
  bool setCommMask(unsigned long mask) override;
  RetCode send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) override;
  // The secret stays marked in the send pipe, so that the receiver's link
  // traces and records it masked.
  RetCode sendSensitive(const unsigned char* data, unsigned int size, const AsyncTimer& timer,
                        unsigned int maskFrom, unsigned int maskLength) override;
  RetCode purge() override;
  bool isValid() override;
  int getBaudRate() override;
  RetCode setBaudRate(int baudIndex) override;
  RetCode setBaudRateValue(unsigned long rate) override;
  RetCode setFlowControl(int mode) override;
  RetCode setParity(int code) override;
  RetCode setStopBits(int code) override;
  RetCode setByteSize(int bits) override;
  RetCode setBreak() override;
  RetCode clearBreak() override;
  unsigned long getLinkHandle() override;
  bool isLinkAlive() override;

  // The number the send pipe is registered under, for the driver's command 5.
  std::int32_t pipeId() const;

 private:
  // The outcome of the last set-up.
  enum Outcome : int { kPending, kSucceeded, kRefused };

  void OnWrappedData(const unsigned char* data, std::uint32_t length) override;
  // New pipes, the send pipe registered; under pipesLock_.
  void makePipesLocked();
  std::shared_ptr<BlockingBytePipe> receivePipe();
  // Frames the data into the send pipe and asks the driver to send them.
  RetCode sendFrames(const unsigned char* data, unsigned int size, const AsyncTimer& timer,
                     unsigned int maskFrom, unsigned int maskLength);
  void trace(const char* operation, const unsigned char* data, unsigned int size);
  void removeReplyListeners(IReceiverModel* model, CRTListener* const (&listeners)[kSetupCount]);

  std::shared_ptr<EventForwarder> eventSinkHolder_;
  std::atomic<std::uint32_t> requestCounter_{0};
  aux_std::MutexCondition replySignal_;
  std::atomic<int> outcome_{kPending};

  // The pipes and their number: replaced by an open after a close.
  mutable std::mutex pipesLock_;
  std::shared_ptr<BlockingBytePipe> receivePipe_;
  std::shared_ptr<BlockingBytePipe> sendPipe_;
  std::int32_t pipeId_ = 0;
  bool pipesClosed_ = false;

  std::atomic<bool> open_{false};
  // The echo listener that hands this port its payloads while open.
  CWrappedEchoListener* chunkDispatcher_ = nullptr;
  // send's frames; one sender at a time.
  std::mutex sendLock_;
  CKVLChunkWriter chunkWriter_;
};

}  // namespace vrn::comm::vrn_ports
