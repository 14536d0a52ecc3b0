#include "bluetooth/vrn_btm_port.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/bt_devices.h"
#include "platform/bluetooth_service.h"
#include "platform/bluez_service.h"
#include "platform/clock.h"
#include "ports/pin_code_store.h"
#include "runtime/exceptions.h"
#include "support/fake_bluez.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using vrn::comm::btm::BtDevices;
using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::IPort;
using vrn::comm::vrn_ports::VrnBtmPort;
using Bytes = std::vector<std::uint8_t>;

constexpr platform::BluetoothAddress kEcho = 0x000A3A123456;
constexpr const wchar_t* kEchoText = L"00:0A:3A:12:34:56";

PortAddressPart Record(const wchar_t* address, const wchar_t* pin, bool authenticate) {
  PortAddressPart record;
  record.addressText = address;
  if (pin != nullptr) {
    record.hasText2 = 1;
    record.text2 = pin;
  }
  record.flag = authenticate ? 1 : 0;
  return record;
}

std::wstring StoredPin(const std::wstring& address) {
  std::optional<std::wstring> pin;
  EXPECT_TRUE(vrn::comm::vrn_ports::ReadPinCode(1, address, pin));
  return pin.value_or(L"<none>");
}

class VrnBtmPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_->AddDevice({kEcho, L"Echo", 0});
    platform::SetBluetoothService(platform::BluetoothRadio::Classic, service_);
  }
  void TearDown() override {
    port_.close();
    BtDevices::Instance()->release();
    platform::SetBluetoothService(platform::BluetoothRadio::Classic, nullptr);
  }

  // What the device received, once the link has passed it on.
  Bytes Received(std::size_t count) {
    Bytes got;
    testsupport::Eventually([&] {
      const auto end = service_->DeviceEnd(kEcho);
      if (end == nullptr) return false;
      const Bytes more = end->TakeSent();
      got.insert(got.end(), more.begin(), more.end());
      return got.size() >= count;
    });
    return got;
  }

  std::string ReadText(unsigned int size) {
    std::vector<unsigned char> in(size);
    const int n = port_.receiveFast(in.data(), size, AsyncTimer(1000));
    return n > 0 ? std::string(in.begin(), in.begin() + n) : std::string();
  }

  testsupport::ScopedDataFolder folder_;
  platform::ManualClock clock_;
  platform::ScopedClock useClock_{clock_};
  std::shared_ptr<platform::SimulatedBluetoothService> service_ =
      std::make_shared<platform::SimulatedBluetoothService>();
  int restores_ = 0;
  VrnBtmPort port_{[this] { ++restores_; }};
};

TEST_F(VrnBtmPortTest, OpensTheDeviceAndASentTextComesBack) {
  ASSERT_TRUE(port_.open(Record(kEchoText, nullptr, false)));
  EXPECT_TRUE(port_.isOpen());
  EXPECT_EQ(port_.getBaudRate(), 115200);
  const std::string text = "$PING\r\n";
  ASSERT_EQ(port_.send(reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<unsigned>(text.size()), AsyncTimer(1000)),
            IPort::Ok);
  const Bytes echoed = Received(text.size());
  EXPECT_EQ(std::string(echoed.begin(), echoed.end()), text);
  ASSERT_TRUE(service_->DeviceEnd(kEcho)->Send(echoed));
  EXPECT_EQ(ReadText(static_cast<unsigned>(text.size())), text);
  unsigned char none[4] = {};
  EXPECT_EQ(port_.receiveImmediately(none, 4), 0);
}

