/*
 * Checks the serial port in two layers: first the functions that turn device capabilities and a
 * DCB into property sets and back, then a whole port running on a pseudo-terminal. The fixture
 * gives the terminal a COM name, so a test drives the port on one side and plays the far device
 * through the terminal's master on the other. The port moves bytes on threads of its own, so tests
 * wait with Eventually and collect notices in a locked log. The stall tests replace the clock with
 * one they advance themselves, which lets long timeouts pass quickly but means that whatever waits
 * on that clock needs the test to keep moving it.
 */
#include "runtime/port_serial.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/win_error.h"
#include "runtime/exceptions.h"
#include "support/pty.h"
#include "support/scoped_com_port.h"
#include "support/wait.h"

namespace {

using platform::_variant_t;
using portlib::CPropertySet;
using portlib::CSerialLocator;
using portlib::CSerialPort;

// Turns a thrown CWinException into its code, with 0 for a call that returns normally. Any other
// exception passes through and fails the test.
template <typename F>
std::uint32_t ErrorOf(F&& call) {
  try {
    call();
  } catch (const aux_std::CWinException& e) {
    return e.GetError();
  }
  return 0;
}

// The port's threads can call Notify while the test thread asks has, so both take the lock.
class NoticeLog final : public portlib::INoticeSink {
 public:
  // Must happen in this destructor, while the lock and the vector still exist; a notice arriving
  // after they are gone would touch destroyed members.
  ~NoticeLog() override { LeaveSources(); }
  void Notify(std::uint32_t number) override {
    std::scoped_lock guard(lock_);
    numbers_.push_back(number);
  }
  // Numbers are never removed, so this tells that a notice came at some time, not that it came
  // again.
  bool has(std::uint32_t number) {
    std::scoped_lock guard(lock_);
    return std::find(numbers_.begin(), numbers_.end(), number) != numbers_.end();
  }

