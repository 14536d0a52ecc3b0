#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "demo/demo_receiver.h"
#include "device/receiver_driver.h"
#include "platform/text_codec.h"
#include "receiver/data_messages.h"
#include "receiver/link_messages.h"
#include "receiver/messages.h"
#include "receiver/position_messages.h"
#include "receiver/satellite_messages.h"

namespace demotest {

// One thing the demo handed to the model's sink.
struct Seen {
  std::int32_t id = -1;  // message id; 0 a status, 126 a transfer event
  std::string tag;       // replies: tag; statuses: the status; transfers: the text
  std::string text;      // replies: text; transfers: the kind
};

// The model's receiver sink as the demo sees it: it keeps what arrives, in
// order, and copies of the messages whose fields the tests read.
class MessageLog : public IReceiverDeviceSink {
 public:
  bool OnMessage(CMessageBase* message) override {
    const auto* status = dynamic_cast<const ConnectionStatusMessage*>(message);
    add({0, status != nullptr ? std::to_string(status->GetStatus()) : "?", ""});
    return true;
  }
#define SONDREL_RECEIVER_SINK_OPERATION(Name) \
  void Name(CMessageBase& message) override { route(message); }
#include "device/receiver_sink.def"
#undef SONDREL_RECEIVER_SINK_OPERATION

  std::vector<Seen> all() const {
    std::scoped_lock guard(lock_);
    return seen_;
  }
  std::vector<std::int32_t> ids() const {
    std::vector<std::int32_t> out;
    for (const Seen& s : all()) out.push_back(s.id);
    return out;
  }
  // Replies only, as (tag, text).
  std::vector<std::pair<std::string, std::string>> replies() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Seen& s : all())
      if (s.id == 2) out.emplace_back(s.tag, s.text);
    return out;
  }
  // The copies kept of one class, in arrival order.
  template <class M>
  std::vector<M> of() const {
    std::scoped_lock guard(lock_);
    return std::get<std::vector<M>>(kept_);
  }
  std::size_t count(std::int32_t id) const {
    std::size_t n = 0;
    for (const Seen& s : all()) n += s.id == id ? 1 : 0;
    return n;
  }
  // Waits (real time, bounded) until n things of the id arrived.
  bool waitFor(std::int32_t id, std::size_t n) const {
    for (int i = 0; i < 4000; ++i) {
      if (count(id) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  void clear() {
    std::scoped_lock guard(lock_);
    seen_.clear();
    std::apply([](auto&... v) { (v.clear(), ...); }, kept_);
  }

 private:
  using Kept =
      std::tuple<std::vector<CKVLMessage_PG>, std::vector<CKVLMessage_GT>, std::vector<CKVLMessage_SG>,
                 std::vector<CKVLMessage_SP>, std::vector<CKVLMessage_EpochEnd>, std::vector<CKVLMessage_DL>,
                 std::vector<CKVLMessage_LH>, std::vector<CKVLMessage_LC>, std::vector<CKVLMessage_PS>,
                 std::vector<CKVLMessage_UO>, std::vector<CKVLMessage_RP>, std::vector<CKVLMessage_CT>,
                 std::vector<CKVLGenericFrameMessage>>;

  void add(Seen s) {
    std::scoped_lock guard(lock_);
    seen_.push_back(std::move(s));
  }
  template <class M>
  void keepIf(const CMessageBase& message) {
    if (const auto* typed = dynamic_cast<const M*>(&message))
      std::get<std::vector<M>>(kept_).push_back(*typed);
  }
  void route(CMessageBase& message) {
    if (const auto* reply = dynamic_cast<const CKVLTextMessage*>(&message)) {
      add({message.id(), reply->getTag().c_str(), platform::WideToUtf8(reply->getText().c_str())});
      return;
    }
    if (const auto* event = dynamic_cast<const DemoTransferEvent*>(&message)) {
      add({message.id(), platform::WideToUtf8(event->GetText()), std::to_string(event->GetKind())});
      return;
    }
    // The message and its copy under one lock: whoever sees the one sees the other.
    std::scoped_lock guard(lock_);
    seen_.push_back({message.id(), "", ""});
    std::apply([&](auto&... v) { (keepIf<typename std::decay_t<decltype(v)>::value_type>(message), ...); },
               kept_);
  }

  mutable std::mutex lock_;
  std::vector<Seen> seen_;
  Kept kept_;
};

}  // namespace demotest
