/*
 * Exercises the Bluetooth side of a session: connecting a client, following link, inquiry and
 * session frames, and remembering devices and PINs. Frames are built byte by byte, decoded, and
 * handed to the model's Bluetooth-link listeners, whose posts the window thread then handles. A
 * connect blocks its caller, so it runs on a thread of its own while FakeManager keeps the
 * window's messages flowing and the test plays the receiver. The order there is fixed: wait for
 * the 218 command, mark the reply, then deliver the link event, because an event before the reply
 * does not end the wait. Time stands still unless a test advances clock_.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/bt_device_info_store.h"
#include "bluetooth/bt_devices.h"
#include "bluetooth/gnss_bt_facade.h"
#include "device/app_messages.h"
#include "listeners/bluetooth_link_listener.h"
#include "platform/message_window.h"
#include "platform/text_codec.h"
#include "ports/last_device_store.h"
#include "ports/pin_code_store.h"
#include "session/gnss_bluetooth_records.h"
#include "session/gnss_helper.h"
#include "session_test_kit.h"
#include "support/counting_clock.h"
#include "support/receiver_frames.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using testsupport::Eventually;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using vrn::comm::GnssHelper;
using Bytes = std::vector<std::uint8_t>;
using Events = std::vector<RecordingEventSink::Event>;

// The first event tells the Bluetooth client sink that its device list changed; the second tells
// application observers how a reconnect request ended.
constexpr std::uint32_t kDevicesChanged = 0x8000 + 2101;
constexpr std::uint32_t kReconnectResult = 0x8000 + 9071;

// ---- Frames of the receiver's Bluetooth module ----

class Body {
 public:
  Body& u8(std::uint8_t v) { return put(v, 1); }
  Body& u16(std::uint16_t v) { return put(v, 2); }
  Body& u32(std::uint32_t v) { return put(v, 4); }
  // The double's bit pattern goes out like an integer, so it has the same byte order as the other
  // fields.
  Body& f64(double v) { return put(std::bit_cast<std::uint64_t>(v), 8); }
  Body& counted(const std::string& s) {
    // The length takes one byte, so a text may have at most 255 characters.
    u8(static_cast<std::uint8_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  // Six bytes first, first + 1, ...
  Body& address(std::uint8_t first) {
    // The bytes count upwards and differ from each other, so a swapped or reversed address shows
    // up in a comparison. AddressText() must follow the same rule.
    for (std::uint8_t i = 0; i < 6; ++i) u8(static_cast<std::uint8_t>(first + i));
    return *this;
  }
  Bytes bytes;

 private:
  Body& put(std::uint64_t v, int n) {
    // Lowest byte first: u16(513), which is 0x0201, appends 01 and then 02.
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
};

// The address text of Body::address(first).
std::wstring AddressText(std::uint8_t first) {
  static const wchar_t* digits = L"0123456789ABCDEF";
  std::wstring text;
  // AddressText(0x10) gives "10:11:12:13:14:15": upper-case hex pairs with a colon before each
  // pair but the first.
  for (int i = 0; i < 6; ++i) {
    const auto b = static_cast<std::uint8_t>(first + i);
    if (i != 0) text += L':';
    text += digits[b >> 4];
    text += digits[b & 0xF];
  }
  return text;
}

struct Link {
  std::uint8_t portType;
  std::uint8_t first;
};

// Builds a link list, with one ten-byte record per link after the leading byte. The session treats
// port type 1 as a client device; the tests use type 2 for links that must not count as one.
std::unique_ptr<CKVLMessage> Links(const std::vector<Link>& links) {
  Body b;
  b.u8(10);
  for (const Link& l : links) b.u8(l.portType).u8('A').address(l.first).u8(0xB9).u8(80);
  return testsupport::DecodedFrame(104, "Bs", b.bytes);
}

// Builds a link event for one address. Code 1 reports an established link and 2 a closed one; 3
// and 9 serve as other outcomes that fail a waiting connect.
std::unique_ptr<CKVLMessage> Event(std::uint8_t code, std::uint8_t first) {
  return testsupport::DecodedFrame(101, "BE", Body().u8(1).u8(0).u8(0).u8(code).address(first).u8(1).bytes);
}

// Builds one inquiry result. The frame's index starts at 1, whereas GetInquiryDevice() counts from
// 0, so the device sent with index 1 is read back at 0.
std::unique_ptr<CKVLMessage> Inquiry(std::uint8_t count, std::uint8_t index, std::uint8_t first,
                                     const std::string& name = "Rover", std::uint32_t cod = 0x5A020C) {
  return testsupport::DecodedFrame(
      102, "BD", Body().u8(count).u8(index).address(first).u32(cod).counted(name).u8(0xB9).u8(85).bytes);
}

std::unique_ptr<CKVLMessage> Session(std::uint8_t state, std::uint8_t first = 0, std::uint8_t value2 = 5) {
  Body b;
  b.u8(state);
  // Only state 1 carries a session's data. State 0 is a frame of a single byte that closes the
  // list, upon which the session decides whether to connect by itself.
  if (state == 1)
    b.address(first)
        .f64(0.7)
        .f64(0.2)
        .f64(312.25)
        .u8(4)
        .u8(value2)
        .f64(0.7)
        .f64(0.2)
        .f64(-12.5)
        .u16(513)
        .counted("stake");
  return testsupport::DecodedFrame(103, "SD", b.bytes);
}

// ---- A receiver model that writes the Bluetooth commands down ----

class BtModel : public sessiontest::FakeSessionModel {
 public:
  bool ConnectBluetoothClient(const BtDeviceName& d, int serviceMode) override {
    std::string pin;
    // The PIN is written only when it is both stored and meant to be used. Without one its place
    // stays empty, as in "218:60:61:62:63:64:65::ser".
    if (d.pinStored != 0 && d.usePin != 0) pin = platform::WideToUtf8(d.pin.c_str());
    return note("218:" + platform::WideToUtf8(d.address.c_str()) + ":" + pin +
                (serviceMode != 0 ? ":svc" : ":ser"));
  }
  bool DisconnectBluetoothClient() override { return note("219"); }
  bool StopBluetoothInquiry() override { return note("217"); }
  bool SendCommandLine(const CVrnStringA& text) override { return note(std::string("4:") + text.c_str()); }
  bool has(const std::string& entry) {
    // Puts the entries back after looking, so a polling caller loses nothing and a later check
    // still finds them. It answers whether an entry is there, not in which order entries came;
    // call take() to start afresh.
    const std::vector<std::string> seen = take();
    for (const std::string& s : seen) note(s);
    return std::find(seen.begin(), seen.end(), entry) != seen.end();
  }
};

class BtModels : public vrn::comm::ISessionModels {
 public:
  IReceiverModel* GetCurrentReceiver(std::uint32_t index) override {
    // Asking for a receiver is what marks it as created. An index other than 1 means receiver 0,
    // so no index can leave the array.
    created[index == 1 ? 1 : 0] = true;
    return &models[index == 1 ? 1 : 0];
  }
  bool IsReceiverCreated(std::uint32_t index) override { return created[index == 1 ? 1 : 0].load(); }

  BtModel models[2];
  std::atomic<bool> created[2] = {false, false};
};

// ---- The host's Bluetooth manager ----

// Runs the worker as a host with a modal wait does: the window's messages
// keep flowing until the worker reports or the host gives up (then it
// cancels); or it only starts the worker and returns.
class FakeManager : public vrn::comm::btm::IBtHostInteraction, public vrn::comm::btm::IBtWorkerListener {
 public:
  enum class Mode { Modal, StartOnly };

  void runWorker(void* /*owner*/, const std::wstring& text, vrn::comm::btm::IBtWorker& worker) override {
    {
      std::scoped_lock guard(lock_);
      waitTexts.push_back(text);
      // Must be cleared before the worker starts: the manager serves several connects, and a
      // report left from the last one would end this wait at once.
      done_ = false;
    }
    worker.run(this);
    // The listener stays attached here, so the worker may still report later, after this call has
    // returned.
    if (mode == Mode::StartOnly) return;
    // The link events that complete a connect are handled on the window, so a wait that did not
    // dispatch its messages would hold up the very answer it waits for.
    const bool reported = qfutils::DispatchWindowMessagesUntil(
        [this] {
          std::scoped_lock guard(lock_);
          return done_;
        },
        kModalLimitMs);
    // The worker is cancelled only if it has not reported in time. It is detached in both cases,
    // so that it cannot set done_ during a later run.
    if (!reported) worker.cancel(0);
    worker.detachListener();
  }
  void onWorkerDone(vrn::comm::btm::IBtWorker& /*worker*/) override {
    std::scoped_lock guard(lock_);
    done_ = true;
  }
  int describeDevice(const void*, vrn::comm::btm::IBtFacade* facade, int value,
                     const vrn::comm::btm::BtAddressWords& words) override {
    std::scoped_lock guard(lock_);
    operation = {facade, value, words[0], words[3]};
    // An arbitrary value that differs from the 1 given without a host, so a test can tell that the
    // call came through here.
    return 7;
  }
  std::vector<std::wstring> texts() {
    // Returns a copy made under the lock, as runWorker() adds texts on the connecting thread.
    std::scoped_lock guard(lock_);
    return waitTexts;
  }

  static constexpr std::uint32_t kModalLimitMs = 30000;
  Mode mode = Mode::Modal;
  struct Operation {
    vrn::comm::btm::IBtFacade* facade = nullptr;
    int value = 0;
    std::uint32_t firstWord = 0;
    std::uint32_t lastWord = 0;
  } operation;

 private:
  std::mutex lock_;
  bool done_ = false;
  std::vector<std::wstring> waitTexts;
};

