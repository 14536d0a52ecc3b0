#include "gnss/nmea_receiver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

class StandInSettings {
 public:
  virtual ~StandInSettings() = default;
};

class CountingJob : public IPortJob {
 public:
  explicit CountingJob(int& runs) : runs_(runs) {}
  void Run(vrn::comm::vrn_ports::IPort* port) override {
    if (port != nullptr) ++runs_;
  }

 private:
  int& runs_;
};

// Records what the command switch asks of the driver.
template <class Driver>
class Recording : public Driver {
 public:
  void Connect(bool keepPort) override { calls.push_back("Connect(" + Text(keepPort) + ")"); }
  void Disconnect(bool flag) override { calls.push_back("Disconnect(" + Text(flag) + ")"); }
  void QueryReceiverInfo(unsigned char groups) override {
    calls.push_back("QueryReceiverInfo(" + std::to_string(groups) + ")");
  }
  void Configure(const GnssSettings& settings) override {
    calls.push_back(&settings == expectedSettings ? "Configure(payload)" : "Configure(other)");
  }
  static std::string Text(bool on) { return on ? "true" : "false"; }

  Calls calls;
  const void* expectedSettings = nullptr;
};

struct SwitchRow {
  std::int32_t id;
  std::int32_t intArg;
  const char* call;  // empty: accepted without a call
};

const SwitchRow kSwitch[] = {
    {1, 0, "Connect(false)"},
    {1, 7, "Connect(true)"},
    {2, 1, "Disconnect(true)"},
    {2, 0, "Disconnect(false)"},
    {9, 0x1FF, "QueryReceiverInfo(255)"},
    {3, 1, ""},
    {4, 1, ""},
    {65, 1, ""},  // no payload: nothing to configure
    {214, 1, ""},
    {240, 1, ""},
    {403, 1, ""},
    {-1, 1, ""},
};

template <class Driver>
void CheckSwitch() {
  for (const SwitchRow& row : kSwitch) {
    SCOPED_TRACE("command " + std::to_string(row.id) + " " + std::to_string(row.intArg));
    Recording<Driver> driver;
    EXPECT_TRUE(driver.ExecuteCommand(CReceiverCommand(row.id, row.intArg)));
    EXPECT_EQ(driver.calls, *row.call == '\0' ? Calls{} : Calls{row.call});
  }
  Recording<Driver> driver;
  EXPECT_FALSE(driver.ExecuteCommand(CReceiverCommand(0)));
  auto* settings = new StandInSettings();
  driver.expectedSettings = settings;
  EXPECT_TRUE(driver.ExecuteCommand(CReceiverCommand(65, 0, settings)));
  int runs = 0;
  EXPECT_TRUE(driver.ExecuteCommand(CReceiverCommand(214, 0, new CountingJob(runs))));
  EXPECT_EQ(driver.calls, Calls{"Configure(payload)"});
  EXPECT_EQ(runs, 1);
}

TEST(NmeaReceiver, CommandSwitchCallsItsFiveOperations) { CheckSwitch<CNmeaReceiver>(); }

TEST(NmeaReceiver, LocationProviderSharesTheSwitch) {
  CheckSwitch<vrn::comm::nmea_gps::CWinLocationReceiver>();
}

TEST(NmeaReceiver, DeviceTypes) {
  EXPECT_EQ(CNmeaReceiver().GetDeviceType(), 4);
  EXPECT_EQ(vrn::comm::nmea_gps::CWinLocationReceiver().GetDeviceType(), 6);
}

}  // namespace