TEST_F(VrnBtmPortTest, ALinkThatBreaksIsRestoredAndTheNextDataArrives) {
  const struct {
    const char* name;
    std::uint32_t error;
  } rows[] = {{"read failure", platform::kBluetoothUnreachable}, {"clean end by the device", 0}};
  ASSERT_TRUE(port_.open(Record(kEchoText, nullptr, false)));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::TraceCapture trace;
    const int restoresBefore = restores_;
    const std::int64_t sleptBefore = clock_.sleptMs();
    const std::shared_ptr<platform::SimulatedLinkEnd> broken = service_->DeviceEnd(kEcho);
    broken->End(row.error);
    unsigned char none[4] = {};
    EXPECT_EQ(port_.receiveImmediately(none, 4), 0);
    EXPECT_EQ(trace.count("VrnBtmPort::readFileImpl - exception!"), 1);
    EXPECT_EQ(trace.count("VrnBtmPort::restoreConnection()"), 1);
    EXPECT_EQ(restores_, restoresBefore + 1);
    EXPECT_GE(clock_.sleptMs() - sleptBefore, VrnBtmPort::kRepairPauseMs);
    EXPECT_TRUE(port_.isOpen());
    const std::shared_ptr<platform::SimulatedLinkEnd> fresh = service_->DeviceEnd(kEcho);
    EXPECT_FALSE(broken->IsOpen());
    ASSERT_TRUE(fresh->IsOpen());
    ASSERT_TRUE(fresh->Send({'n', 'e', 'x', 't'}));
    EXPECT_EQ(ReadText(4), "next");
  }
}

TEST_F(VrnBtmPortTest, ASendOverALinkTheDeviceEndedRepairsItAndGoesOut) {
  ASSERT_TRUE(port_.open(Record(kEchoText, nullptr, false)));
  service_->DeviceEnd(kEcho)->End(0);
  const unsigned char text[] = {'A', 'B'};
  EXPECT_EQ(port_.send(text, 2, AsyncTimer(60000)), IPort::Ok);
  EXPECT_EQ(restores_, 1);
  EXPECT_EQ(Received(2), (Bytes{'A', 'B'}));
}