// Gives a RecordingEventSink the type SetBtClientSink() takes, with the recorded events open to
// the tests.
class ClientSink : public IBtClientSink {
 public:
  bool PostEvent(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) override {
    return events.PostEvent(message, wParam, lParam);
  }
  RecordingEventSink events;
};

// ---- The fixture ----

class GnssBluetooth : public ::testing::Test {
 protected:
  void SetUp() override {
    // Host and models are put in place before the session is created, as it starts using the
    // models right away. TearDown() goes the other way round.
    vrn::comm::btm::SetBtHostInteraction(&manager_);
    vrn::comm::SetSessionModels(&models_);
    ASSERT_NE(GnssHelper::GetInstance(), nullptr);
    session_ = GnssHelper::Current();
    ASSERT_TRUE(session_->Flush());
    // Added after the flush, so events from the start of the session are not recorded.
    session_->AddAppObserver(observer_);
  }
  void TearDown() override {
    // The session goes first, while the models and the manager it uses are still set.
    GnssHelper::ReleaseInstance();
    vrn::comm::SetSessionModels(nullptr);
    vrn::comm::btm::SetBtHostInteraction(nullptr);
  }

  BtModel& model() { return models_.models[0]; }
  GnssHelper::GnssHelperData& data() { return *session_->GetData(0); }
  // Hands a frame to the listeners of the Bluetooth-link list and waits
  // until the window handled what they posted.
  void Deliver(std::unique_ptr<CKVLMessage> frame) {
    model().deliver(CBluetoothLinkListener::kList, *frame);
    ASSERT_TRUE(session_->Flush());
  }
  // On the window thread, as its handlers do.
  void OnWindow(std::function<void()> fn) {
    ASSERT_TRUE(session_->RunOnWindow(std::move(fn)));
    ASSERT_TRUE(session_->Flush());
  }
  // Whether a connect runs, read on the window thread: while one runs, the
  // session's lock is the window's.
  bool Connecting() {
    auto seen = std::make_shared<std::atomic<bool>>(false);
    EXPECT_TRUE(session_->RunOnWindow([this, seen] { seen->store(data().btConnecting_); }));
    EXPECT_TRUE(session_->Flush());
    return seen->load();
  }
  // The receiver's answer to the connect command.
  void ConnectAnswered() {
    // Sets the flag directly instead of delivering a reply frame. A connect accepts a link event
    // as its outcome only after this.
    OnWindow([this] { data().btReplyPending_ = true; });
  }
  // A connect through the session's facade, on a thread of its own.
  std::future<int> ConnectThroughFacade(const std::wstring& address, bool extended,
                                        const wchar_t* pin = nullptr, std::uint8_t force = 0) {
    // The choice of facade shows in the command: the extended one connects with ":svc", the plain
    // one with ":ser".
    GnssHelperBtFacade* facade = extended ? session_->GetBluetoothFacadeEx() : session_->GetBluetoothFacade();
    // The address is captured by value, so its characters stay valid on the new thread. The pin is
    // captured as a bare pointer and must outlive the connect, which string literals do.
    return std::async(std::launch::async, [facade, address, pin, force] {
      PortAddressPart target;
      target.addressText = address.c_str();
      if (pin != nullptr) {
        target.hasText2 = 1;
        target.text2 = pin;
        target.flag = 1;
      }
      // The same four values are the key under which the tests look the device up in
      // LastDeviceStore afterwards.
      const vrn::comm::btm::BtAddressWords words = {103, 2, static_cast<std::uint32_t>(-1), 0};
      return facade->connect(target, words, 0, 0, force);
    });
  }
  static int Result(std::future<int>& f) {
    // -1 means that the connect did not end in time, distinct from its own results 0 and 1. Call
    // this once per future, since get() leaves the future empty.
    if (f.wait_for(testsupport::kSoon * 5) != std::future_status::ready) return -1;
    return f.get();
  }
  bool SentConnect() {
    return Eventually([&] {
      // Unlike has(), this empties the journal while polling, so the 218 entry and all before it
      // are gone once it returns true.
      for (const std::string& s : model().take())
        if (s.rfind("218:", 0) == 0) return true;
      return false;
    });
  }

