/*
 * Drives a proxy that stands in front of a swappable device, first with its built-in null device,
 * then with a probe that records what reaches it. Calls go from the test through the proxy into
 * the probe, and results and notes come back as text, so one table can hold methods of different
 * types. The locking tests keep one thread inside the device with a gate while another calls the
 * proxy. Order matters there: the gate is set before the held thread starts and opened before that
 * thread is joined. Devices belong to the tests, except when ReleaseDevice deletes the current
 * one.
 */
#include "device/device_proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/text_codec.h"
#include "ports/port.h"
#include "support/recording_sink.h"
#include "support/test_driver.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using testsupport::kSoon;
using testsupport::RecordingSink;
using testsupport::TestDriver;
using vrn::comm::vrn_ports::NullPort;

// How long a call that must wait for a held device call is watched for
// ending too early.
constexpr auto kHoldWindow = 50ms;

std::string Text(bool value) { return value ? "true" : "false"; }

// Lets a test keep a thread inside a device call until it opens the gate.
class Gate {
 public:
  // Announces the entry, then sleeps until open_ is set. The wait gives up lock_, without which
  // open() could not get in. A gate that is already open lets the caller straight through, since
  // nothing sets open_ back.
  void hold() {
    std::unique_lock guard(lock_);
    entered_ = true;
    signal_.notify_all();
    signal_.wait(guard, [&] { return open_; });
  }
  // False means that no thread arrived within kSoon. The flag is tested before waiting, so an
  // entry that was signalled earlier is not missed.
  bool waitEntered() {
    std::unique_lock guard(lock_);
    return signal_.wait_for(guard, kSoon, [&] { return entered_; });
  }
  void open() {
    std::scoped_lock guard(lock_);
    open_ = true;
    signal_.notify_all();
  }

 private:
  std::mutex lock_;
  // Shared by the two conditions, entered and open, hence notify_all: a single wake-up could go to
  // the thread that waits for the other flag.
  std::condition_variable signal_;
  bool entered_ = false;
  bool open_ = false;
};

// A driver that notes every call the proxy forwards, answers with values
// that tell its results apart from the null device's, and can keep
// AbortOperation inside until a gate opens.
class ProbeDevice : public TestDriver {
 public:
  // destroyed, if given, is set by the destructor, so the flag must outlive the device. Tests use
  // it to see a deletion without touching freed memory.
  explicit ProbeDevice(int type = kType, bool* destroyed = nullptr) : type_(type), destroyed_(destroyed) {}
  ~ProbeDevice() override {
    if (destroyed_ != nullptr) *destroyed_ = true;
  }

  void setGate(Gate* gate) { gate_ = gate; }
  // GetModelCode calls back into this proxy from inside the device.
  void reenter(DeviceProxy* proxy) { reenter_ = proxy; }
  std::vector<std::string> calls() const {
    std::scoped_lock guard(lock_);
    return calls_;
  }