TEST_F(VrnBtmPortTest, OpenStoresThePinTheRecordAuthenticatesWithAndReplacesAnEarlierOne) {
  const struct {
    const char* name;
    const wchar_t* pin;
    bool authenticate;
    const wchar_t* stored;
  } rows[] = {
      {"authenticate with a PIN", L"1234", true, L"1234"},
      {"authenticate off", L"1234", false, L""},
      {"no PIN", nullptr, false, L""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    port_.close();
    vrn::comm::vrn_ports::WritePinCode(1, kEchoText, L"9999");
    ASSERT_TRUE(port_.open(Record(kEchoText, row.pin, row.authenticate)));
    EXPECT_EQ(StoredPin(kEchoText), row.stored);
  }
}

TEST_F(VrnBtmPortTest, ReopeningTheSameRecordKeepsTheLinkAndAnotherPinOpensAFreshOne) {
  ASSERT_TRUE(port_.open(Record(kEchoText, L"1234", true)));
  const auto first = service_->DeviceEnd(kEcho);
  vrn::comm::vrn_ports::WritePinCode(1, kEchoText, L"5555");
  ASSERT_TRUE(port_.open(Record(kEchoText, L"1234", true)));
  EXPECT_TRUE(first->IsOpen());
  EXPECT_EQ(StoredPin(kEchoText), L"5555");  // not written again
  ASSERT_TRUE(port_.open(Record(kEchoText, L"4321", true)));
  EXPECT_FALSE(first->IsOpen());
  EXPECT_TRUE(service_->DeviceEnd(kEcho)->IsOpen());
  EXPECT_EQ(StoredPin(kEchoText), L"4321");
}

TEST_F(VrnBtmPortTest, ARecordThatAuthenticatesWithoutAPinIsNotReady) {
  ASSERT_TRUE(port_.open(Record(kEchoText, nullptr, true)));
  EXPECT_FALSE(port_.isReady());
  const unsigned char text[] = {'A'};
  EXPECT_EQ(port_.send(text, 1, AsyncTimer(1000)), IPort::PortError);
  unsigned char in[4] = {};
  EXPECT_EQ(port_.receiveFast(in, 4, AsyncTimer(1000)), 0);
  EXPECT_FALSE(port_.receiveByte(in, AsyncTimer(1000)));
}

TEST_F(VrnBtmPortTest, AnExpiredDeadlineSendsNothingAndReadsMinusOne) {
  ASSERT_TRUE(port_.open(Record(kEchoText, nullptr, false)));
  const AsyncTimer expired(0);
  const unsigned char text[] = {'A'};
  EXPECT_EQ(port_.send(text, 1, expired), IPort::NoTime);
  unsigned char in[4] = {};
  EXPECT_EQ(port_.receiveFast(in, 4, expired), -1);
  EXPECT_TRUE(service_->DeviceEnd(kEcho)->TakeSent().empty());
}

TEST_F(VrnBtmPortTest, AnUnknownDeviceDoesNotOpen) {
  EXPECT_FALSE(port_.open(Record(L"00:11:22:33:44:55", nullptr, false)));
  EXPECT_FALSE(port_.isOpen());
  EXPECT_EQ(port_.purge(), IPort::PortError);
}

// ---- Over the Bluetooth daemon's service and a fake daemon ----

class VrnBtmPortOverBluezTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.running());
    fake_ = std::make_unique<testsupport::FakeBluez>(bus_.address());
    fake_->AddDevice(kEcho, "Echo", 0, "", true);
    service_ = platform::MakeBluezService(bus_.address());
    ASSERT_NE(service_, nullptr);
    platform::SetBluetoothService(platform::BluetoothRadio::Classic, service_);
  }
  void TearDown() override {
    port_.close();
    BtDevices::Instance()->release();
    platform::SetBluetoothService(platform::BluetoothRadio::Classic, nullptr);
    service_.reset();
    fake_.reset();
  }

  // Reads without waiting until the text has come; the test clock never
  // ends a wait by itself.
  std::string ReadArrived(std::size_t size) {
    std::string got;
    testsupport::Eventually([&] {
      unsigned char in[64] = {};
      const int n = port_.receiveImmediately(in, sizeof in);
      if (n > 0) got.append(reinterpret_cast<const char*>(in), static_cast<std::size_t>(n));
      return got.size() >= size;
    });
    return got;
  }

  Bytes Received(std::size_t count) {
    Bytes got;
    testsupport::Eventually([&] {
      const Bytes more = fake_->TakeSent(kEcho);
      got.insert(got.end(), more.begin(), more.end());
      return got.size() >= count;
    });
    return got;
  }

  testsupport::ScopedDataFolder folder_;
  platform::ManualClock clock_;
  platform::ScopedClock useClock_{clock_};
  testsupport::PrivateBus bus_;
  std::unique_ptr<testsupport::FakeBluez> fake_;
  std::shared_ptr<platform::IBluetoothService> service_;
  int restores_ = 0;
  VrnBtmPort port_{[this] { ++restores_; }};
};

TEST_F(VrnBtmPortOverBluezTest, ALinkTheDeviceClosesIsRepairedAndCarriesBytesBothWaysAgain) {
  ASSERT_TRUE(port_.open(Record(kEchoText, nullptr, false)));
  const std::string text = "$PING\r\n";
  ASSERT_EQ(port_.send(reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<unsigned>(text.size()), AsyncTimer(1000)),
            IPort::Ok);
  const Bytes echoed = Received(text.size());
  EXPECT_EQ(std::string(echoed.begin(), echoed.end()), text);
  ASSERT_TRUE(fake_->Send(kEcho, echoed));
  EXPECT_EQ(ReadArrived(text.size()), text);
  EXPECT_EQ(restores_, 0);

  testsupport::TraceCapture trace;
  const std::int64_t sleptBefore = clock_.sleptMs();
  fake_->CloseDeviceEnd(kEcho);
  // The first read after the end reaches the port repairs the link.
  ASSERT_TRUE(testsupport::Eventually([&] {
    unsigned char none[4] = {};
    EXPECT_EQ(port_.receiveImmediately(none, 4), 0);
    return restores_ > 0;
  }));
  EXPECT_EQ(restores_, 1);
  EXPECT_EQ(trace.count("VrnBtmPort::restoreConnection()"), 1);
  EXPECT_GE(clock_.sleptMs() - sleptBefore, VrnBtmPort::kRepairPauseMs);
  EXPECT_TRUE(port_.isOpen());
  EXPECT_EQ(fake_->connects.load(), 2);
  ASSERT_TRUE(fake_->Send(kEcho, {'n', 'e', 'x', 't'}));
  EXPECT_EQ(ReadArrived(4), "next");
  const unsigned char out[] = {'A', 'B'};
  EXPECT_EQ(port_.send(out, 2, AsyncTimer(1000)), IPort::Ok);
  EXPECT_EQ(Received(2), (Bytes{'A', 'B'}));
}