  // Members are destroyed in reverse order: use_ lets go of clock_ before the clock goes, and the
  // data folder outlasts everything that may write into it.
  testsupport::ScopedDataFolder folder_;
  testsupport::CountingClock clock_{1000 * platform::kNsPerMs, false};
  platform::ScopedClock use_{clock_};
  FakeManager manager_;
  BtModels models_;
  std::shared_ptr<RecordingEventSink> observer_ = std::make_shared<RecordingEventSink>();
  GnssHelper* session_ = nullptr;
};

TEST_F(GnssBluetooth, RegistersItsFourListenersAndRemovesThemWithTheTimers) {
  // Four listener objects are registered, yet only one of them is on the Bluetooth-link list.
  EXPECT_EQ(model().count(CBluetoothLinkListener::kList), 1u);
  EXPECT_NE(data().btConnectListener_, nullptr);
  EXPECT_NE(data().btInquiryStopListener_, nullptr);
  EXPECT_NE(data().btClientAddressListener_, nullptr);
  session_->StopReceiverTimers(0);
  EXPECT_EQ(model().count(CBluetoothLinkListener::kList), 0u);
  EXPECT_EQ(data().btLinkListener_, nullptr);
  EXPECT_EQ(data().btConnectListener_, nullptr);
}

TEST_F(GnssBluetooth, TheReplyThenTheLinkEventConnectAndStoreTheDeviceAndItsPin) {
  const std::wstring address = AddressText(0x10);
  std::future<int> connect = ConnectThroughFacade(address, true, L"4321");
  // Address bytes 0x10 to 0x15, then the PIN, then the mode of the extended facade. Waiting for
  // this entry makes sure the connect is under way before its answer is played.
  ASSERT_TRUE(Eventually([&] { return model().has("218:10:11:12:13:14:15:4321:svc"); }));
  EXPECT_TRUE(Connecting());
  ConnectAnswered();
  Deliver(Event(1, 0x10));
  ASSERT_EQ(Result(connect), 1);
  EXPECT_FALSE(data().btConnecting_);
  // Both flags must be down again, or the next link event would be taken for the answer to a
  // finished connect.
  EXPECT_FALSE(data().btReplyPending_);
  ASSERT_EQ(manager_.texts().size(), 1u);
  EXPECT_EQ(manager_.texts()[0], L"Accessing Bluetooth Base");
  EXPECT_EQ(::GnssHelper::GetBluetoothAddress(0), address);

  std::wstring last;
  vrn::comm::vrn_ports::LastDeviceStore::Instance().GetDeviceAddress(last, 103, 2, -1, 0);
  EXPECT_EQ(last, address);
  std::optional<std::wstring> pin;
  ASSERT_TRUE(vrn::comm::vrn_ports::ReadPinCode(1, address, pin));
  EXPECT_EQ(pin, L"4321");
  struct stat st {};
  ASSERT_EQ(stat(folder_.file("btpincodes.ini").c_str(), &st), 0);
  // The mask leaves only the permission bits: the file is open to its owner alone, and the next
  // check makes sure that the PIN is not in it as plain text.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(testsupport::ReadText(folder_.file("btpincodes.ini")).find("4321"), std::string::npos);
}