  int GetDeviceType() override { return type_; }
  // True for 25 alone, so the result also proves that the argument arrived unchanged; the null
  // device answers false. ExecuteCommand, SetBaudRate and OnConnectionStatus make their results
  // depend on the argument too.
  bool ProcessReceivedData(int budgetMs) override {
    note("ProcessReceivedData " + std::to_string(budgetMs));
    return budgetMs == 25;
  }
  bool ExecuteCommand(const CReceiverCommand& command) override {
    note("ExecuteCommand " + std::to_string(command.GetId()));
    return command.GetId() != 0;
  }
  bool SetBaudRate(int baud) override {
    note("SetBaudRate " + std::to_string(baud));
    return baud == 9600;
  }
  std::vector<unsigned char> BuildStopOutputText(bool flag) override {
    note("BuildStopOutputText " + Text(flag));
    return {'s', 't', 'o', 'p'};
  }
  // Returns 4, the length of "ping" without its terminator, and 7 through the reference. strcpy
  // writes 5 bytes, so the caller's buffer must hold at least that many; the tests pass 512.
  int BuildConnectionTest(char* buffer, int& expectedAnswerLength) override {
    std::strcpy(buffer, "ping");
    expectedAnswerLength = 7;
    return 4;
  }
  int CheckConnectionTestReply(const char* answer) override {
    note(std::string("CheckConnectionTestReply ") + answer);
    return 2;
  }
  void SetModelCode(int value) override { note("SetModelCode " + std::to_string(value)); }
  // Without a proxy set the answer is 13. With one, the device calls the proxy again on the same
  // thread while the outer GetModelCode is still running: type 42 gives 100 + 42 = 142.
  int GetModelCode() override { return reenter_ != nullptr ? 100 + reenter_->GetDeviceType() : 13; }
  int GetConnectionTestTimeout() override { return 777; }
  bool OnConnectionStatus(int status) override {
    note("OnConnectionStatus " + std::to_string(status));
    return status == ECS_DISCONNECTING;
  }
  bool OnConnectionTestRetry(vrn::comm::vrn_ports::IByteSource* port, const char* text) override {
    note(std::string("OnConnectionTestRetry ") + (port != nullptr ? "port " : "no port ") + text);
    return true;
  }
  void SetAltMode(bool on) override {
    note("SetAltMode " + Text(on));
    altMode_ = on;
  }
  bool IsAltMode() override { return altMode_; }
  bool AbortOperation() override {
    // The gate pointer is loaded once, so the pointer tested is the one used. The hold comes
    // before note() and without lock_, so other threads can still record their calls while this
    // one is inside; the AbortOperation note appears after the gate opens.
    if (Gate* gate = gate_.load()) gate->hold();
    note("AbortOperation");
    return true;
  }
  void OnShutdownRequested() override { note("OnShutdownRequested"); }
  void Interrupt() override { note("Interrupt"); }
  void ResumeAfterInterrupt() override { note("ResumeAfterInterrupt"); }
  void AbortTransaction() override { note("AbortTransaction"); }

 private:
  void note(const std::string& call) {
    std::scoped_lock guard(lock_);
    calls_.push_back(call);
  }

  const int type_;
  bool* const destroyed_;
  std::atomic<Gate*> gate_{nullptr};
  DeviceProxy* reenter_ = nullptr;
  std::atomic<bool> altMode_{false};
  // Guards calls_, since with locking clear two threads can be inside the device at once; mutable
  // so that the const calls() can take it.
  mutable std::mutex lock_;
  std::vector<std::string> calls_;
};

