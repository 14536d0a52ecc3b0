#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "session/session_test_kit.h"

namespace sessiontest {

// The fake model with the commands of the identity, connection-check and
// base parts in its journal too: "4:<text>", "199:<major>.<minor>.<third>/
// <model code>", "47:<mask>", "3", "2:<n>", "1:<n>", "134", "239", "133",
// "131", "216:<n>:<text>".
class CommandSessionModel : public FakeSessionModel {
 public:
  bool SendCommandLine(const CVrnStringA& text) override { return note(std::string("4:") + text.c_str()); }
  bool SetCapabilities(const ReceiverCaps& caps) override {
    return note("199:" + std::to_string(caps.firmware.major) + "." + std::to_string(caps.firmware.minor) +
                "." + std::to_string(caps.firmware.build) + "/" + std::to_string(caps.modelCode));
  }
  bool EnableGalileoE5Signals(int mask) override { return note("47:" + std::to_string(mask)); }
  bool CheckConnectionStatus() override { return note("3"); }
  bool Disconnect(int keepPort) override { return note("2:" + std::to_string(keepPort)); }
  bool OpenConnection(int keepPort) override { return note("1:" + std::to_string(keepPort)); }
  bool RestartRpMessageOutput() override { return note("134"); }
  bool SetRpMessageOutput() override { return note("239"); }
  bool SetTxMessageOutput() override { return note("133"); }
  bool EnableBluetoothStatusMessages() override { return note("131"); }
  bool StartBluetoothInquiry(int serviceRecords, const CVrnStringW& nameFilter) override {
    std::string filter;
    for (const wchar_t c : nameFilter.str()) filter += static_cast<char>(c);
    return note("216:" + std::to_string(serviceRecords) + ":" + filter);
  }

  // The journal entries a pattern names, taken: a pattern that ends with
  // ':' names the entries that begin with it, any other one itself.
  std::vector<std::string> takeOnly(const std::vector<std::string>& patterns) {
    std::vector<std::string> kept;
    for (const std::string& entry : take())
      for (const std::string& pattern : patterns)
        if (pattern.ends_with(':') ? entry.starts_with(pattern) : entry == pattern) {
          kept.push_back(entry);
          break;
        }
    return kept;
  }
};

class CommandSessionModels : public vrn::comm::ISessionModels {
 public:
  IReceiverModel* GetCurrentReceiver(std::uint32_t index) override {
    created[index == 1 ? 1 : 0] = true;
    return &models[index == 1 ? 1 : 0];
  }
  bool IsReceiverCreated(std::uint32_t index) override { return created[index == 1 ? 1 : 0].load(); }

  CommandSessionModel models[2];
  std::atomic<bool> created[2] = {false, false};
};

// An event sink that writes what it is given into a model's journal
// ("post:<message - WM_APP>:<wParam>:<lParam>"), so that a test sees
// commands and events in one order, and keeps the posting threads.
class JournalSink : public vrn::msgs::IEventSink {
 public:
  explicit JournalSink(FakeSessionModel& model) : model_(model) {}
  bool PostEvent(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) override {
    {
      std::scoped_lock guard(lock_);
      threads_.push_back(std::this_thread::get_id());
    }
    return model_.note("post:" + std::to_string(message - 0x8000) + ":" + std::to_string(wParam) + ":" +
                       std::to_string(lParam));
  }
  std::vector<std::thread::id> threads() {
    std::scoped_lock guard(lock_);
    return threads_;
  }

 private:
  FakeSessionModel& model_;
  std::mutex lock_;
  std::vector<std::thread::id> threads_;
};

// The session over command-journalling fake models (receiver 0 exists and
// is initialised), on a clock only the test moves.
class CommandSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vrn::comm::session_timers::ResetIntervals();
    vrn::comm::SetSessionModels(&models_);
    ASSERT_NE(vrn::comm::GnssHelper::GetInstance(), nullptr);
    session_ = vrn::comm::GnssHelper::Current();
    ASSERT_TRUE(session_->Flush());
    model().take();
  }
  void TearDown() override {
    vrn::comm::GnssHelper::ReleaseInstance();
    vrn::comm::SetSessionModels(nullptr);
    vrn::comm::session_timers::ResetIntervals();
  }

  CommandSessionModel& model(std::uint32_t index = 0) { return models_.models[index]; }
  vrn::comm::GnssHelper::GnssHelperData& data(std::uint32_t index = 0) { return *session_->GetData(index); }
  void Post(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
    session_->WindowSink()->PostEvent(message, wParam, lParam);
    ASSERT_TRUE(session_->Flush());
  }
  // One tick of a receiver's timer, as the window timer delivers it.
  void Tick(std::uint16_t number, std::uint32_t index = 0) {
    Post(qfutils::kWindowTimerMessage, vrn::comm::session_timers::Code(index, number), 0);
  }
  std::thread::id WindowThread() {
    std::thread::id id;
    EXPECT_TRUE(session_->RunOnWindow([&id] { id = std::this_thread::get_id(); }));
    EXPECT_TRUE(session_->Flush());
    return id;
  }

  testsupport::CountingClock clock_{1000 * platform::kNsPerMs, false};
  platform::ScopedClock use_{clock_};
  CommandSessionModels models_;
  vrn::comm::GnssHelper* session_ = nullptr;
};

}  // namespace sessiontest