TEST_F(GnssBluetooth, AnEventOtherThanEstablishedWhileWaitingFailsTheConnect) {
  struct Row {
    std::uint8_t code;
    bool disconnects;  // the connect asked for the client to go off on failure
  };
  // After 3 and 9 the session sends 219 to switch the client off; after 2, a link already closed,
  // it sends none.
  for (const Row row : {Row{3, true}, Row{9, true}, Row{2, false}}) {
    SCOPED_TRACE(row.code);
    std::future<int> connect = ConnectThroughFacade(AddressText(0x20), true, L"1111");
    ASSERT_TRUE(SentConnect());
    ConnectAnswered();
    Deliver(Event(row.code, 0x20));
    EXPECT_EQ(Result(connect), 0);
    EXPECT_EQ(model().has("219"), row.disconnects);
    // has() put the entries back, so the journal is emptied here to keep a 219 out of the next
    // row.
    model().take();
  }
  // A failed connect stores neither device nor PIN. ReadPinCode() still succeeds and reports the
  // absence through the empty optional.
  std::wstring last;
  vrn::comm::vrn_ports::LastDeviceStore::Instance().GetDeviceAddress(last, 103, 2, -1, 0);
  EXPECT_TRUE(last.empty());
  std::optional<std::wstring> pin;
  ASSERT_TRUE(vrn::comm::vrn_ports::ReadPinCode(1, AddressText(0x20), pin));
  EXPECT_FALSE(pin.has_value());
}