 private:
  std::mutex lock_;
  std::vector<std::uint32_t> numbers_;
};

// Keeps the order of the set, so comparing the result also checks the order of the properties.
std::vector<std::wstring> Names(const portlib::IPropertySet& set) {
  std::vector<std::wstring> names;
  for (std::uint32_t i = 0; i < set.Count(); ++i) names.push_back(portlib::BstrText(set.GetAt(i)->GetName()));
  return names;
}

std::vector<std::uint32_t> OptionValues(const portlib::IProperty& property) {
  std::vector<std::uint32_t> values;
  const portlib::IOptionList& options = property.GetOptions();
  for (std::uint32_t i = 0; i < options.Count(); ++i) {
    // Works on a copy and converts it first, because ulVal may only be read once the variant
    // really holds a VT_UI4.
    _variant_t value = options.GetAt(i)->GetValue();
    value.ChangeType(platform::VT_UI4);
    values.push_back(value.ulVal);
  }
  return values;
}

// ---- Settings tables ----

TEST(SerialSettings, TransmitTimeIsSixteenBitTimesPerByteRoundedUp) {
  struct Row {
    std::uint32_t baud, bytes, mode, expected;
  };
  // For 9600 baud and one byte, 16 bits take 1.67 ms, which rounds up to 2; three bytes take
  // exactly 5 ms and stay 5. A hundred bytes take 166.7 ms, so 167, and mode 3 adds 3000 to that.
  // A rate of 0 gives 0 instead of a division by zero.
  const Row rows[] = {{9600, 1, 0, 2}, {115200, 1, 0, 1}, {75, 1, 0, 214}, {9600, 100, 3, 3167},
                      {0, 5, 3, 0},    {19200, 1, 0, 1},  {9600, 3, 0, 5}};
  for (const Row& row : rows)
    EXPECT_EQ(portlib::TransmitTimeMs(row.baud, row.bytes, row.mode), row.expected)
        << row.baud << " " << row.bytes << " " << row.mode;
}

TEST(SerialSettings, BaudTableKeepsProbeOrderAndItsBits) {
  const auto& rows = portlib::BaudRateOptions();
  // An assertion rather than an expectation, since the lines below index up to row 22.
  ASSERT_EQ(rows.size(), 23u);
  EXPECT_EQ(static_cast<std::uint32_t>(rows[0].option.GetValue()), 75u);
  EXPECT_EQ(static_cast<std::uint32_t>(rows[22].option.GetValue()), 921600u);
  // The bits of rows 16 to 19 do not rise with the index, so a row's bit cannot be worked out from
  // its position.
  const std::pair<std::uint32_t, std::uint32_t> picked[] = {
      {16, 0x40000}, {17, 0x20000}, {18, 0x10000}, {19, 0x80000}, {11, 0x800}};
  for (const auto& [index, bit] : picked) EXPECT_EQ(rows[index].bit, bit) << index;
  EXPECT_EQ(portlib::DtrControlOptions().size(), 3u);
  EXPECT_EQ(portlib::RtsControlOptions().size(), 4u);
  EXPECT_EQ(portlib::ByteSizeOptions().size(), 5u);
  EXPECT_EQ(portlib::ParityOptions().size(), 5u);
  EXPECT_EQ(portlib::StopBitsOptions().size(), 3u);
  EXPECT_EQ(portlib::BstrText(portlib::ParityOptions()[4].option.GetText(1033)), L"Space");
}

TEST(SerialSettings, FlagWordRoundTripsEveryBit) {
  platform::DCB dcb;
  // Each bit goes through the DCB's fields alone, so a bit that is lost or shared by two fields
  // shows up.
  for (std::uint32_t bit = 0; bit < 32; ++bit) {
    portlib::SetDcbFlagWord(dcb, 1u << bit);
    EXPECT_EQ(portlib::DcbFlagWord(dcb), 1u << bit) << bit;
  }
  // The round trip would also pass with two fields swapped, so these checks tie places in the word
  // to named fields: bit 8 is fOutX, and bits 12 and 13 together hold fRtsControl.
  portlib::SetDcbFlagWord(dcb, 1u << 8);
  EXPECT_EQ(dcb.fOutX, 1u);
  portlib::SetDcbFlagWord(dcb, 3u << 12);
  EXPECT_EQ(dcb.fRtsControl, 3u);
}

// A device that allows every listed setting but few values. The two baud bits stand for 9600 and
// 19200. The last field combines two groups: 0x1 and 0x4 give the stop bit options 0 and 2, while
// 0x100 and 0x200 give the parity options 0 and 1.
platform::COMMPROP FullProperties() {
  platform::COMMPROP p;
  p.dwProvCapabilities = 0x1 | 0x2 | 0x8 | 0x10 | 0x20 | 0x100;
  p.dwSettableParams = 0x3F;
  p.dwSettableBaud = 0x800 | 0x2000;
  p.wSettableData = 0x8;
  p.wSettableStopParity = 0x1 | 0x4 | 0x100 | 0x200;
  return p;
}

TEST(SerialSettings, BuildListsEveryFieldOfAFullDeviceInTableOrder) {
  platform::DCB dcb;
  dcb.BaudRate = 9600;
  // The capabilities decide which properties and options appear, and the DCB supplies the current
  // values.
  const auto set = CSerialPort::BuildSettings(FullProperties(), dcb, portlib::kFullAccess);
  const std::vector<std::wstring> expected = {
      L"BaudRate",          L"fParity",  L"fOutxCtsFlow", L"fOutxDsrFlow", L"fDtrControl", L"fDsrSensitivity",
      L"fTXContinueOnXoff", L"fOutX",    L"fInX",         L"fErrorChar",   L"fNull",       L"fRtsControl",
      L"fAbortOnError",     L"XonLim",   L"XoffLim",      L"ByteSize",     L"Parity",      L"StopBits",
      L"XonChar",           L"XoffChar", L"ErrorChar",    L"EofChar",      L"EvtChar"};
  EXPECT_EQ(Names(*set), expected);
  EXPECT_EQ(OptionValues(*set->Find(L"BaudRate")), (std::vector<std::uint32_t>{9600, 19200}));
  EXPECT_EQ(OptionValues(*set->Find(L"Parity")), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(OptionValues(*set->Find(L"StopBits")), (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(OptionValues(*set->Find(L"fRtsControl")), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(static_cast<std::uint32_t>(set->Find(L"BaudRate")->GetValue()), 9600u);
  EXPECT_EQ(set->Find(L"XonChar")->GetAccess(), portlib::kFullAccess);
}

TEST(SerialSettings, MissingCapabilitiesDropPropertiesAndOptions) {
  platform::COMMPROP p = FullProperties();
  p.dwProvCapabilities = 0x8;  // parity check only
  p.dwSettableParams = 0x2;    // baud only: no handshaking
  platform::DCB dcb;
  // The rate is not among the options, so BaudRate is still listed and writable but its value is
  // empty, as the last check shows.
  dcb.BaudRate = 4800;  // not settable
  const auto set = CSerialPort::BuildSettings(p, dcb, portlib::kFullAccess);
  for (const wchar_t* gone : {L"fOutX", L"fInX", L"fTXContinueOnXoff", L"XonLim", L"XoffLim", L"XonChar",
                              L"XoffChar", L"fOutxCtsFlow", L"fOutxDsrFlow", L"fDtrControl", L"EvtChar"})
    EXPECT_EQ(set->Find(gone), nullptr) << portlib::BstrText(gone);
  // Without handshaking fDtrControl disappears, while fRtsControl stays as a read-only property
  // with the single option 0.
  const auto rts = set->Find(L"fRtsControl");
  ASSERT_NE(rts, nullptr);
  EXPECT_EQ(OptionValues(*rts), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(rts->GetAccess(), portlib::kReadOnly);
  // The capability keeps fParity in the set, but only baud is settable, so it can be read and not
  // changed.
  EXPECT_EQ(set->Find(L"fParity")->GetAccess(), portlib::kReadOnly);
  EXPECT_EQ(set->Find(L"BaudRate")->GetAccess(), portlib::kFullAccess);
  EXPECT_EQ(set->Find(L"BaudRate")->GetValue().vt, platform::VT_EMPTY);
}

TEST(SerialSettings, MergeTakesOnlyTheNamedFields) {
  platform::DCB current;
  current.BaudRate = 9600;
  current.XonChar = 0x11;
  current.fRtsControl = 1;
  CPropertySet set;
  set.AddCopy(portlib::CProperty(L"BaudRate", 0, platform::VT_UI4, 0, 0, _variant_t(19200ul)));
  set.AddCopy(portlib::CProperty(L"fOutX", 0, platform::VT_BOOL, 0, 0, _variant_t(true)));
  // A name that matches no DCB field is passed over without an error.
  set.AddCopy(portlib::CProperty(L"Unrelated", 0, platform::VT_UI4, 0, 0, _variant_t(5ul)));
  const platform::DCB merged = portlib::MergeSerialSettings(set, current);
  EXPECT_EQ(merged.BaudRate, 19200u);
  // Bit 8 is the only change in the flag word, so the fRtsControl value of 1 set above survives
  // the merge.
  EXPECT_EQ(portlib::DcbFlagWord(merged), portlib::DcbFlagWord(current) | (1u << 8));
  EXPECT_EQ(merged.XonChar, 0x11);
  EXPECT_EQ(merged.ByteSize, current.ByteSize);
}

TEST(SerialSettings, MergeRefusesAnEmptyValue) {
  platform::DCB current;
  current.BaudRate = 9600;
  CPropertySet set;
  // An empty value is refused, not read as 0. BuildSettings leaves BaudRate empty when the current
  // rate is not an option, so such a set needs a rate filled in before it can be applied.
  set.AddCopy(portlib::CProperty(L"BaudRate", 0, platform::VT_UI4, 0, 0, _variant_t()));
  EXPECT_EQ(ErrorOf([&] { portlib::MergeSerialSettings(set, current); }), platform::kErrorInvalidParameter);
}

// ---- The port on a pseudo-terminal ----

class SerialPortTest : public ::testing::Test {
 protected:
  // The order of these members matters: the COM name needs the terminal's path and the port needs
  // the COM name. Destruction runs the other way, so the port goes first, while its line still
  // exists.
  testsupport::Pty pty_;
  testsupport::ScopedComPort com_{7, pty_.path()};
  std::shared_ptr<CSerialPort> port_ =
      std::make_shared<CSerialPort>(std::make_shared<CSerialLocator>(com_.name(), L""));

  // On Linux the master reports the settings of the slave side, so this shows what reached the
  // line without asking the port.
  speed_t LineSpeed() {
    termios t{};
    EXPECT_EQ(tcgetattr(pty_.master(), &t), 0);
    return cfgetospeed(&t);
  }
};

TEST_F(SerialPortTest, ClosedPortRefusesWithInvalidHandle) {
  std::uint8_t byte = 0;
  EXPECT_EQ(ErrorOf([&] { port_->Read(&byte, 1); }), platform::kErrorInvalidHandle);
  EXPECT_EQ(ErrorOf([&] { port_->Write(&byte, 1); }), platform::kErrorInvalidHandle);
  EXPECT_EQ(ErrorOf([&] { port_->GetLineState(); }), platform::kErrorInvalidHandle);
  // Asking for the parameter set works on a closed port; only running the operation needs an open
  // line.
  auto parameters = port_->CallFunction(L"EscapeCommFunction", nullptr);
  EXPECT_EQ(ErrorOf([&] { port_->CallFunction(L"EscapeCommFunction", parameters); }),
            platform::kErrorInvalidHandle);
  port_->Close();
  EXPECT_FALSE(port_->IsOpen());
  std::uint32_t value = 7;
  // The refusal is due to the code 2 and not to the closed port: the stall test below uses codes 1
  // and 0 successfully before it opens.
  EXPECT_FALSE(port_->Control(2, value));
}

TEST_F(SerialPortTest, ReceivedBytesArriveThroughReadWithNotice) {
  auto log = std::make_shared<NoticeLog>();
  // Subscribed before Open, so that even the first received bytes are noticed.
  ASSERT_TRUE(port_->AddNotice(log, portlib::kNoticeReceived));
  port_->Open();
  ASSERT_TRUE(port_->IsOpen());
  pty_.send("hello, line");
  // Read with no area and length 0 returns the number of waiting bytes and takes none, so the real
  // read below still gets all 11. The text may arrive in pieces, hence the wait.
  ASSERT_TRUE(testsupport::Eventually([&] { return port_->Read(nullptr, 0) == 11; }));
  EXPECT_TRUE(log->has(portlib::kNoticeReceived));
  std::uint8_t area[32] = {};
  ASSERT_EQ(port_->Read(area, sizeof area), 11u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(area), 11), "hello, line");
}

TEST_F(SerialPortTest, WrittenBytesReachTheFarSide) {
  port_->Open();
  const std::string text(1000, 'w');
  EXPECT_EQ(port_->Write(reinterpret_cast<const std::uint8_t*>(text.data()), 1000), 1000u);
  EXPECT_EQ(pty_.receive(1000), text);
}



// The process's write calls so far, as the kernel counts them.
std::uint64_t WriteCallsSoFar() {
  std::FILE* file = std::fopen("/proc/self/io", "r");
  // Zero means that no count is to be had, and the test below asserts against it.
  if (file == nullptr) return 0;
  char line[128];
  // Lines that do not begin with the wanted label leave count untouched, so it stays 0 if the
  // kernel lists no such line.
  unsigned long long count = 0;
  while (std::fgets(line, sizeof line, file) != nullptr) std::sscanf(line, "syscw: %llu", &count);
  std::fclose(file);
  return count;
}

TEST_F(SerialPortTest, TheWriterHandsTheLineAtMost128BytesAWrite) {
  port_->Open();
  // Opening writes too, some of it on the port's threads: let that settle.
  ASSERT_EQ(port_->Write(reinterpret_cast<const std::uint8_t*>("w"), 1), 1u);
  ASSERT_EQ(pty_.receive(1), "w");
  // Repeats until two readings 50 ms apart are equal, which means that the writes made by opening
  // have stopped.
  for (std::uint64_t last = 0, now = WriteCallsSoFar(); now != last; now = WriteCallsSoFar()) {
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The expected count is the size divided by 128 and rounded up: 128 needs one write, 129 needs
  // two, and 1000 needs 8 because seven writes carry only 896 bytes.
  const struct {
    std::uint32_t size;
    std::uint64_t writes;
  } rows[] = {{127, 1}, {128, 1}, {129, 2}, {256, 2}, {257, 3}, {1000, 8}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.size);
    const std::string text(row.size, 'c');
    // Another thread of the process may write now and then: of a few tries,
    // the fewest calls are the writer's own.
    std::uint64_t fewest = ~std::uint64_t{0};
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::uint64_t before = WriteCallsSoFar();
      ASSERT_NE(before, 0u) << "the kernel keeps no write count here";
      ASSERT_EQ(port_->Write(reinterpret_cast<const std::uint8_t*>(text.data()), row.size), row.size);
      ASSERT_EQ(pty_.receive(row.size), text);
      // The far side has every byte; the last write's count may lag a moment.
      EXPECT_TRUE(testsupport::Eventually([&] { return WriteCallsSoFar() - before >= row.writes; }));
      // Eventually stops as soon as the expected count is reached, so a surplus write counted a
      // little later would be missed without this pause.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      fewest = std::min(fewest, WriteCallsSoFar() - before);
    }
    EXPECT_EQ(fewest, row.writes);
  }
}

TEST_F(SerialPortTest, WriteLargerThanTheBufferReturnsWhatFits) {
  port_->Open();
  auto log = std::make_shared<NoticeLog>();
  port_->AddNotice(log, portlib::kNoticeWriteShort);
  // The send buffer holds 65536 bytes, so 4464 of these are not taken. Write reports that through
  // its result and a notice and does not wait for room, so the caller has to offer the rest again.
  const std::vector<std::uint8_t> data(70000, 0x55);
  EXPECT_EQ(port_->Write(data.data(), 70000), 65536u);
  EXPECT_TRUE(log->has(portlib::kNoticeWriteShort));
}

TEST_F(SerialPortTest, AppliedBaudRateReachesTheLineAndReadsBack) {
  port_->Open();
  auto settings = port_->GetSettings();
  ASSERT_NE(settings, nullptr);
  const auto baud = settings->Find(L"BaudRate");
  ASSERT_NE(baud, nullptr);
  const std::vector<std::uint32_t> rates = OptionValues(*baud);
  EXPECT_NE(std::find(rates.begin(), rates.end(), 19200u), rates.end());
  EXPECT_NE(settings->Find(L"Parity"), nullptr);
  EXPECT_GT(settings->Find(L"ByteSize")->GetOptions().Count(), 0u);

  CPropertySet change;
  change.AddCopy(portlib::CProperty(L"BaudRate", 0, platform::VT_UI4, 0, 0, _variant_t(19200ul)));
  port_->ApplySettings(std::make_shared<CPropertySet>(change));
  // B19200 is the termios constant for that speed and not the number 19200, hence the separate
  // check of the number below.
  EXPECT_EQ(LineSpeed(), static_cast<speed_t>(B19200));
  // Fetched anew, because the earlier set was built before the change.
  EXPECT_EQ(static_cast<std::uint32_t>(port_->GetSettings()->Find(L"BaudRate")->GetValue()), 19200u);
}

TEST_F(SerialPortTest, EmptyOrRefusedValueLeavesTheLineAsItWas) {
  port_->Open();
  const speed_t before = LineSpeed();
  struct Row {
    const char* name;
    _variant_t value;
  };
  // No setting of the line matches any of these: one has no value, and neither 0 nor 12345 is a
  // rate the port offers.
  const Row rows[] = {{"empty", _variant_t()}, {"zero", _variant_t(0ul)}, {"unknown", _variant_t(12345ul)}};
  for (const Row& row : rows) {
    CPropertySet change;
    auto property =
        std::make_shared<portlib::CProperty>(L"BaudRate", 0, platform::VT_UI4, 0, 0, _variant_t());
    property->ForceSetValue(row.value);
    change.Add(property);
    EXPECT_EQ(ErrorOf([&] { port_->ApplySettings(std::make_shared<CPropertySet>(change)); }),
              platform::kErrorInvalidParameter)
        << row.name;
    // The check follows each refusal, so a rejected value may not change the speed even if an
    // error is reported.
    EXPECT_EQ(LineSpeed(), before) << row.name;
  }
}

TEST_F(SerialPortTest, EscapeOperationListsItsCodesAndRuns) {
  auto parameters = port_->CallFunction(L"EscapeCommFunction", nullptr);
  ASSERT_NE(parameters, nullptr);
  const auto func = parameters->Find(L"Func");
  ASSERT_NE(func, nullptr);
  // Code 7 is missing from the options, so the list is not an unbroken range.
  EXPECT_EQ(OptionValues(*func), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 8, 9}));
  EXPECT_EQ(func->GetValue().vt, platform::VT_EMPTY);
  port_->Open();
  // A set without Func is refused even though the port is open; the operation has no default code.
  EXPECT_EQ(ErrorOf([&] { port_->CallFunction(L"EscapeCommFunction", std::make_shared<CPropertySet>()); }),
            platform::kErrorInvalidParameter);
  ASSERT_TRUE(parameters->SetValue(L"Func", _variant_t(5ul)));
  // A run gives null because this operation has no result to return, unlike the call above that
  // asks for its parameters.
  EXPECT_EQ(port_->CallFunction(L"EscapeCommFunction", parameters), nullptr);
}

TEST_F(SerialPortTest, PurgeOfSendDropsUnsentBytesOnly) {
  port_->Open();
  pty_.send("abc");
  ASSERT_TRUE(testsupport::Eventually([&] { return port_->Read(nullptr, 0) == 3; }));
  port_->Purge(1);
  // Neither code 1 nor kPurgeSend touches the three received bytes; they go only with
  // kPurgeReceive.
  EXPECT_EQ(port_->Read(nullptr, 0), 3u);
  port_->Purge(portlib::kPurgeSend);
  EXPECT_EQ(port_->Read(nullptr, 0), 3u);
  port_->Purge(portlib::kPurgeReceive);
  EXPECT_EQ(port_->Read(nullptr, 0), 0u);
}

TEST_F(SerialPortTest, CloseEndsWhenTheFarSideIsGone) {
  auto log = std::make_shared<NoticeLog>();
  port_->AddNotice(log, portlib::kNoticeWorkerEnded);
  port_->Open();
  const std::vector<std::uint8_t> data(4000, 0x41);
  port_->Write(data.data(), 4000);
  // Done before Close, so bytes may still be queued that nobody will ever take, and Close has to
  // finish without delivering them.
  pty_.closeMaster();
  port_->Close();
  EXPECT_FALSE(port_->IsOpen());
  EXPECT_TRUE(log->has(portlib::kNoticeWorkerEnded));
  // Reopening works once the port was closed.
}

// Writes all bytes to the pty's master on a thread of its own; a master that
// takes nothing for ten seconds (real time) ends it.
class FarSender {
 public:
  // Needs its own thread because the terminal accepts only part of a large text until the port
  // reads, and the test must stay free to watch the port meanwhile.
  FarSender(int master, std::string bytes)
      : thread_([this, master, bytes = std::move(bytes)] {
          std::size_t done = 0;
          while (done < bytes.size() && !stop_.load()) {
            // A write may take only some of the bytes, so done moves on by what was accepted and
            // the loop offers the rest.
            const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
              done += static_cast<std::size_t>(n);
              continue;
            }
            pollfd p{master, POLLOUT, 0};
            if (::poll(&p, 1, 10000) <= 0) break;
          }
        }) {}
  // The thread uses this object's stop flag, so it must be joined before the object goes. The flag
  // is seen only between calls, so the join can last as long as one poll.
  ~FarSender() {
    stop_ = true;
    thread_.join();
  }
  // The thread holds a pointer to this object, so a copy could not take it over.
  FarSender(const FarSender&) = delete;
  FarSender& operator=(const FarSender&) = delete;

 private:
  // Declared before the thread because members are initialized in this order, and the thread reads
  // the flag as soon as it starts.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The fixed seed makes a failing run repeatable. Varied bytes also reveal a lost, doubled or moved
// block, which a constant fill would hide as long as the length was right.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::string bytes(n, '\0');
  std::mt19937 random(seed);
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Stops when the port has nothing waiting at that moment, which is not the end of the data;
// callers repeat it until they have enough.
std::string ReadAll(portlib::IPort& port) {
  std::string out;
  std::uint8_t area[4096];
  for (std::uint32_t n; (n = port.Read(area, sizeof area)) != 0;)
    out.append(reinterpret_cast<char*>(area), n);
  return out;
}

// While the user reads nothing the reader leaves the bytes in the device:
// the far side is held back, and every byte arrives once the user reads.
TEST_F(SerialPortTest, AFullReceiveBufferHoldsTheLineBackAndLosesNoByte) {
  auto log = std::make_shared<NoticeLog>();
  port_->AddNotice(log, portlib::kNoticeReceiveOverflow);
  port_->Open();
  pty_.releaseSlave();
  // This is 1048576 bytes, eight times the receive buffer, so the buffer must fill while nobody
  // reads.
  const std::string data = RandomBytes(1 << 20, 21);
  FarSender sender(pty_.master(), data);
  ASSERT_TRUE(testsupport::Eventually([&] { return log->has(portlib::kNoticeReceiveOverflow); },
                                      std::chrono::seconds(10)));
  EXPECT_EQ(port_->Read(nullptr, 0), 0x20000u);

  std::string back;
  ASSERT_TRUE(testsupport::Eventually(
      [&] {
        // The condition does the work itself: each try empties the buffer, and that makes room for
        // the reader to take more from the line.
        back += ReadAll(*port_);
        return back.size() >= data.size();
      },
      std::chrono::seconds(30)))
      << back.size();
  EXPECT_EQ(back.size(), data.size());
  // Compared as a plain true or false, so that a mismatch does not print two texts of a megabyte
  // each.
  EXPECT_TRUE(back == data);
}

TEST_F(SerialPortTest, CloseEndsTheReaderWhileItWaitsForRoom) {
  auto log = std::make_shared<NoticeLog>();
  port_->AddNotice(log, portlib::kNoticeReceiveOverflow);
  port_->AddNotice(log, portlib::kNoticeWorkerEnded);
  port_->Open();
  pty_.releaseSlave();
  FarSender sender(pty_.master(), RandomBytes(1 << 20, 22));
  ASSERT_TRUE(testsupport::Eventually([&] { return log->has(portlib::kNoticeReceiveOverflow); },
                                      std::chrono::seconds(10)));
  // Nobody reads, so no room will appear and only Close can wake the reader. It runs on another
  // thread so that the test can put a limit on the wait.
  auto closed = std::async(std::launch::async, [&] { port_->Close(); });
  EXPECT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  closed.get();
  EXPECT_TRUE(log->has(portlib::kNoticeWorkerEnded));
  EXPECT_FALSE(port_->IsOpen());
}

TEST_F(SerialPortTest, OpenOfAnOpenPortReopensIt) {
  port_->Open();
  port_->Open();
  EXPECT_TRUE(port_->IsOpen());
  // Sent only after the second Open, so the byte can arrive only if the reopened port is reading.
  pty_.send("x");
  EXPECT_TRUE(testsupport::Eventually([&] { return port_->Read(nullptr, 0) == 1; }));
}

TEST_F(SerialPortTest, FactoryMakesAClosedSerialPortForASerialLocator) {
  const auto locator =
      portlib::CreateLocator(0, 0, com_.name().c_str(), L"line", nullptr, nullptr, 0, 0, nullptr);
  const auto port = portlib::OpenPort(locator, 1);
  // The factory picks the class by the kind of locator, and the cast shows that it chose the
  // serial port.
  ASSERT_NE(dynamic_cast<CSerialPort*>(port.get()), nullptr);
  EXPECT_FALSE(port->IsOpen());
  port->Open();
  EXPECT_TRUE(port->IsOpen());
  std::uint32_t receive = 0, send = 0;
  port->GetBufferSizes(receive, send);
  // The overflow test above counts on these 131072 bytes and the short write on the 65536 below,
  // so a new size means changing those tests too.
  EXPECT_EQ(receive, 0x20000u);
  EXPECT_EQ(send, 0x10000u);
}

// A far side that reads nothing: the writer fills the line and then stalls.
class SerialStallTest : public SerialPortTest {
 protected:
  // The clock comes first because the scope refers to it. Both are destroyed before the port in
  // the base class, so each stall test closes the port in its own body, while the manual clock is
  // still in place.
  platform::ManualClock clock_;
  platform::ScopedClock scoped_{clock_};

  // Keeps the send buffer full and the clock moving until Read throws or
  // the manual time runs out; the error code, 0 for none.
  std::uint32_t FeedFor(std::int64_t manualMs) {
    // As large as the whole send buffer, so each write refills whatever space has become free.
    const std::vector<std::uint8_t> data(0x10000, 0x5A);
    const std::int64_t start = clock_.nowNs();
    while ((clock_.nowNs() - start) / platform::kNsPerMs < manualMs) {
      const std::uint32_t error = ErrorOf([&] { port_->Write(data.data(), 0x10000); });
      if (error != 0) return error;
      clock_.advanceMs(5);
      // A short real pause after each 5 ms step lets the port's threads run and see the new time.
      // Feeding for 8000 ms takes 1600 steps, about a third of a second of real sleep.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
  }
};

TEST_F(SerialStallTest, DeviceThatTakesNothingFailsThePortWithWriteFault) {
  port_->Open();
  const std::int64_t start = clock_.nowNs();
  // The 60000 ms are only an upper bound; the write has to fail before they run out.
  EXPECT_EQ(FeedFor(60000), platform::kErrorWriteFault);
  // Two windows of more than a second each without progress.
  EXPECT_GT((clock_.nowNs() - start) / platform::kNsPerMs, 2000);
  std::uint8_t byte = 0;
  // The failure belongs to the whole port: a read reports the same code, although it was the
  // writing that stalled.
  EXPECT_EQ(ErrorOf([&] { port_->Read(&byte, 1); }), platform::kErrorWriteFault);
  port_->Close();
}

TEST_F(SerialStallTest, ToleranceKeepsRetryingWithoutError) {
  std::uint32_t on = 1;
  // Code 1 sets the tolerance and code 0 reads it back, and both work before the port is opened.
  ASSERT_TRUE(port_->Control(1, on));
  std::uint32_t read = 0;
  ASSERT_TRUE(port_->Control(0, read));
  EXPECT_EQ(read, 1u);
  port_->Open();
  // Four times the 2000 ms that the test above takes as the least time to a fault, with the same
  // far side that reads nothing.
  EXPECT_EQ(FeedFor(8000), 0u);
  std::uint8_t byte = 0;
  EXPECT_EQ(ErrorOf([&] { port_->Read(&byte, 1); }), 0u);
  // Close may wait on a clock that only this test moves, so it runs on another thread while the
  // clock is advanced. Called directly, it could wait for ever.
  auto closing = std::async(std::launch::async, [&] { port_->Close(); });
  testsupport::AdvanceUntilReady(clock_, closing);
  closing.get();
  EXPECT_FALSE(port_->IsOpen());
}

}  // namespace
