#include "listeners/long_range_proxy_port.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "device/app_messages.h"
#include "device/receiver_model.h"
#include "listeners/command_reply_listener.h"
#include "model/receiver_model_impl.h"
#include "platform/trace.h"

// ---- Event forwarding ------------------------------------------------------------

EventForwarder::EventForwarder(Target target) : target_(std::move(target)) {}

EventForwarder::~EventForwarder() = default;

bool EventForwarder::PostEvent(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
  // The target is called under the lock, so that clear() waits for it.
  std::scoped_lock guard(lock_);
  if (target_) target_(message, wParam, lParam);
  return true;
}

void EventForwarder::clear() {
  std::scoped_lock guard(lock_);
  target_ = nullptr;
}

// ---- The receiver the proxy talks to ---------------------------------------------

namespace {

std::atomic<ProxyReceiverGetter> g_receiverGetter{nullptr};

// The model's chunk dispatcher: the echo listener of its running connection.
CWrappedEchoListener* ChunkDispatcherOf(IReceiverModel* model) {
  auto* impl = dynamic_cast<CReceiverModelImpl*>(model);
  return impl != nullptr ? dynamic_cast<CWrappedEchoListener*>(impl->GetEchoListener()) : nullptr;
}

// The frames' place of payload byte i: each full chunk is a header of six
// bytes, 128 payload bytes, two check digits and a line end.
constexpr unsigned int kFrameHead = 6;
constexpr unsigned int kFrameCheck = 2;

unsigned int FramedPlace(unsigned int i) {
  const unsigned int chunk = CKVLChunkWriter::kChunkPayload;
  return i / chunk * (chunk + CKVLChunkWriter::kFrameOverhead) + kFrameHead + i % chunk;
}

// Where the check digits of the chunk that holds payload byte i end.
unsigned int CheckEnd(unsigned int i, unsigned int size) {
  const unsigned int chunk = CKVLChunkWriter::kChunkPayload;
  const unsigned int first = i / chunk * chunk;
  const unsigned int length = std::min(chunk, size - first);
  return FramedPlace(first) + length + kFrameCheck;
}

}  // namespace

ProxyReceiverGetter SetProxyReceiverGetter(ProxyReceiverGetter getter) {
  return g_receiverGetter.exchange(getter);
}

IReceiverModel* ProxyReceiver() {
  const ProxyReceiverGetter getter = g_receiverGetter.load();
  return getter != nullptr ? getter() : nullptr;
}

