#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_proxy.h"
#include "device/receiver_model.h"
#include "platform/clock.h"
#include "session/gnss_helper.h"
#include "support/counting_clock.h"
#include "support/wait.h"

namespace sessiontest {

class FakeSessionModel;

// The proxy of a fake model: a status the session gives the device is
// written into the model's journal.
class JournalProxy : public DeviceProxy {
 public:
  explicit JournalProxy(FakeSessionModel& model) : model_(model) {}
  void SetConnectionStatus(int status) override;

 private:
  FakeSessionModel& model_;
};

// A receiver model as the session sees it: its lists hold what the session
// registers (a removed listener its list owns is deleted, as the real lists
// do), and every command the session gives it is written into a journal
// ("9:7", "103", "status:7", ...). Any thread.
class FakeSessionModel : public IReceiverModel {
 public:
  FakeSessionModel() = default;
  ~FakeSessionModel() override {
    for (auto& [list, listeners] : lists_)
      for (CRTListener* l : listeners) delete l;
  }

#define SONDREL_LISTENER_LIST(field, Name)                                    \
  bool Add##Name(CRTListener* l) override { return add(ListId::k##Name, l); } \
  bool Remove##Name(CRTListener* l) override { return remove(ListId::k##Name, l); }
#define SONDREL_LISTENER_LIST_OWN_OPS(field, Name) SONDREL_LISTENER_LIST(field, Name)
#include "device/listener_lists.def"
#undef SONDREL_LISTENER_LIST
#undef SONDREL_LISTENER_LIST_OWN_OPS

  int GetConnectionStatus() override { return status.load(); }
  int GetDeviceType() override { return deviceType.load(); }
  const DeviceDetectorRecord* GetDeviceDetector() override { return hasDetector ? &detector : nullptr; }
  DeviceProxy* GetDeviceProxy() override { return &proxy_; }

  bool QueryAboutInfo(int groups) override { return note("9:" + std::to_string(groups)); }
  bool QueryCurrentPort() override { return note("103"); }
  bool QueryReceiverRole() override { return note("82"); }
  bool QueryModemIds() override { return note("84"); }
  bool QueryBluetoothClientAddress() override { return note("220"); }
  bool DetectAttachedDevice() override { return note("194"); }
  bool SetDynamicMode() override { return note("93"); }
  bool QueryFileSystemInfo() override { return note("16"); }
  bool QueryCurrentLogFile() override { return note("13"); }
  bool QueryStorageStatus(int storage) override { return note("28:" + std::to_string(storage)); }
  bool SendEventText(const CVrnStringA& text) override { return note(std::string("29:") + text.c_str()); }
  bool StoreMeasurementInterval(int ms) override { return note("196:" + std::to_string(ms)); }
  bool WriteLogEvent(const LogEventRecord& r) override {
    std::string text = "30:";
    if (r.hasAntenna)
      text += "ant=" + std::to_string(r.antennaHeight) + (r.antennaCMark.present ? "C" : "") + ";";
    if (r.dynamics.present) text += r.dynamics.value ? "static;" : "dynamic;";
    if (r.login.present) text += "login=" + Narrow(r.login.text.c_str()) + ";";
    if (r.description.present) text += "dsc=" + Narrow(r.description.text.c_str()) + ";";
    if (r.timePerPoint.present) text += "tpp=" + std::to_string(r.timePerPoint.time) + ";";
    return note(text);
  }

  bool note(const std::string& entry) {
    std::scoped_lock guard(lock_);
    journal_.push_back(entry);
    return true;
  }
  std::vector<std::string> take() {
    std::scoped_lock guard(lock_);
    return std::exchange(journal_, {});
  }
  std::vector<CRTListener*> listeners(ListId list) {
    std::scoped_lock guard(lock_);
    return lists_[list];
  }
  std::size_t count(ListId list) { return listeners(list).size(); }
  // Hands a message to the listeners of a list, as a notifying list does.
  void deliver(ListId list, CMessageBase& message) {
    std::scoped_lock guard(lock_);
    for (CRTListener* l : lists_[list]) l->handle(&message);
  }