// A forwarded call (AbortOperation) kept inside the device on a thread of its own.
class HeldCall {
 public:
  // Sets the gate before the thread starts, or AbortOperation could run through without stopping.
  // Once the constructor returns, the call is known to be inside the device, unless the
  // expectation below has failed after kSoon.
  HeldCall(DeviceProxy& proxy, ProbeDevice& device) {
    device.setGate(&gate_);
    thread_ = std::thread([&proxy] { proxy.AbortOperation(); });
    EXPECT_TRUE(gate_.waitEntered()) << "the held call never reached the device";
  }
  // Also covers a test that leaves early: destroying a std::thread that is still joinable ends the
  // program.
  ~HeldCall() { release(); }
  // Opens first and joins second; the other way round the join would wait for a thread that is
  // waiting for the gate. A repeated call does nothing more, because the thread is no longer
  // joinable.
  void release() {
    gate_.open();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // The device keeps a pointer to this gate after the HeldCall is gone, so AbortOperation must not
  // be called on it afterwards.
  Gate gate_;
  std::thread thread_;
};

// ---- The built-in device -----------------------------------------------------

TEST(DeviceProxy, NewProxyAnswersForTheNullDevice) {
  struct Row {
    const char* name;
    std::function<std::string(DeviceProxy&)> call;
    std::string expected;
  };
  const Row rows[] = {
      {"GetDeviceType", [](DeviceProxy& p) { return std::to_string(p.GetDeviceType()); }, "-1"},
      {"GetConnectionStatus", [](DeviceProxy& p) { return std::to_string(p.GetConnectionStatus()); },
       std::to_string(ECS_DISCONNECTED)},
      {"PostCommand drops",
       [](DeviceProxy& p) {
         // Posted in a statement of its own: the operands of + are evaluated in no fixed order, so
         // the queue could otherwise be read before the post.
         const bool posted = p.PostCommand(CReceiverCommand(7));
         CReceiverCommand out;
         return Text(posted) + " " + std::to_string(p.GetQueueSize()) + " " + Text(p.PeekCommand(out)) + " " +
                Text(p.PopCommand(out));
       },
       "false 0 false false"},
      {"ProcessReceivedData", [](DeviceProxy& p) { return Text(p.ProcessReceivedData(10)); }, "false"},
      {"ExecuteCommand", [](DeviceProxy& p) { return Text(p.ExecuteCommand(CReceiverCommand(5))); }, "false"},
      {"SetBaudRate", [](DeviceProxy& p) { return Text(p.SetBaudRate(9600)); }, "false"},
      {"BuildStopOutputText",
       [](DeviceProxy& p) { return std::to_string(p.BuildStopOutputText(true).size()); }, "0"},
      {"BuildConnectionTest",
       [](DeviceProxy& p) {
         char buffer[512] = "untouched";
         int expected = -5;
         return std::to_string(p.BuildConnectionTest(buffer, expected));
       },
       "0"},
      {"CheckConnectionTestReply keeps reading",
       [](DeviceProxy& p) { return std::to_string(p.CheckConnectionTestReply("anything")); }, "1"},
      {"GetModelCode", [](DeviceProxy& p) { return std::to_string(p.GetModelCode()); }, "0"},
      {"GetConnectionTestTimeout",
       [](DeviceProxy& p) { return std::to_string(p.GetConnectionTestTimeout()); }, "0"},
      {"OnConnectionStatus", [](DeviceProxy& p) { return Text(p.OnConnectionStatus(ECS_DEV_FOUND)); },
       "false"},
      {"OnConnectionTestRetry",
       [](DeviceProxy& p) { return Text(p.OnConnectionTestRetry(nullptr, "x")); }, "false"},
      {"SetAltMode is ignored",
       [](DeviceProxy& p) {
         p.SetAltMode(true);
         return Text(p.IsAltMode());
       },
       "false"},
      {"AbortOperation", [](DeviceProxy& p) { return Text(p.AbortOperation()); }, "false"},
      {"IsBusyFlagSupported", [](DeviceProxy& p) { return Text(p.IsBusyFlagSupported()); }, "false"},
      {"GetErrorText leaves the text",
       [](DeviceProxy& p) {
         // Starts with text so that a call that clears or overwrites it shows; an empty start
         // would hide a clear.
         CVrnStringW text(L"untouched");
         p.GetErrorText(text, 1, 2);
         p.GetExtendedErrorText(text, 1, 2);
         return platform::WideToUtf8(text.str());
       },
       "untouched"},
      {"ReservedHook25", [](DeviceProxy& p) { return std::to_string(p.ReservedHook25()); }, "0"},
      {"ReservedHook26", [](DeviceProxy& p) { return std::to_string(p.ReservedHook26()); }, "0"},
      {"GetPort is a null port",
       [](DeviceProxy& p) { return Text(dynamic_cast<NullPort*>(p.GetPort().get()) != nullptr); }, "true"},
      {"Run returns at once",
       [](DeviceProxy& p) {
         // Nothing limits this wait: a Run that did not return would hang the test instead of
         // failing it.
         p.Run();
         return std::string("returned");
       },
       "returned"},
      {"ReportConnectionFailure reaches the sink as type -1",
       [](DeviceProxy& p) {
         RecordingSink sink;
         p.SetStatusSink(&sink);
         p.ReportConnectionFailure(1, 2, 3);
         // Detached before sink goes out of scope, since the proxy lives on after this lambda.
         p.SetStatusSink(nullptr);
         const auto entries = sink.entries();
         // Reports the count instead of indexing, so a missing or doubled message fails with
         // readable text and not with an access past the end.
         if (entries.size() != 1) return "messages: " + std::to_string(entries.size());
         return std::to_string(entries[0].deviceType) + " " + std::to_string(entries[0].status);
       },
       "-1 " + std::to_string(ECS_CONNECTION_FAILURE)},
  };
  for (const Row& row : rows) {
    DeviceProxy proxy;
    EXPECT_EQ(row.call(proxy), row.expected) << row.name;
  }
}

TEST(NullDevice, IsADisconnectedDeviceWithoutOwnerThatSendsNothing) {
  NullDevice device;
  EXPECT_EQ(device.GetModel(), nullptr);
  EXPECT_EQ(device.GetConnectionStatus(), ECS_DISCONNECTED);
  EXPECT_NE(dynamic_cast<NullPort*>(device.GetPort().get()), nullptr);
  EXPECT_STREQ(device.FrameCommandLine("%TAG%print,rcv/model"), "");
  EXPECT_TRUE(device.MonitorsPort());
  EXPECT_FALSE(device.SendCommandString(CVrnStringA("print,rcv/model"), -1, true, true));
  EXPECT_FALSE(device.SendMessageToReceiver("print,rcv/model", -1, true, true));
  EXPECT_FALSE(device.PostCommand(CReceiverCommand(9)));
  EXPECT_EQ(device.GetQueueSize(), 0u);
}

// ---- Swapping and releasing --------------------------------------------------

TEST(DeviceProxy, GetDeviceFalseGivesTheBuiltInDeviceEvenWhileARealOneIsSet) {
  // On the stack and declared before the proxy, so it outlives it; ReleaseDevice must not be
  // called while it is current, as that would delete it.
  ProbeDevice device;
  DeviceProxy proxy;
  CComDevice* builtIn = proxy.GetDevice(false);
  EXPECT_EQ(proxy.GetDevice(true), builtIn);
  proxy.SetDevice(&device);
  EXPECT_EQ(proxy.GetDevice(false), builtIn);
  EXPECT_EQ(proxy.GetDevice(false)->GetDeviceType(), -1);
  EXPECT_EQ(proxy.GetDevice(true), &device);
  proxy.SetDevice(nullptr);
  EXPECT_EQ(proxy.GetDevice(true), builtIn);
  EXPECT_EQ(proxy.GetDeviceType(), -1);
}

TEST(DeviceProxy, ReleaseDeviceDeletesARealDeviceAndSelectsTheBuiltInOne) {
  bool destroyed = false;
  DeviceProxy proxy;
  proxy.SetDevice(new ProbeDevice(TestDriver::kType, &destroyed));
  ASSERT_EQ(proxy.GetDeviceType(), TestDriver::kType);
  proxy.ReleaseDevice();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(proxy.GetDevice(true), proxy.GetDevice(false));
  EXPECT_EQ(proxy.GetDeviceType(), -1);
}

TEST(DeviceProxy, DeletesNoDeviceOnASwapOnReleasingTheBuiltInOneOrOnDestruction) {
  bool destroyed = false;
  // The unique_ptr keeps ownership throughout, so a deletion by the proxy would be one too many;
  // destroyed tells whether that happened.
  auto device = std::make_unique<ProbeDevice>(TestDriver::kType, &destroyed);
  {
    DeviceProxy proxy;
    proxy.ReleaseDevice();  // the built-in device is current: nothing to delete
    proxy.SetDevice(device.get());
    proxy.SetDevice(nullptr);
    proxy.ReleaseDevice();
    EXPECT_FALSE(destroyed) << "SetDevice or ReleaseDevice deleted a device no longer current";
    EXPECT_EQ(proxy.GetDeviceType(), -1);
    // Current again, so that the destructor runs with a real device in place.
    proxy.SetDevice(device.get());
  }
  EXPECT_FALSE(destroyed) << "the proxy's destructor deleted its real device";
}

// ---- Forwarding --------------------------------------------------------------

TEST(DeviceProxy, ForwardsToTheRealDeviceAndPassesResultsThrough) {
  // A method is proved to be forwarded by its result, its note, or both: ProbeDevice does not note
  // getters such as GetModelCode, so calls is empty there, while Run and SetModelCode return
  // nothing and leave result empty.
  struct Row {
    const char* name;
    std::function<std::string(DeviceProxy&, ProbeDevice&)> call;
    std::string result;
    std::vector<std::string> calls;  // as the device noted them
  };
  const Row rows[] = {
      {"Run",
       [](DeviceProxy& p, ProbeDevice& d) {
         // Posted to the device itself and run through the proxy, which shows that Run works on
         // the device's own queue and returns after command 0.
         d.PostCommand(CReceiverCommand(5));
         d.PostCommand(CReceiverCommand(0));
         p.Run();
         return std::string();
       },
       "",
       {"ExecuteCommand 5", "ExecuteCommand 0"}},
      {"ProcessReceivedData",
       [](DeviceProxy& p, ProbeDevice&) { return Text(p.ProcessReceivedData(25)); },
       "true",
       {"ProcessReceivedData 25"}},
      {"ExecuteCommand",
       [](DeviceProxy& p, ProbeDevice&) { return Text(p.ExecuteCommand(CReceiverCommand(17))); },
       "true",
       {"ExecuteCommand 17"}},
      {"SetBaudRate",
       [](DeviceProxy& p, ProbeDevice&) { return Text(p.SetBaudRate(9600)); },
       "true",
       {"SetBaudRate 9600"}},
      {"BuildStopOutputText",
       [](DeviceProxy& p, ProbeDevice&) {
         const std::vector<unsigned char> text = p.BuildStopOutputText(true);
         return std::string(text.begin(), text.end());
       },
       "stop",
       {"BuildStopOutputText true"}},
      {"BuildConnectionTest",
       [](DeviceProxy& p, ProbeDevice&) {
         char buffer[512] = {};
         int expected = 0;
         const int length = p.BuildConnectionTest(buffer, expected);
         return std::to_string(length) + " " + buffer + " " + std::to_string(expected);
       },
       "4 ping 7",
       {}},
      {"CheckConnectionTestReply",
       [](DeviceProxy& p, ProbeDevice&) {
         return std::to_string(p.CheckConnectionTestReply("RE002%CON_TEST%"));
       },
       "2",
       {"CheckConnectionTestReply RE002%CON_TEST%"}},
      {"OnConnectionTestRetry",
       [](DeviceProxy& p, ProbeDevice&) { return Text(p.OnConnectionTestRetry(nullptr, "text")); },
       "true",
       {"OnConnectionTestRetry no port text"}},
      {"SetModelCode",
       [](DeviceProxy& p, ProbeDevice&) {
         p.SetModelCode(3);
         return std::string();
       },
       "",
       {"SetModelCode 3"}},
      {"GetModelCode",
       [](DeviceProxy& p, ProbeDevice&) { return std::to_string(p.GetModelCode()); },
       "13",
       {}},
      {"GetConnectionTestTimeout",
       [](DeviceProxy& p, ProbeDevice&) { return std::to_string(p.GetConnectionTestTimeout()); },
       "777",
       {}},
      {"OnConnectionStatus",
       [](DeviceProxy& p, ProbeDevice&) { return Text(p.OnConnectionStatus(ECS_DISCONNECTING)); },
       "true",
       {"OnConnectionStatus 1"}},
      {"SetAltMode and IsAltMode",
       [](DeviceProxy& p, ProbeDevice&) {
         p.SetAltMode(true);
         return Text(p.IsAltMode());
       },
       "true",
       {"SetAltMode true"}},
      {"AbortOperation",
       [](DeviceProxy& p, ProbeDevice&) { return Text(p.AbortOperation()); },
       "true",
       {"AbortOperation"}},
      {"RequestShutdown",
       [](DeviceProxy& p, ProbeDevice&) {
         p.RequestShutdown();
         return std::string();
       },
       "",
       {"OnShutdownRequested"}},
      {"GetDeviceType",
       [](DeviceProxy& p, ProbeDevice&) { return std::to_string(p.GetDeviceType()); },
       "42",
       {}},
      {"GetErrorText",
       [](DeviceProxy& p, ProbeDevice&) {
         CVrnStringW text;
         p.GetErrorText(text, 7, -3);
         return platform::WideToUtf8(text.str());
       },
       "error 7 -3",
       {}},
      {"GetExtendedErrorText",
       [](DeviceProxy& p, ProbeDevice&) {
         CVrnStringW text;
         p.GetExtendedErrorText(text, 8, 4);
         return platform::WideToUtf8(text.str());
       },
       "extended 8 4",
       {}},
      {"ReservedHook25 and ReservedHook26",
       [](DeviceProxy& p, ProbeDevice&) {
         return std::to_string(p.ReservedHook25()) + " " + std::to_string(p.ReservedHook26());
       },
       "25 26",
       {}},
      {"StopProcessingCommandsAndClearBuffer",
       [](DeviceProxy& p, ProbeDevice& d) {
         p.StopProcessingCommandsAndClearBuffer();
         return Text(d.stopFlag());
       },
       "true",
       {}},
      {"Interrupt, ResumeAfterInterrupt and AbortTransaction",
       [](DeviceProxy& p, ProbeDevice&) {
         p.Interrupt();
         p.ResumeAfterInterrupt();
         p.AbortTransaction();
         return std::string();
       },
       "",
       {"Interrupt", "ResumeAfterInterrupt", "AbortTransaction"}},
      {"GetConnectionStatus",
       [](DeviceProxy& p, ProbeDevice& d) {
         d.SetConnectionStatus(ECS_DEVICE_READY);
         return std::to_string(p.GetConnectionStatus());
       },
       std::to_string(ECS_DEVICE_READY),
       {}},
      {"SetModelAttached",
       [](DeviceProxy& p, ProbeDevice& d) {
         p.SetModelAttached(true);
         return Text(d.IsModelAttached());
       },
       "true",
       {}},
      {"SetPort and GetPort",
       [](DeviceProxy& p, ProbeDevice& d) {
         const auto port = std::make_shared<NullPort>();
         p.SetPort(port);
         return Text(d.GetPort() == port) + " " + Text(p.GetPort() == port);
       },
       "true true",
       {}},
      {"SetStatusSink and ReportConnectionFailure",
       [](DeviceProxy& p, ProbeDevice&) {
         RecordingSink sink;
         p.SetStatusSink(&sink);
         p.ReportConnectionFailure(1, 2, 3);
         p.SetStatusSink(nullptr);
         const auto entries = sink.entries();
         if (entries.size() != 1) return "messages: " + std::to_string(entries.size());
         const auto& e = entries[0];
         return std::to_string(e.deviceType) + " " + std::to_string(e.status) + " " +
                std::to_string(e.details[0]) + std::to_string(e.details[1]) + std::to_string(e.details[2]);
       },
       "42 " + std::to_string(ECS_CONNECTION_FAILURE) + " 123",
       {}},
      {"the queue operations",
       [](DeviceProxy& p, ProbeDevice&) {
         // Traced: 7, 8 and 0 are posted, so the size is 3. Peek shows 7 and leaves it, pop takes
         // the same 7, and 8 and 0 remain. The clear drops 8 and keeps 0, so the size ends at 1.
         std::string r = Text(p.PostCommand(CReceiverCommand(7)));
         p.PostCommand(CReceiverCommand(8));
         p.PostCommand(CReceiverCommand(0));
         CReceiverCommand out;
         r += " " + std::to_string(p.GetQueueSize());
         const bool peeked = p.PeekCommand(out);
         r += " " + Text(peeked) + std::to_string(out.GetId());
         const bool popped = p.PopCommand(out);
         r += " " + Text(popped) + std::to_string(out.GetId());
         p.ClearCommandQueue();  // keeps the stop command
         r += " " + std::to_string(p.GetQueueSize());
         return r;
       },
       "true 3 true7 true7 1",
       {}},
  };
  // The whole table runs twice, as locking must change neither the results nor the calls that
  // reach the device.
  for (const bool locking : {false, true}) {
    for (const Row& row : rows) {
      ProbeDevice device;
      DeviceProxy proxy;
      proxy.SetDevice(&device);
      // Has to follow SetDevice, which clears locking.
      if (locking) proxy.EnableLocking();
      EXPECT_EQ(row.call(proxy, device), row.result) << row.name << (locking ? ", locking enabled" : "");
      EXPECT_EQ(device.calls(), row.calls) << row.name << (locking ? ", locking enabled" : "");
    }
  }
}

TEST(DeviceProxy, ADeviceCallMayCallBackIntoTheProxyWhileLockingIsEnabled) {
  ProbeDevice device;
  DeviceProxy proxy;
  proxy.SetDevice(&device);
  proxy.EnableLocking();
  device.reenter(&proxy);
  // A lock that its own thread cannot take twice would block in this call.
  EXPECT_EQ(proxy.GetModelCode(), 100 + TestDriver::kType);
}

// ---- Serialising -------------------------------------------------------------

// While a forwarded call is inside the device, which calls of another thread
// wait for it: with locking enabled the forwarding calls and the swaps, and
// never GetDevice(false) or IsBusyFlagSupported; with locking clear, none.
TEST(DeviceProxy, WaitsForACallInsideTheDeviceOnlyWhileLockingIsEnabled) {
  struct LockSetup {
    const char* name;
    void (*apply)(DeviceProxy&, ProbeDevice*);
    bool locked;
  };
  const LockSetup setups[] = {
      {"locking never enabled", [](DeviceProxy&, ProbeDevice*) {}, false},
      {"locking enabled", [](DeviceProxy& p, ProbeDevice*) { p.EnableLocking(); }, true},
      {"enabled, then disabled",
       [](DeviceProxy& p, ProbeDevice*) {
         p.EnableLocking();
         p.DisableLocking();
       },
       false},
      {"enabled, then SetDevice",
       [](DeviceProxy& p, ProbeDevice* d) {
         p.EnableLocking();
         // Even setting the device that is already current clears locking.
         p.SetDevice(d);
       },
       false},
  };
  struct Op {
    const char* name;
    void (*run)(DeviceProxy&);
    bool waitsWhenLocked;
    bool deletesDevice;
  };
  const Op ops[] = {
      {"SetDevice", [](DeviceProxy& p) { p.SetDevice(nullptr); }, true, false},
      {"ReleaseDevice", [](DeviceProxy& p) { p.ReleaseDevice(); }, true, true},
      {"GetDevice(true)", [](DeviceProxy& p) { p.GetDevice(true); }, true, false},
      {"GetDeviceType", [](DeviceProxy& p) { p.GetDeviceType(); }, true, false},
      {"CheckConnectionTestReply", [](DeviceProxy& p) { p.CheckConnectionTestReply("x"); }, true, false},
      {"Interrupt", [](DeviceProxy& p) { p.Interrupt(); }, true, false},
      {"AbortTransaction", [](DeviceProxy& p) { p.AbortTransaction(); }, true, false},
      {"GetDevice(false)", [](DeviceProxy& p) { p.GetDevice(false); }, false, false},
      {"IsBusyFlagSupported", [](DeviceProxy& p) { p.IsBusyFlagSupported(); }, false, false},
  };
  for (const LockSetup& setup : setups) {
    // Four setups by nine operations give 36 pairs; the skip below drops ReleaseDevice in the
    // three setups without the lock, which leaves 33.
    for (const Op& op : ops) {
      // Without the lock nothing keeps a release from deleting the device in use.
      if (op.deletesDevice && !setup.locked) continue;
      bool destroyed = false;
      // A raw pointer, because who deletes it depends on the row: ReleaseDevice does, otherwise
      // the end of the loop body.
      auto* device = new ProbeDevice(TestDriver::kType, &destroyed);
      DeviceProxy proxy;
      proxy.SetDevice(device);
      setup.apply(proxy, device);
      const bool waits = setup.locked && op.waitsWhenLocked;
      {
        // Must come first: once it is built, the device is occupied, so op meets a call in
        // progress.
        HeldCall held(proxy, *device);
        // launch::async forces a thread of its own. A deferred task would not start until get(),
        // and wait_for would not report it ready.
        auto done = std::async(std::launch::async, op.run, std::ref(proxy));
        // The two expectations need different waits. An operation that must block is watched for
        // 50 ms and must not end; one that must not block gets up to kSoon but normally ends at
        // once. With seven blocking operations in the one locked setup, the test spends about 350
        // ms on watching.
        const bool endedWhileHeld = done.wait_for(waits ? kHoldWindow : kSoon) == std::future_status::ready;
        EXPECT_EQ(endedWhileHeld, !waits) << setup.name << " / " << op.name;
        // Released before get(), which would otherwise wait for an operation that waits for the
        // held call. By the closing brace both threads have ended, so destroyed can be read
        // without a race.
        held.release();
        done.get();
      }
      EXPECT_EQ(destroyed, op.deletesDevice) << setup.name << " / " << op.name;
      if (!destroyed) delete device;
    }
  }
}

// One thread forwards with locking enabled, as the connection worker does,
// while another swaps the device under it. The devices are deleted only
// after the last swap has returned and the forwarding thread has ended.
TEST(DeviceProxy, SwapsTheDeviceUnderAForwardingThread) {
  // Both types differ from the null device's -1, so a type names the device that answered.
  constexpr int kTypeA = 42;
  constexpr int kTypeB = 43;
  auto a = std::make_unique<ProbeDevice>(kTypeA);
  auto b = std::make_unique<ProbeDevice>(kTypeB);
  DeviceProxy proxy;
  proxy.SetDevice(a.get());

  std::atomic<bool> stop{false};
  std::atomic<bool> sawA{false};
  std::atomic<bool> sawB{false};
  std::atomic<int> strange{0};
  std::thread forwarder([&] {
    while (!stop.load()) {
      // A swap can also clear it between this line and the calls below, which then run without the
      // lock. That is why both devices have to outlive this thread, whichever of them is current.
      proxy.EnableLocking();  // every swap clears it
      const int type = proxy.GetDeviceType();
      if (type == kTypeA)
        sawA = true;
      else if (type == kTypeB)
        sawB = true;
      else
        ++strange;
      proxy.CheckConnectionTestReply("x");
      proxy.GetQueueSize();
      proxy.IsAltMode();
    }
  });

  const auto until = std::chrono::steady_clock::now() + kSoon;
  int swaps = 0;
  // At least 200 swaps, and then more until the forwarder has seen both types or kSoon has passed;
  // on a busy machine 200 swaps might finish before it runs at all.
  while (swaps < 200 || ((!sawA || !sawB) && std::chrono::steady_clock::now() < until)) {
    proxy.SetDevice(swaps % 2 == 0 ? b.get() : a.get());
    ++swaps;
  }
  // The thread must be joined before SetDevice(nullptr): a GetDeviceType after it would give -1
  // and count as strange.
  stop = true;
  forwarder.join();
  proxy.SetDevice(nullptr);

  EXPECT_TRUE(sawA.load());
  EXPECT_TRUE(sawB.load());
  EXPECT_EQ(strange.load(), 0) << "a forwarded call reached neither device";
  EXPECT_EQ(proxy.GetDeviceType(), -1);
}

}  // namespace