// ---- Over a scripted link, for what the simulated one cannot show ----

// A link whose writes and reads take the time a test gives them.
class ScriptedLink : public portlib::IPort {
 public:
  explicit ScriptedLink(platform::ManualClock& clock) : clock_(clock) {}

  bool AddNotice(const std::shared_ptr<portlib::INoticeSink>& sink, std::uint32_t /*code*/) override {
    if (notifyOnAdd) sink->Notify(1);
    return true;
  }
  bool RemoveNotice(const std::shared_ptr<portlib::INoticeSink>& /*sink*/, std::uint32_t /*code*/) override {
    return true;
  }
  bool IsOpen() const override { return open_; }
  void Close() override { open_ = false; }
  void SetBufferSizes(std::uint32_t, std::uint32_t) override {}
  void GetBufferSizes(std::uint32_t&, std::uint32_t&) const override {}
  void Purge(std::uint32_t) override {}
  std::uint32_t Write(const std::uint8_t* /*data*/, std::uint32_t length) override {
    ++writes;
    clock_.advanceMs(writeTakesMs);
    return length;
  }
  std::uint32_t Read(std::uint8_t* /*buffer*/, std::uint32_t /*length*/) override {
    if (reads++ == 0) clock_.advanceMs(firstReadTakesMs);
    return 0;
  }
  std::shared_ptr<portlib::IPropertySet> CallFunction(
      const wchar_t*, const std::shared_ptr<portlib::IPropertySet>&) override {
    return nullptr;
  }
  std::shared_ptr<portlib::ILocator> GetLocator() const override { return nullptr; }
  void Open() override { open_ = true; }
  bool Control(std::uint32_t, std::uint32_t&) override { return false; }
  std::shared_ptr<portlib::IPropertySet> GetSettings() override { return nullptr; }
  void ApplySettings(const std::shared_ptr<portlib::IPropertySet>&) override {}
  std::shared_ptr<portlib::IPropertySet> GetLineState() override { return nullptr; }

  std::int64_t writeTakesMs = 0;
  std::int64_t firstReadTakesMs = 0;
  bool notifyOnAdd = false;
  std::atomic<int> writes{0};
  std::atomic<int> reads{0};

 private:
  platform::ManualClock& clock_;
  bool open_ = true;
};

class VrnBtmPortScriptedTest : public ::testing::Test {
 protected:
  VrnBtmPort::LinkOpener Opener() {
    return [this](const PortAddressPart&) -> std::shared_ptr<portlib::IPort> {
      ++opens_;
      if (opens_ > 1 && !reopenWorks_) return nullptr;
      auto link = std::make_shared<ScriptedLink>(clock_);
      link->writeTakesMs = opens_ == 1 ? firstLinkWriteMs_ : 0;
      link->firstReadTakesMs = firstReadMs_;
      link->notifyOnAdd = true;
      links_.push_back(link);
      return link;
    };
  }