  std::atomic<int> status{ECS_DISCONNECTED};
  std::atomic<int> deviceType{1};
  DeviceDetectorRecord detector;
  bool hasDetector = true;

 private:
  static std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; *text != 0; ++text) out += static_cast<char>(*text);
    return out;
  }
  bool add(ListId list, CRTListener* l) {
    std::scoped_lock guard(lock_);
    auto& held = lists_[list];
    if (std::find(held.begin(), held.end(), l) == held.end()) held.push_back(l);
    return true;
  }
  bool remove(ListId list, CRTListener* l) {
    std::scoped_lock guard(lock_);
    auto& held = lists_[list];
    const auto it = std::find(held.begin(), held.end(), l);
    if (it == held.end()) return false;
    held.erase(it);
    // As the real model: the Bluetooth link list deletes what it takes off.
    if (l->isOwnedByList() || list == ListId::kBsListener) delete l;
    return true;
  }

  std::recursive_mutex lock_;
  std::map<ListId, std::vector<CRTListener*>> lists_;
  std::vector<std::string> journal_;
  JournalProxy proxy_{*this};
};

inline void JournalProxy::SetConnectionStatus(int status) {
  model_.note("status:" + std::to_string(status));
  model_.status.store(status);
}

// Receiver 0 and 1 as two fake models; a model counts as made once created.
class FakeSessionModels : public vrn::comm::ISessionModels {
 public:
  IReceiverModel* GetCurrentReceiver(std::uint32_t index) override {
    created[index == 1 ? 1 : 0] = true;
    return &models[index == 1 ? 1 : 0];
  }
  bool IsReceiverCreated(std::uint32_t index) override { return created[index == 1 ? 1 : 0].load(); }

  FakeSessionModel models[2];
  std::atomic<bool> created[2] = {false, false};
};

// A session over fake models on a clock that only the test moves. The
// session is made in SetUp (receiver 0 initialised) and released in TearDown.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vrn::comm::session_timers::ResetIntervals();
    vrn::comm::SetSessionModels(&models_);
    ASSERT_NE(vrn::comm::GnssHelper::GetInstance(), nullptr);
    session_ = vrn::comm::GnssHelper::Current();
    ASSERT_TRUE(session_->Flush());
  }
  void TearDown() override {
    vrn::comm::GnssHelper::ReleaseInstance();
    vrn::comm::SetSessionModels(nullptr);
    vrn::comm::session_timers::ResetIntervals();
  }

  FakeSessionModel& model(std::uint32_t index = 0) { return models_.models[index]; }
  // Posts into the session's window and waits until it was handled.
  void Post(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
    session_->WindowSink()->PostEvent(message, wParam, lParam);
    ASSERT_TRUE(session_->Flush());
  }
  // A connection status of receiver index's model, as its listener posts it.
  void Status(int status, std::uint32_t index = 0) {
    Post(AppMessageId(5002), static_cast<std::uint32_t>(status),
         index << 16 | (static_cast<std::uint32_t>(model(index).deviceType.load()) & 0xFFFF));
  }
  static std::uint32_t AppMessageId(std::uint32_t offset) { return 0x8000 + offset; }
  // Moves the clock and gives the timer thread, when one runs, the time to
  // look at it, then waits for the window to have handled what is queued.
  // What a due tick does is waited for with Eventually.
  void Advance(std::int64_t ms) {
    clock_.advanceMs(ms);
    clock_.awaitMoreReads(3);
    ASSERT_TRUE(session_->Flush());
  }

  testsupport::CountingClock clock_{1000 * platform::kNsPerMs, false};
  platform::ScopedClock use_{clock_};
  FakeSessionModels models_;
  vrn::comm::GnssHelper* session_ = nullptr;
};

}  // namespace sessiontest