TEST_F(GnssBluetooth, ALinkEventBeforeTheReplyIsAnOrdinaryEventAndTheWaitGoesOn) {
  auto sink = std::make_shared<ClientSink>();
  session_->SetBtClientSink(sink);
  std::future<int> connect = ConnectThroughFacade(AddressText(0x30), false);
  ASSERT_TRUE(SentConnect());
  Deliver(Event(3, 0x30));
  // With no reply marked yet, the event goes the ordinary way and tells the client sink of a
  // change.
  EXPECT_EQ(sink->events.take(), (Events{Posted(kDevicesChanged, 0, 0)}));
  EXPECT_EQ(connect.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  ConnectAnswered();
  Deliver(Event(1, 0x30));
  EXPECT_EQ(Result(connect), 1);
  // The second event was consumed as the connect's outcome, so the sink hears nothing of it.
  EXPECT_TRUE(sink->events.take().empty());
}

TEST_F(GnssBluetooth, WithoutAnAnswerTheConnectEndsAtItsDeadlineAndSwitchesTheClientOff) {
  manager_.mode = FakeManager::Mode::StartOnly;
  std::future<int> connect = ConnectThroughFacade(AddressText(0x40), true);
  ASSERT_TRUE(SentConnect());
  // Stops one millisecond short of the deadline.
  clock_.advanceMs(GnssHelper::kBluetoothConnectWaitMs - 1);
  // Waits until the clock has been read again after the step. Without this, the connect could look
  // unfinished merely because its thread had not yet seen the new time.
  ASSERT_TRUE(clock_.awaitMoreReads(3));
  EXPECT_EQ(connect.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  clock_.advanceMs(1);
  EXPECT_EQ(Result(connect), 0);
  EXPECT_TRUE(model().has("219"));
  EXPECT_FALSE(data().btConnecting_);
  // The next connect is taken.
  manager_.mode = FakeManager::Mode::Modal;
  // Shows that running into the deadline left no state behind that would turn away a later
  // connect.
  std::future<int> again = ConnectThroughFacade(AddressText(0x40), true);
  ASSERT_TRUE(SentConnect());
  ConnectAnswered();
  Deliver(Event(1, 0x40));
  EXPECT_EQ(Result(again), 1);
}

TEST_F(GnssBluetooth, TheDefaultManagerRunsNothingSoTheConnectGivesZero) {
  vrn::comm::btm::SetBtHostInteraction(nullptr);
  std::future<int> connect = ConnectThroughFacade(AddressText(0x50), true);
  EXPECT_EQ(Result(connect), 0);
  // The command is sent by the worker, and with no host to run it nothing reaches the receiver.
  EXPECT_TRUE(model().take().empty());
  EXPECT_EQ(session_->RunBluetoothOperation(1, 2, 3, 4, 5, 6, false), 1);
}

TEST_F(GnssBluetooth, AnEmptyAddressConnectsNothing) {
  std::future<int> connect = ConnectThroughFacade(L"", true);
  EXPECT_EQ(Result(connect), 0);
  // The host isn't even asked to show a wait, so the address is tested before the worker is handed
  // over.
  EXPECT_TRUE(manager_.texts().empty());
}

TEST_F(GnssBluetooth, ASerialClientAlreadyOnTheDeviceAnswersAtOnceUnlessForced) {
  // The plain facade's client switch puts the client in serial mode.
  EXPECT_EQ(::GnssHelper::SwitchBluetoothClient(nullptr, 0, 0, L""), 1);
  // Switching the client also stops a running inquiry, which is command 217.
  EXPECT_TRUE(model().has("217"));
  // An established link outside a connect makes 0x60 the device the client is on.
  Deliver(Event(1, 0x60));
  model().take();
  std::future<int> known = ConnectThroughFacade(AddressText(0x60), false);
  // The answer comes without a wait text or a command, because the serial client is already on
  // that device.
  EXPECT_EQ(Result(known), 1);
  EXPECT_TRUE(manager_.texts().empty());
  EXPECT_TRUE(model().take().empty());

  // With force set to 1 the same address goes through the whole connect again.
  std::future<int> forced = ConnectThroughFacade(AddressText(0x60), false, nullptr, 1);
  ASSERT_TRUE(Eventually([&] { return model().has("218:60:61:62:63:64:65::ser"); }));
  ConnectAnswered();
  Deliver(Event(1, 0x60));
  EXPECT_EQ(Result(forced), 1);
  EXPECT_EQ(manager_.texts().size(), 1u);
}

TEST_F(GnssBluetooth, TheRtcmLineGoesOutOnlyForADeviceNewToTheLinkList) {
  auto sink = std::make_shared<ClientSink>();
  session_->SetBtClientSink(sink);
  // 0x10, of port type 1, is new and brings the RTCM line.
  Deliver(Links({{1, 0x10}, {2, 0x20}}));
  EXPECT_TRUE(model().has("4:set,/par/dev/btc/a/imode,rtcm3"));
  model().take();
  EXPECT_TRUE(data().btClientActive_);
  // The same list again: the device is already known, so no command follows, though the sink is
  // told of both lists.
  Deliver(Links({{1, 0x10}, {2, 0x20}}));
  EXPECT_TRUE(model().take().empty());
  EXPECT_EQ(sink->events.take(), (Events{Posted(kDevicesChanged, 0, 0), Posted(kDevicesChanged, 0, 0)}));
  LinkStateEntry state;
  ASSERT_TRUE(session_->GetLinkSessionState(0, state, 0));
  EXPECT_EQ(state.portType, 1u);

  // A list with only other port types takes the device off and tells of it.
  OnWindow([this] { data().btClientActive_ = false; });
  Deliver(Links({{2, 0x30}}));
  EXPECT_TRUE(model().take().empty());
  EXPECT_EQ(sink->events.take(), (Events{Posted(kDevicesChanged, 0, 0)}));
  // 0x30 has port type 2, so there is no client device left at index 0.
  EXPECT_FALSE(session_->GetLinkSessionState(0, state, 0));
  EXPECT_TRUE(data().btClientActive_);
}

TEST_F(GnssBluetooth, DeviceIdsStartAgainAfterMoreThanAHundred) {
  // Steps of two keep the addresses apart and within a byte: the last one, i = 100, starts with
  // 200.
  for (int i = 0; i < 101; ++i)
    Deliver(Inquiry(static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 1),
                    static_cast<std::uint8_t>(i * 2), "", 0));
  LinkInquiryDevice device;
  ASSERT_TRUE(session_->GetInquiryDevice(100, device, 0));
  EXPECT_EQ(device.address[0], 200);
  EXPECT_EQ(data().btDeviceIds_.size(), 101u);
  // The 102nd device finds 101 entries, more than a hundred, so the list is dropped and this
  // device becomes entry 0.
  Deliver(Inquiry(102, 102, 0xF0));
  EXPECT_EQ(data().btDeviceIds_.size(), 1u);
  ASSERT_TRUE(session_->GetInquiryDevice(0, device, 0));
  EXPECT_EQ(device.address[0], 0xF0);
  EXPECT_FALSE(session_->GetInquiryDevice(1, device, 0));
  // The name heard in an inquiry is also kept by address, outside the list that was just
  // restarted.
  EXPECT_EQ(vrn::comm::btm::BtDeviceInfoStore::Instance().GetString(AddressText(0xF0)), L"Rover");
}

TEST_F(GnssBluetooth, AnAddressTextReadsOnlyAsSeventeenCharactersWithHexPairs) {
  const LinkAddress bytes = {0x00, 0x0A, 0x3A, 0x12, 0x34, 0xAB};
  struct Row {
    const wchar_t* text;
    LinkAddress expected;
  };
  // Colons and dashes are both taken, as are both letter cases. A text of 16 or 18 characters, one
  // with a G, and an empty one each give the zeroed address instead of a partly read one.
  const Row rows[] = {{L"00:0A:3A:12:34:AB", bytes}, {L"00-0a-3a-12-34-ab", bytes}, {L"00:0A:3A:12:34:A", {}},
                      {L"00:0A:3A:12:34:AB:", {}},   {L"00:0A:3G:12:34:AB", {}},    {L"", {}}};
  for (const Row& row : rows) EXPECT_EQ(GnssHelper::ParseMacAddress(row.text), row.expected) << row.text;
}

TEST_F(GnssBluetooth, TheReceiverIsReadyByItsModelAndTheMode) {
  struct Row {
    std::uint32_t model;
    bool longRange;
    bool plain;
  };
  // 1028 is the row that tells the modes apart: it is ready in the long-range mode only.
  const Row rows[] = {{1026, true, true}, {1028, true, false},  {1030, true, true}, {1032, true, true},
                      {1034, true, true}, {1029, false, false}, {0, false, false}};
  model().status = 5;
  for (const Row& row : rows) {
    OnWindow([&] { data().aboutInfo_.modelCode = row.model; });
    EXPECT_EQ(::GnssHelper::QueryBluetoothReceiverState(1, 0), row.longRange) << row.model;
    EXPECT_EQ(::GnssHelper::QueryBluetoothReceiverState(0, 0), row.plain) << row.model;
  }
  model().status = ECS_DISCONNECTED;
  EXPECT_FALSE(session_->IsBluetoothReceiverReady(true, 0));
}

TEST_F(GnssBluetooth, TheOneSessionDeviceConnectsByItselfOnlyWhenItWasChosenBefore) {
  auto sink = std::make_shared<ClientSink>();
  session_->SetBtClientSink(sink);
  Deliver(Inquiry(1, 1, 0x70));
  Deliver(Session(1, 0x70));
  sink->events.take();
  // Never used before: the host gets the list to choose from.
  Deliver(Session(0));
  EXPECT_TRUE(model().take().empty());
  // The second number is the count of open sessions, here one.
  EXPECT_EQ(sink->events.take(), (Events{Posted(kDevicesChanged, 1, 1)}));

  // With its PIN stored it is connected.
  vrn::comm::vrn_ports::WritePinCode(1, AddressText(0x70), L"0000");
  Deliver(Session(0));
  ASSERT_TRUE(Eventually([&] { return model().has("218:70:71:72:73:74:75:0000:svc"); }));
  EXPECT_EQ(manager_.texts().size(), 1u);
  ConnectAnswered();
  Deliver(Event(1, 0x70));
  ASSERT_TRUE(Eventually([&] { return !data().btConnecting_; }));
  ASSERT_TRUE(session_->Flush());
  // The list is posted in this case too, and the link event that completed the connect adds no
  // second event.
  EXPECT_EQ(sink->events.take(), (Events{Posted(kDevicesChanged, 1, 1)}));
  std::wstring last;
  // A device connected this way is stored under -1 as the second word, where the facade connects
  // above use 2.
  vrn::comm::vrn_ports::LastDeviceStore::Instance().GetDeviceAddress(last, 103, -1, -1, 0);
  EXPECT_EQ(last, AddressText(0x70));
}

TEST_F(GnssBluetooth, TwoOpenSessionsConnectNothingButTheListIsPosted) {
  auto sink = std::make_shared<ClientSink>();
  session_->SetBtClientSink(sink);
  // Both devices get a PIN, so the only thing that keeps the session from connecting is that there
  // are two to choose from.
  for (std::uint8_t first : {0x10, 0x20}) vrn::comm::vrn_ports::WritePinCode(1, AddressText(first), L"1");
  Deliver(Inquiry(1, 1, 0x10));
  Deliver(Inquiry(2, 2, 0x20));
  Deliver(Session(1, 0x10));
  Deliver(Session(1, 0x20));
  sink->events.take();
  Deliver(Session(0));
  EXPECT_TRUE(model().take().empty());
  EXPECT_EQ(sink->events.take(), (Events{Posted(kDevicesChanged, 1, 2)}));
}

TEST_F(GnssBluetooth, ADeviceKnownOnlyBySessionIsABluetoothReceiver) {
  Deliver(Session(1, 0x80));
  BtDeviceDisplayRecord record;
  ASSERT_TRUE(::GnssHelper::DescribeBluetoothDevice(0, record, 0));
  EXPECT_EQ(record.kind, 5);
  EXPECT_EQ(record.typeText, L"Bluetooth Receiver");
  EXPECT_EQ(record.address, AddressText(0x80));
  // No inquiry gave this device a name, so its address stands in until the info store has one.
  EXPECT_EQ(record.name, AddressText(0x80));
  vrn::comm::btm::BtDeviceInfoStore::Instance().SetString(AddressText(0x80), L"Base 7");
  ASSERT_TRUE(::GnssHelper::DescribeBluetoothDevice(0, record, 0));
  EXPECT_EQ(record.name, L"Base 7");
  EXPECT_FALSE(::GnssHelper::DescribeBluetoothDevice(1, record, 0));
}

TEST_F(GnssBluetooth, AClosedLinkCountsTheSessionOnceUnlessTheConnectMarkedItInactive) {
  Deliver(Links({{1, 0x90}}));
  Deliver(Session(1, 0x90, 255));
  Deliver(Event(2, 0x90));
  LinkSessionRecord record;
  ASSERT_TRUE(session_->GetLinkSessionRecord(0, record, 0));
  // Closing the link adds one to the session's count, which is a byte: 255 + 1 gives 0.
  EXPECT_EQ(record.value2, 0);  // wrapped
  LinkStateEntry state;
  EXPECT_FALSE(session_->GetLinkSessionState(0, state, 0));
  OnWindow([this] { data().btSessionInactive_ = true; });
  Deliver(Event(2, 0x90));
  ASSERT_TRUE(session_->GetLinkSessionRecord(0, record, 0));
  // A counted close would have made this 1. The inactive mark suppressed it and was used up, so it
  // holds for one close only.
  EXPECT_EQ(record.value2, 0);
  EXPECT_FALSE(data().btSessionInactive_);
  Deliver(Event(1, 0x90));
  Deliver(Event(1, 0x90));
  ASSERT_TRUE(session_->GetLinkSessionRecord(0, record, 0));
  EXPECT_EQ(record.value2, 0);  // stays at 0
}

TEST_F(GnssBluetooth, AReconnectRequestConnectsTheLastBaseWithItsStoredPin) {
  // This model is ready in the long-range mode only, which is enough for a reconnect.
  OnWindow([this] { data().aboutInfo_.modelCode = 1028; });
  session_->RequestBluetoothReconnect(4, 0);
  ASSERT_TRUE(session_->Flush());
  // The last number is the outcome: 0 when there is no stored device, 1 further down when the
  // connect succeeds.
  EXPECT_EQ(observer_->take(), (Events{Posted(kReconnectResult, 1, 0)}));  // nothing stored

  // The 4 has to match the argument of the reconnect request, since the device is looked up under
  // it.
  vrn::comm::vrn_ports::LastDeviceStore::Instance().SetDeviceRecord(103, 4, -1, 0, AddressText(0xA0), true);
  vrn::comm::vrn_ports::WritePinCode(1, AddressText(0xA0), L"9876");
  session_->RequestBluetoothReconnect(4, 0);
  ASSERT_TRUE(Eventually([&] { return model().has("218:A0:A1:A2:A3:A4:A5:9876:svc"); }));
  ConnectAnswered();
  Deliver(Event(1, 0xA0));
  ASSERT_TRUE(Eventually([&] { return observer_->count() == 1; }));
  EXPECT_EQ(observer_->take(), (Events{Posted(kReconnectResult, 1, 1)}));

  OnWindow([this] { data().aboutInfo_.modelCode = 1029; });
  session_->RequestBluetoothReconnect(4, 0);
  ASSERT_TRUE(session_->Flush());
  // A model that isn't ready gets no event at all, not even one with outcome 0.
  EXPECT_EQ(observer_->count(), 0u);
}

TEST_F(GnssBluetooth, TheLastDeviceIsStoredOnlyOnceTheReceiversAddressIsKnown) {
  // The receiver's own Bluetooth address is still empty, so nothing is written.
  session_->StoreLastDevice(6, 0);
  std::wstring last;
  vrn::comm::vrn_ports::LastDeviceStore::Instance().GetDeviceAddress(last, 103, 6, -1, 0);
  EXPECT_TRUE(last.empty());
  OnWindow([this] { data().aboutInfo_.bluetooth.address = "00:0A:3A:12:34:AB"; });
  session_->StoreLastDevice(6, 0);
  vrn::comm::vrn_ports::LastDeviceStore::Instance().GetDeviceAddress(last, 103, 6, -1, 0);
  EXPECT_EQ(last, L"00:0A:3A:12:34:AB");
}

TEST_F(GnssBluetooth, TheOperationGoesToTheHostWithTheFacadeOfTheFlag) {
  EXPECT_EQ(session_->RunBluetoothOperation(3, 103, 5, 6, 9, 0, true), 7);
  EXPECT_EQ(manager_.operation.facade, session_->GetBluetoothFacadeEx());
  EXPECT_EQ(manager_.operation.value, 3);
  // The four words are 103, 5, 6 and 9, in the order of the arguments after the value; the first
  // and last show that none was shifted.
  EXPECT_EQ(manager_.operation.firstWord, 103u);
  EXPECT_EQ(manager_.operation.lastWord, 9u);
  // Only the final flag differs from the call above, and it alone selects the facade handed to the
  // host.
  EXPECT_EQ(session_->RunBluetoothOperation(3, 103, 5, 6, 9, 0, false), 7);
  EXPECT_EQ(manager_.operation.facade, session_->GetBluetoothFacade());
}

}  // namespace