  testsupport::ScopedDataFolder folder_;
  platform::ManualClock clock_;
  platform::ScopedClock useClock_{clock_};
  int opens_ = 0;
  bool reopenWorks_ = true;
  std::int64_t firstLinkWriteMs_ = 0;
  std::int64_t firstReadMs_ = 0;
  std::vector<std::shared_ptr<ScriptedLink>> links_;
};

TEST_F(VrnBtmPortScriptedTest, ASendThatStallsIsLoggedWithoutItsSecretAndRepairsTheLink) {
  const struct {
    const char* name;
    bool sensitive;
    bool reopenWorks;
    IPort::RetCode result;
  } rows[] = {
      {"plain send, repaired", false, true, IPort::Ok},
      {"sensitive send, repaired", true, true, IPort::Ok},
      {"repair fails", false, false, IPort::WriteFailed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    opens_ = 0;
    links_.clear();
    reopenWorks_ = row.reopenWorks;
    firstLinkWriteMs_ = 10500;
    VrnBtmPort port({}, Opener());
    ASSERT_TRUE(port.open(Record(kEchoText, nullptr, false)));
    testsupport::TraceCapture trace;
    const std::string line = "%%set,bt/pin,4711\r\n";
    const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
    const auto size = static_cast<unsigned>(line.size());
    const IPort::RetCode result = row.sensitive ? port.sendSensitive(bytes, size, AsyncTimer(60000), 15, 4)
                                                : port.send(bytes, size, AsyncTimer(60000));
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(trace.count("took 10500 ms to return"), 1);
    if (row.sensitive) {
      EXPECT_FALSE(trace.contains("4711"));
      EXPECT_TRUE(trace.contains("<19 bytes, masked>"));
    } else {
      EXPECT_TRUE(trace.contains("BTM send (\"%%set,bt/pin,"));
    }
    EXPECT_EQ(opens_, 2);
    EXPECT_EQ(links_.front()->writes, 1);
    // The first pass wrote everything: the repaired link gets nothing more.
    if (row.reopenWorks) {
      EXPECT_EQ(links_.back()->writes, 0);
    }
  }
}

TEST_F(VrnBtmPortScriptedTest, AReadEndsAtItsDeadlineEvenWhenACycleStartsLate) {
  firstReadMs_ = 600;
  VrnBtmPort port({}, Opener());
  ASSERT_TRUE(port.open(Record(kEchoText, nullptr, false)));
  const std::int64_t start = clock_.nowNs();
  std::future<int> read = std::async(std::launch::async, [&] {
    unsigned char in[4] = {};
    return port.receiveFast(in, 4, AsyncTimer(1000));
  });
  ASSERT_TRUE(testsupport::Eventually([&] { return links_.back()->reads >= 1; }));
  testsupport::AdvanceUntilReady(clock_, read, 10);
  EXPECT_EQ(read.get(), 0);
  const std::int64_t tookMs = (clock_.nowNs() - start) / platform::kNsPerMs;
  EXPECT_GE(tookMs, 1000);
  EXPECT_LE(tookMs, 1010);
}

TEST_F(VrnBtmPortScriptedTest, ASecondRepairWhileOneRunsFailsAtOnce) {
  int restores = 0;
  VrnBtmPort port([&] { ++restores; }, Opener());
  ASSERT_TRUE(port.open(Record(kEchoText, nullptr, false)));
  clock_.setAutoAdvance(false);
  std::future<bool> repair = std::async(std::launch::async, [&] { return port.restoreConnection(); });
  ASSERT_TRUE(testsupport::Eventually([&] { return clock_.sleepers() == 1; }));
  EXPECT_FALSE(port.restoreConnection());
  EXPECT_EQ(restores, 1);
  clock_.advanceMs(VrnBtmPort::kRepairPauseMs);
  EXPECT_TRUE(repair.get());
  EXPECT_EQ(opens_, 2);
  EXPECT_TRUE(port.isOpen());
}

}  // namespace