namespace vrn::comm::vrn_ports {

BtakOxaProxyPort::BtakOxaProxyPort()
    : eventSinkHolder_(std::make_shared<EventForwarder>(
          [this](std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
            onEvent(message, wParam, lParam);
          })),
      chunkWriter_(kChannel, CKVLChunkWriter::kChunkPayload) {
  std::scoped_lock guard(pipesLock_);
  makePipesLocked();
}

BtakOxaProxyPort::~BtakOxaProxyPort() {
  close();
  // A reply listener somebody still holds must reach nothing freed.
  eventSinkHolder_->clear();
  std::scoped_lock guard(pipesLock_);
  ProxyPipeRegistry::getInstance()->remove(pipeId_);
}

void BtakOxaProxyPort::makePipesLocked() {
  if (pipeId_ != 0) ProxyPipeRegistry::getInstance()->remove(pipeId_);
  receivePipe_ = std::make_shared<BlockingBytePipe>(kPipeCapacity);
  sendPipe_ = std::make_shared<BlockingBytePipe>(kPipeCapacity);
  pipeId_ = ProxyPipeRegistry::getInstance()->add(sendPipe_);
  pipesClosed_ = false;
}

std::shared_ptr<BlockingBytePipe> BtakOxaProxyPort::receivePipe() {
  std::scoped_lock guard(pipesLock_);
  return receivePipe_;
}

std::int32_t BtakOxaProxyPort::pipeId() const {
  std::scoped_lock guard(pipesLock_);
  return pipeId_;
}

void BtakOxaProxyPort::removeReplyListeners(IReceiverModel* model,
                                            CRTListener* const (&listeners)[kSetupCount]) {
  // The list deletes them as it removes them; one it no longer holds it has
  // deleted already.
  for (CRTListener* listener : listeners)
    if (listener != nullptr) model->RemoveReplyListener(listener);
}

bool BtakOxaProxyPort::open() {
  if (open_) close();
  open_ = false;
  IReceiverModel* model = ProxyReceiver();
  if (model == nullptr) {
    vrnutils::TraceA("[BtakOxaProxyPort::open] no receiver to reach the instrument through");
    return false;
  }
  {
    // A closed port carries nothing: it gets new pipes, registered anew.
    std::scoped_lock guard(pipesLock_);
    if (pipesClosed_) makePipesLocked();
  }
  // A close before this open leaves its signal behind: it is not this wait's.
  replySignal_.waitFor(0);
  outcome_ = kPending;

  CRTListener* listeners[kSetupCount] = {};
  bool added = true;
  for (std::size_t i = 0; i < kSetupCount && added; ++i) {
    const std::uint32_t request = ++requestCounter_;
    CCommandReplyListener* listener =
        CreateCommandReplyListener(eventSinkHolder_, kSetupTags[i], request, 0, 1);
    added = listener != nullptr && model->AddReplyListener(listener);
    if (!added) delete listener;
    listeners[i] = added ? listener : nullptr;
  }
  if (!added) {
    removeReplyListeners(model, listeners);
    vrnutils::TraceA("[BtakOxaProxyPort::open] the reply listeners could not be added");
    return false;
  }

  model->SetPortEcho(kProxyPortId);
  replySignal_.waitFor(kSetupReplyMs);
  removeReplyListeners(model, listeners);

  const int outcome = outcome_.load();
  if (outcome == kPending) {
    vrnutils::TraceA("[BtakOxaProxyPort::open] no reply to the proxy set-up");
    return false;
  }
  if (outcome != kSucceeded) {
    vrnutils::TraceA("[BtakOxaProxyPort::open] the receiver refused the proxy set-up");
    return false;
  }
  CWrappedEchoListener* dispatcher = ChunkDispatcherOf(model);
  if (dispatcher == nullptr) {
    vrnutils::TraceA("[BtakOxaProxyPort::open] the receiver hands out no chunk payloads");
    return false;
  }
  dispatcher->registerHandler(kChannel, this);
  chunkDispatcher_ = dispatcher;
  open_ = true;
  return true;
}

void BtakOxaProxyPort::close() {
  if (!open_) {
    // Ends an open that waits for its replies.
    replySignal_.set();
    return;
  }
  // A dispatcher the model no longer has went with the connection it served.
  if (chunkDispatcher_ != nullptr && ChunkDispatcherOf(ProxyReceiver()) == chunkDispatcher_)
    chunkDispatcher_->unregisterHandler(kChannel, this);
  chunkDispatcher_ = nullptr;
  {
    std::scoped_lock guard(pipesLock_);
    ProxyPipeRegistry::getInstance()->remove(pipeId_);
    sendPipe_->close();
    receivePipe_->close();
    pipesClosed_ = true;
  }
  open_ = false;
}

bool BtakOxaProxyPort::isOpen() { return open_; }

void BtakOxaProxyPort::onEvent(std::uint32_t messageId, std::uint32_t wParam, std::uint32_t lParam) {
  if (messageId != AppMessage(5047)) {
    vrnutils::ReportGuardFailure(__FILE__, __LINE__, "messageId",
                                 "does not match (IM_GNSS_RECEIVER_REPLIED).");
    return;
  }
  if (outcome_.load() != kPending) return;
  const std::uint32_t code = wParam & 0xFFFF;
  // A refusal of any of the commands ends the wait; only the reply to the
  // last one ends it with success.
  int outcome = kPending;
  if (code != 1)
    outcome = kRefused;
  else if (lParam == requestCounter_.load())
    outcome = kSucceeded;
  if (outcome == kPending) return;
  int pending = kPending;
  if (outcome_.compare_exchange_strong(pending, outcome)) replySignal_.set();
}

void BtakOxaProxyPort::OnWrappedData(const unsigned char* data, std::uint32_t length) {
  process(data, length);
}

void BtakOxaProxyPort::process(const unsigned char* data, std::uint32_t length) {
  if (data == nullptr || length == 0) return;
  trace("process", data, length);
  // The receiver thread waits no longer for a reader that does not read.
  if (!receivePipe()->write(data, length, AsyncTimer(kProcessMs)))
    vrnutils::TraceA(
        "[BtakOxaProxyPort::process] the instrument's bytes found no room in time: up to %u lost", length);
}

void BtakOxaProxyPort::trace(const char* operation, const unsigned char* data, unsigned int size) {
  if (!isTraceEnabled() || size == 0) return;
  const std::string label = std::string("[BtakOxaProxyPort::") + operation + "] ";
  vrnutils::TraceRaw(label.c_str(), data, size);
}

bool BtakOxaProxyPort::receiveByte(unsigned char* byte, const AsyncTimer& timer) {
  if (byte == nullptr) return false;
  unsigned int count = 0;
  receivePipe()->read(byte, 1, timer, &count);
  if (count == 0) return false;
  trace("receiveByte", byte, 1);
  return true;
}

int BtakOxaProxyPort::receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) {
  if (buffer == nullptr || size == 0) return 0;
  unsigned int count = 0;
  receivePipe()->read(buffer, size, timer, &count);
  trace("receiveFast", buffer, count);
  return static_cast<int>(count);
}

int BtakOxaProxyPort::receiveImmediately(unsigned char* buffer, unsigned int size) {
  if (buffer == nullptr || size == 0) return 0;
  const std::shared_ptr<BlockingBytePipe> pipe = receivePipe();
  const unsigned int held = pipe->available();
  if (held == 0) return 0;
  unsigned int count = 0;
  pipe->read(buffer, std::min(held, size), AsyncTimer(kImmediateReadMs), &count);
  trace("receiveImmediately", buffer, count);
  return static_cast<int>(count);
}

IPort::RetCode BtakOxaProxyPort::send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) {
  return sendFrames(data, size, timer, 0, 0);
}

IPort::RetCode BtakOxaProxyPort::sendSensitive(const unsigned char* data, unsigned int size,
                                               const AsyncTimer& timer, unsigned int maskFrom,
                                               unsigned int maskLength) {
  return sendFrames(data, size, timer, maskFrom, maskLength);
}

IPort::RetCode BtakOxaProxyPort::sendFrames(const unsigned char* data, unsigned int size,
                                            const AsyncTimer& timer, unsigned int maskFrom,
                                            unsigned int maskLength) {
  if (data == nullptr && size != 0) return PortError;
  const unsigned int secretFrom = std::min(maskFrom, size);
  const unsigned int secretTo = maskLength > size - secretFrom ? size : secretFrom + maskLength;
  if (isTraceEnabled() && size > 0) {
    std::vector<unsigned char> shown(data, data + size);
    std::fill(shown.begin() + secretFrom, shown.begin() + secretTo, kMaskByte);
    trace("send", shown.data(), size);
  }
  IReceiverModel* model = ProxyReceiver();
  if (model == nullptr) return PortError;
  if (size == 0) return Ok;

  std::shared_ptr<BlockingBytePipe> pipe;
  std::int32_t id = 0;
  {
    std::scoped_lock guard(pipesLock_);
    pipe = sendPipe_;
    id = pipeId_;
  }
  bool written = false;
  {
    std::scoped_lock guard(sendLock_);
    const std::vector<unsigned char>& frames = chunkWriter_.Wrap(size, data);
    const auto n = static_cast<unsigned int>(frames.size());
    if (secretTo > secretFrom) {
      // The secret's frames from its first byte to the check digits after
      // its last: the check would tell of the bytes it covers.
      const unsigned int from = FramedPlace(secretFrom);
      const unsigned int to = CheckEnd(secretTo - 1, size);
      written = pipe->writeSecret(frames.data(), n, timer, from, to - from);
    } else {
      written = pipe->write(frames.data(), n, timer);
    }
  }
  if (!written) return NoTime;
  model->SendData(static_cast<DataSourceKey>(id), true);
  return Ok;
}

unsigned long BtakOxaProxyPort::waitCommEvent(unsigned long) { return 0; }
bool BtakOxaProxyPort::setCommMask(unsigned long) { return false; }
IPort::RetCode BtakOxaProxyPort::purge() { return Ok; }
bool BtakOxaProxyPort::isValid() { return true; }
int BtakOxaProxyPort::getBaudRate() { return 115200; }
IPort::RetCode BtakOxaProxyPort::setBaudRate(int) { return Ok; }
IPort::RetCode BtakOxaProxyPort::setBaudRateValue(unsigned long) { return Ok; }
IPort::RetCode BtakOxaProxyPort::setFlowControl(int) { return Ok; }
IPort::RetCode BtakOxaProxyPort::setParity(int) { return Ok; }
IPort::RetCode BtakOxaProxyPort::setStopBits(int) { return Ok; }
IPort::RetCode BtakOxaProxyPort::setByteSize(int) { return Ok; }
IPort::RetCode BtakOxaProxyPort::setBreak() { return Ok; }
IPort::RetCode BtakOxaProxyPort::clearBreak() { return Ok; }
unsigned long BtakOxaProxyPort::getLinkHandle() { return 0; }
bool BtakOxaProxyPort::isLinkAlive() { return true; }

}  // namespace vrn::comm::vrn_ports
