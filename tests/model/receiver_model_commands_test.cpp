/*
 * Checks the receiver model's command builders by running them against a device that records
 * commands and sends nothing. A test calls a builder on the recording model, the model hands the
 * finished command to its device, and the device stores it, with the busy flag of that moment, in
 * records that the test then empties. Commands arrive once the model is started and a connect has
 * been asked for; the port job needs only the start. Tables of rows hold the expected fields,
 * payloads, refusals and busy flag changes. The last two tests run the builders of the command
 * catalogue and compare their identifiers with what the command router binds and executes.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "device/command_payloads.h"
#include "device/data_transfer_params.h"
#include "device/gnss_settings.h"
#include "model/receiver_model_impl.h"
#include "support/recording_operations.h"

namespace {

// What the device was handed, in order; it outlives the device.
class Records {
 public:
  // Fills the three lists under one lock, so a take on another thread sees a command together with
  // its flag and journal line, or none of them.
  void Post(const CReceiverCommand& command, int busy) {
    std::scoped_lock guard(lock_);
    posted_.push_back(command);
    busyAtPost_.push_back(busy);
    journal_.push_back("post " + std::to_string(command.GetId()));
  }
  // Goes into the journal alone, so the journal can show an abort's place before a post while
  // posted_ holds nothing but commands.
  void Note(const std::string& step) {
    std::scoped_lock guard(lock_);
    journal_.push_back(step);
  }
  // Everything recorded since the last take.
  std::vector<CReceiverCommand> TakePosted() {
    // Taking one list empties the others too, so a step is judged by its commands or by its
    // journal, not by both. std::exchange moves the old vector out and leaves an empty one behind.
    std::scoped_lock guard(lock_);
    journal_.clear();
    busyAtPost_.clear();
    return std::exchange(posted_, {});
  }
  std::vector<std::string> TakeJournal() {
    std::scoped_lock guard(lock_);
    posted_.clear();
    busyAtPost_.clear();
    return std::exchange(journal_, {});
  }
  // Returns a copy and clears nothing, so it has to be called before either take; after a take the
  // list is empty.
  std::vector<int> BusyAtPost() {
    std::scoped_lock guard(lock_);
    return busyAtPost_;
  }

 private:
  std::mutex lock_;
  std::vector<CReceiverCommand> posted_;
  std::vector<int> busyAtPost_;
  std::vector<std::string> journal_;
};

// A connected device that keeps every command it is handed, with the
// model's station-busy flag at that moment, and notes the aborts it is
// asked for. Its loop only waits for the stop command.
class RecordingDevice : public CComDevice {
 public:
  // StartRecording() puts this value into the connection parameters and GetDeviceType() reports
  // it, so the two agree.
  static constexpr int kType = 43;

  // Keeps a reference, so the records must live at least as long as the device.
  explicit RecordingDevice(Records& records) : records_(records) {}

  void Run() override {
    // The predicate makes the order of start and stop unimportant: a stop posted before this
    // thread gets here has already set stop_, and the wait returns at once. A spurious wake-up
    // goes back to waiting.
    std::unique_lock guard(lock_);
    stopped_.wait(guard, [&] { return stop_; });
  }
  bool PostCommand(const CReceiverCommand& command) override {
    // Identifier 0 ends Run() and is kept out of the records, so stopping a model adds nothing to
    // a journal. stop_ changes under the lock that the wait holds while it tests the predicate;
    // without that the wake-up could be lost.
    if (command.GetId() == 0) {
      std::scoped_lock guard(lock_);
      stop_ = true;
      stopped_.notify_all();
      return true;
    }
    // The flag is read here, not in the test after the builder returns, because only its value at
    // this moment shows whether the builder changed it before handing the command over.
    records_.Post(command, GetModel()->GetFlagByte());
    return true;
  }
  void AbortTransaction() override { records_.Note("abort exchange"); }
  bool AbortOperation() override {
    records_.Note("abort operation");
    return true;
  }
  bool ProcessReceivedData(int) override { return true; }
  bool ExecuteCommand(const CReceiverCommand& command) override { return command.GetId() != 0; }
  int GetDeviceType() override { return kType; }
  int BuildConnectionTest(char*, int&) override { return 0; }
  int CheckConnectionTestReply(const char*) override { return 0; }
  const char* FrameCommandLine(const char* line) override { return line; }

 private:
  Records& records_;
  std::mutex lock_;
  std::condition_variable stopped_;
  bool stop_ = false;
};

// A real model whose one difference is the device it makes, so the builders, the gate and the
// pending list under test are the model's own.
class RecordingModel : public CReceiverModelImpl {
 public:
  // Stop() has to be called here: records is a member of this class and is destroyed before the
  // base class destructor runs, so a device still working by then would write into dead records.
  ~RecordingModel() override { Stop(); }

  // Ignores the requested type and makes the recording device every time. The model pointer must
  // be set before the device is returned, since PostCommand() reads the busy flag through it.
  std::unique_ptr<CComDevice> MakeDevice(int) override {
    auto device = std::make_unique<RecordingDevice>(records);
    device->SetModel(this);
    device->SetConnectionStatus(ECS_DEVICE_READY);
    return device;
  }
  // Returns void because ASSERT_TRUE needs it. A failed assertion leaves this helper only; the
  // calling test carries on with its next line.
  void StartRecording() {
    ConnectionParams params;
    params.deviceType = RecordingDevice::kType;
    SetConnectionParams(params);
    ASSERT_TRUE(Start());
  }
  // Opens the gate without a connect command, so the records stay empty. With the gate closed an
  // ordinary builder can still return true while its command is dropped.
  void AllowCommands() { SetConnectRequested(true); }

  Records records;
};

// The mark identifies the record by value, so a test can recognise a clone at another address.
// Clone() makes the concrete type, which keeps the mark, and gives the new object to its caller.
struct TestStationRecord : StationCommandRecord {
  explicit TestStationRecord(int mark) : mark(mark) {}
  TestStationRecord(const TestStationRecord&) = default;
  StationCommandRecord* Clone() const override { return new TestStationRecord(*this); }
  int mark;
};

// Stands for a copy that fails by exception. The refusal table expects the builder to turn this
// into false and not to let it escape.
struct UncopyableStationRecord : StationCommandRecord {
  StationCommandRecord* Clone() const override { throw std::bad_alloc(); }
};

// Stands for a copy that fails by returning null, the other way in which a clone can be missing.
struct UnclonableSettings : GnssSettings {
  GnssSettingsBase* Clone() const override { return nullptr; }
};

// Does not touch its port, which is why a test may call Run() with a null pointer.
struct NoJob : IPortJob {
  void Run(vrn::comm::vrn_ports::IPort*) override {}
};

// Only the address of this byte matters. The tests compare the resulting pointer and do not
// dereference it, so no real buffer has to be built.
unsigned char bufferStandIn;
CSyncReceiveBuffer* const kBuffer = reinterpret_cast<CSyncReceiveBuffer*>(&bufferStandIn);

using Build = std::function<bool(CReceiverModel&)>;

// ---- Fields of the plain shapes ------------------------------------------------

struct Fields {
  // The starting id of -1 matches no expected row, so a Fields value that was never filled in
  // cannot pass for a command.
  std::int32_t id = -1;
  std::string text;
  std::string text2;
  std::int32_t intArg = 0;
  std::int32_t arg4 = 0;
  // Compares every member, so a builder that fills a field it should have left alone fails just
  // like one that misses its own.
  bool operator==(const Fields&) const = default;
};

// GoogleTest prints both sides of a failed comparison through this operator; it sits in the
// namespace of Fields so that argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const Fields& f) {
  return out << "{" << f.id << ", \"" << f.text << "\", \"" << f.text2 << "\", " << f.intArg << ", " << f.arg4
             << "}";
}

Fields FieldsOf(const CReceiverCommand& c) {
  return {c.GetId(), c.GetText().str(), c.GetText2().str(), c.GetIntArg(), c.getArg4()};
}

// The two flags are separate because a PIN goes out only when it is both stored and to be used:
// the rows with 1 and 1 expect "0000" in text2, those with 1 and 0 or 0 and 1 expect it empty.
BtDeviceName Bluetooth(const CVrnStringW& address, std::uint8_t pinStored, const CVrnStringW& pin,
                         std::uint8_t usePin) {
  BtDeviceName record;
  record.address = address;
  record.pinStored = pinStored;
  record.pin = pin;
  record.usePin = usePin;
  return record;
}

// The labels give the parameter order. IT takes the number first and TI the text first, yet both
// must end with the text in text and the number in intArg.
struct FieldRow {
  const char* label;
  Build build;
  Fields expected;
};

// Several rows pin down arithmetic. Satellite 17 switched on gives 1 * 65536 + 17 = 65553, and
// switched off plain 17. The log header halves -1 and 2 give 2 * 65536 + 65535 = 196607, so the
// low half is cut to 16 bits and its sign must not spread into the high half. A threshold is
// multiplied by 10000 and cut toward zero: 0.12345 becomes 1234 and -0.00019 becomes -1. Values
// beyond the 32-bit range, such as 1e12, stop at its ends.
const FieldRow kFieldRows[] = {
    {"N", [](CReceiverModel& m) { return m.QueryBluetoothPin(); }, {10, "", "", 0, 0}},
    {"I", [](CReceiverModel& m) { return m.QueryAboutInfo(5); }, {9, "", "", 5, 0}},
    {"B true", [](CReceiverModel& m) { return m.ResetPpp(true); }, {95, "", "", 1, 0}},
    {"B false", [](CReceiverModel& m) { return m.SetModemPowerMode(false); }, {107, "", "", 0, 0}},
    {"I2", [](CReceiverModel& m) { return m.SetStorageAutoExport(3, 1); }, {27, "", "", 3, 1}},
    {"I2 station", [](CReceiverModel& m) { return m.SendStationCommand243(-3, 4); }, {243, "", "", -3, 4}},
    {"T", [](CReceiverModel& m) { return m.SetBluetoothPin("1234"); }, {11, "1234", "", 0, 0}},
    {"T station", [](CReceiverModel& m) { return m.SendStationCommand250("raw"); }, {250, "raw", "", 0, 0}},
    {"IT: int first", [](CReceiverModel& m) { return m.SetModemPin(2, "text"); }, {128, "text", "", 2, 0}},
    {"TI: text first", [](CReceiverModel& m) { return m.ModemDialUp("text", 2); }, {110, "text", "", 2, 0}},
    {"machine control", [](CReceiverModel& m) { return m.EraseOldDataLogs(6); }, {401, "", "", 6, 0}},
    {"connect", [](CReceiverModel& m) { return m.OpenConnection(1); }, {1, "", "", 1, 0}},
    {"transfer answer",
     [](CReceiverModel& m) {
       const int overwrite = 1;
       return m.ContinueDataTransfer(overwrite);
     },
     {22, "", "", 1, 0}},
    {"satellite on", [](CReceiverModel& m) { return m.SetSatelliteState(17, 1); }, {102, "", "", 65553, 0}},
    {"satellite off", [](CReceiverModel& m) { return m.SetSatelliteState(17, 0); }, {102, "", "", 17, 0}},
    {"log header halves",
     [](CReceiverModel& m) { return m.SetLogHeaderOutput(-1, 2); },
     {157, "", "", 196607, 0}},
    {"threshold", [](CReceiverModel& m) { return m.SetFlarixThreshold(0.12345); }, {185, "", "", 1234, 0}},
    {"threshold toward zero",
     [](CReceiverModel& m) { return m.SetFlarixThreshold(-0.00019); },
     {185, "", "", -1, 0}},
    {"threshold held high",
     [](CReceiverModel& m) { return m.SetFlarixThreshold(1e12); },
     {185, "", "", std::numeric_limits<std::int32_t>::max(), 0}},
    {"threshold held low",
     [](CReceiverModel& m) { return m.SetFlarixThreshold(-1e12); },
     {185, "", "", std::numeric_limits<std::int32_t>::min(), 0}},
    {"full router table", [](CReceiverModel& m) { return m.SetRouterMode(0); }, {112, "", "", 0, 0}},
    {"daisy-chain router table", [](CReceiverModel& m) { return m.SetRouterMode(1); }, {113, "", "", 0, 0}},
    {"position mode",
     [](CReceiverModel& m) { return m.SetPositionMode(3, "MOUNT"); },
     {221, "MOUNT", "", 3, 0}},
    {"inquiry filter as UTF-8",
     [](CReceiverModel& m) { return m.StartBluetoothInquiry(1, L"Rover \u00e9"); },
     {216, "Rover \xc3\xa9", "", 1, 0}},
    {"client with its PIN",
     [](CReceiverModel& m) { return m.ConnectBluetoothClient(Bluetooth(L"00:11", 1, L"0000", 1), 1); },
     {218, "00:11", "0000", 1, 0}},
    {"client, PIN not to be used",
     [](CReceiverModel& m) { return m.ConnectBluetoothClient(Bluetooth(L"00:11", 1, L"0000", 0), 0); },
     {218, "00:11", "", 0, 0}},
    {"client, no PIN stored",
     [](CReceiverModel& m) { return m.ConnectBluetoothClient(Bluetooth(L"00:11", 0, L"0000", 1), 0); },
     {218, "00:11", "", 0, 0}},
};

TEST(ReceiverModelCommands, EachShapeSetsItsFieldsAndNoOthers) {
  RecordingModel model;
  model.StartRecording();
  model.AllowCommands();
  for (const FieldRow& row : kFieldRows) {
    EXPECT_TRUE(row.build(model)) << row.label;
    // Taking the records inside the loop empties them for the next row, so the size of 1 counts
    // this row's commands alone.
    const std::vector<CReceiverCommand> posted = model.records.TakePosted();
    ASSERT_EQ(posted.size(), 1u) << row.label;
    EXPECT_EQ(FieldsOf(posted[0]), row.expected) << row.label;
    // The plain shapes carry no payload; a pointer here would mean that a record shape had been
    // used.
    EXPECT_EQ(posted[0].GetValueArg(), nullptr) << row.label;
    EXPECT_FALSE(posted[0].IsUnique() || posted[0].IsAlwaysQueued()) << row.label;
  }
}

// ---- Payloads ------------------------------------------------------------------

template <class T, class Mark>
T Marked(Mark T::*field, Mark mark) {
  // Mark is deduced from the field and from the value, and the two must agree exactly. That is why
  // callers write 0x77u for an unsigned field and build a CVrnStringA instead of passing a bare
  // literal.
  T record;
  record.*field = mark;
  return record;
}

// These records live at namespace scope because the predicates in the payload table keep
// references to them and run long after the table is built.
const PpsOutputSettings kPps = Marked(&PpsOutputSettings::periodMs, 250);
const FileLoggingSettings kLogging = Marked(&FileLoggingSettings::rotationPeriod, 99);
const LbandServiceSettings kLband = Marked(&LbandServiceSettings::serviceId, 0x77u);
const FlarixSitePosition kSite = Marked(&FlarixSitePosition::site, 3);
const ReceiverCaps kCaps = Marked(&ReceiverCaps::modelCode, 1026);
const SessionSchedule kPlan = Marked(&SessionSchedule::word, 5);
const WlanSettings kWlan = Marked(&WlanSettings::accessPointName, CVrnStringA("field"));
const GnssSettings kSettings = [] {
  GnssSettings settings;
  settings.role = 2;
  return settings;
}();
const TestStationRecord kStation(41);

template <class T, class Owner, class Mark>
std::function<bool(const void*)> IsCopyOf(const T& caller, Mark Owner::*field) {
  // Three things make a copy: there is a payload, its address is not the caller's, and the marked
  // field has the same value. The address test catches a builder that merely passes the caller's
  // pointer on. Owner is separate from T so that a member declared in a base class of T fits too.
  // The caller's record is captured by reference and must outlive the predicate, so a temporary
  // will not do.
  return [&caller, field](const void* payload) {
    const T* copy = static_cast<const T*>(payload);
    return copy != nullptr && copy != &caller && copy->*field == caller.*field;
  };
}

// The payload arrives as an untyped pointer, so each row brings a predicate that knows which type
// to cast it to.
struct PayloadRow {
  const char* label;
  Build build;
  std::int32_t id;
  std::int32_t intArg;
  std::function<bool(const void*)> holdsPayload;
};

// The clone and station rows pass objects through base class references, so their marks also prove
// that the derived part was copied.
const PayloadRow kPayloadRows[] = {
    {"R", [](CReceiverModel& m) { return m.SetPpsSettings(kPps); }, 43, 0,
     IsCopyOf(kPps, &PpsOutputSettings::periodMs)},
    {"IR", [](CReceiverModel& m) { return m.StartFileLogging(7, kLogging); }, 31, 7,
     IsCopyOf(kLogging, &FileLoggingSettings::rotationPeriod)},
    {"IR L-band", [](CReceiverModel& m) { return m.SetLbandService(1, kLband); }, 236, 1,
     IsCopyOf(kLband, &LbandServiceSettings::serviceId)},
    {"R transmitter position", [](CReceiverModel& m) { return m.SetFlarixTransmitterPosition(kSite); }, 175,
     0, IsCopyOf(kSite, &FlarixSitePosition::site)},
    {"R capabilities", [](CReceiverModel& m) { return m.SetCapabilities(kCaps); }, 199, 0,
     IsCopyOf(kCaps, &ReceiverCaps::modelCode)},
    {"R WLAN texts", [](CReceiverModel& m) { return m.SetupWlan(kWlan); }, 215, 0,
     IsCopyOf(kWlan, &WlanSettings::accessPointName)},
    {"session plan", [](CReceiverModel& m) { return m.SetSessions(kPlan); }, 141, 0,
     IsCopyOf(kPlan, &SessionSchedule::word)},
    {"configuration clone", [](CReceiverModel& m) { return m.ConfigureReceiver(kSettings, 1); }, 65, 1,
     IsCopyOf(kSettings, &GnssSettings::role)},
    {"multi-base clone", [](CReceiverModel& m) { return m.QueryMultiBaseSettings(kSettings); }, 120, 0,
     IsCopyOf(kSettings, &GnssSettings::role)},
    {"RI station", [](CReceiverModel& m) { return m.FileDelete(kStation, 9); }, 378, 9,
     IsCopyOf(kStation, &TestStationRecord::mark)},
    {"IR station", [](CReceiverModel& m) { return m.SendWiFiConfig(5, kStation); }, 342, 5,
     IsCopyOf(kStation, &TestStationRecord::mark)},
    {"data source", [](CReceiverModel& m) { return m.SendData(77, true); }, 5, 0,
     [](const void* payload) {
       // The caller gives 77 and true; word is no argument, and the builder is expected to leave
       // it 0. The flag travels as a number, true as 1.
       const auto* p = static_cast<const DataSourcePayload*>(payload);
       return p->word == 0 && p->source == 77u && p->force == 1;
     }},
    {"buffer", [](CReceiverModel& m) { return m.SendBufferedData(kBuffer, false); }, 6, 0,
     [](const void* payload) {
       // Here the buffer itself is not copied: the payload must hold the caller's own pointer. The
       // limit is no argument either; the builder supplies the largest 32-bit signed value.
       const auto* p = static_cast<const BufferPayload*>(payload);
       return p->buffer == kBuffer && p->limit == 2147483647 && p->force == 0;
     }},
};

TEST(ReceiverModelCommands, RecordShapesCarryTheirOwnCopy) {
  RecordingModel model;
  model.StartRecording();
  model.AllowCommands();
  for (const PayloadRow& row : kPayloadRows) {
    EXPECT_TRUE(row.build(model)) << row.label;
    const std::vector<CReceiverCommand> posted = model.records.TakePosted();
    ASSERT_EQ(posted.size(), 1u) << row.label;
    // A record shape must leave both texts and arg4 empty. The extra parentheses keep the commas
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ(FieldsOf(posted[0]), (Fields{row.id, "", "", row.intArg, 0})) << row.label;
    // The payload is inspected while posted still holds the command that it came with.
    EXPECT_TRUE(row.holdsPayload(posted[0].GetValueArg())) << row.label;
  }
}

TEST(ReceiverModelCommands, ChangingTheCallersRecordAfterwardsLeavesTheQueuedCommand) {
  RecordingModel model;
  model.AllowCommands();
  {
    // The block ends the record's life before the device sees the command. The queued copy
    // therefore has to survive both the change to 500 and the destruction of the original.
    PpsOutputSettings settings;
    settings.periodMs = 250;
    EXPECT_FALSE(model.SetPpsSettings(settings));  // no thread yet: it waits
    settings.periodMs = 500;
  }
  // The records are taken straight after this call, so the test relies on the pending commands
  // having reached the device by the time the start returns.
  model.StartRecording();
  const std::vector<CReceiverCommand> posted = model.records.TakePosted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].GetId(), 43);
  EXPECT_EQ(static_cast<const PpsOutputSettings*>(posted[0].GetValueArg())->periodMs, 250);
}

TEST(ReceiverModelCommands, ThePortJobTravelsInValueAndStaysTheCallers) {
  RecordingModel model;
  model.StartRecording();  // no connect asked: the port job passes all the same
  NoJob job;
  EXPECT_TRUE(model.RunWithBusyFlag(job));
  std::vector<CReceiverCommand> posted = model.records.TakePosted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(FieldsOf(posted[0]), (Fields{214, "", "", 0, 0}));
  // The cast goes through IPortJob first, because an untyped pointer made from the base need not
  // equal one made from the derived object.
  EXPECT_EQ(posted[0].GetValueArg(), static_cast<void*>(static_cast<IPortJob*>(&job)));
  posted.clear();  // the last copy goes without touching the job
  job.Run(nullptr);
}

// ---- What builds nothing -------------------------------------------------------

const UnclonableSettings kUnclonable;
const UncopyableStationRecord kUncopyable;

// No expected value is needed, as each row has the same outcome: false and nothing posted.
struct RefusalRow {
  const char* label;
  Build build;
};

// Carriage return, line feed and NUL each refuse a text, whatever its place among the arguments.
// The rows with a NUL give the length explicitly, since a string built from the bare literal would
// end at that character. A threshold that is not a number is refused, unlike one that is merely
// too large, which is held at the limit.
const RefusalRow kRefusalRows[] = {
    {"CR LF in a T text", [](CReceiverModel& m) { return m.SetBluetoothPin("12\r\n"); }},
    {"LF in a raw command", [](CReceiverModel& m) { return m.SendCommandLine("a\nb"); }},
    {"NUL in a manual command",
     [](CReceiverModel& m) { return m.SendManualCommand(CVrnStringA("a\0b", 3)); }},
    {"CR in an IT text", [](CReceiverModel& m) { return m.SetNoteString(1, "note\r"); }},
    {"LF in a TI text", [](CReceiverModel& m) { return m.ModemDialUp("555\n", 2); }},
    {"LF in a station text", [](CReceiverModel& m) { return m.SendStationCommand328("x\ny"); }},
    {"LF in a mount point", [](CReceiverModel& m) { return m.SetPositionMode(1, "m\n"); }},
    {"LF in an inquiry filter", [](CReceiverModel& m) { return m.StartBluetoothInquiry(1, L"a\nb"); }},
    {"CR in a client address",
     [](CReceiverModel& m) { return m.ConnectBluetoothClient(Bluetooth(L"00:11\r", 0, L"", 0), 0); }},
    {"NUL in a PIN to be used",
     [](CReceiverModel& m) {
       // The literal is split in two because "\00" would be read as one octal escape. Joined this
       // way it is '0', '0', NUL, '0', which makes the length of 4 correct.
       return m.ConnectBluetoothClient(Bluetooth(L"00:11", 1,
                                                 CVrnStringW(L"00\0"
                                                             L"0",
                                                             4),
                                                 1),
                                       0);
     }},
    {"router mode 2", [](CReceiverModel& m) { return m.SetRouterMode(2); }},
    {"threshold that is no number",
     [](CReceiverModel& m) { return m.SetFlarixThreshold(std::numeric_limits<double>::quiet_NaN()); }},
    {"settings without a clone", [](CReceiverModel& m) { return m.ConfigureReceiver(kUnclonable, 1); }},
    {"station record out of memory", [](CReceiverModel& m) { return m.Turn(kUncopyable); }},
};

TEST(ReceiverModelCommands, RefusedTextsAndMissingCopiesBuildNothing) {
  RecordingModel model;
  model.StartRecording();
  model.AllowCommands();
  for (const RefusalRow& row : kRefusalRows) {
    EXPECT_FALSE(row.build(model)) << row.label;
    // The result alone would not prove a refusal, because false is also the answer for a command
    // left in the pending list.
    EXPECT_TRUE(model.records.TakePosted().empty()) << row.label;
  }
  // A PIN that is not to be used is not sent, so it cannot spoil the command.
  EXPECT_TRUE(model.ConnectBluetoothClient(Bluetooth(L"00:11", 1, L"0\n", 0), 0));
  EXPECT_EQ(model.records.TakePosted().size(), 1u);
}

// ---- The model's flags, token and pending list ---------------------------------

TEST(ReceiverModelCommands, CommandsWaitInThePendingListDuplicatesIncluded) {
  RecordingModel model;
  model.AllowCommands();
  // False means here that no device has taken the command yet, not that it was refused; both calls
  // are kept.
  EXPECT_FALSE(model.QueryAboutInfo(5));
  EXPECT_FALSE(model.QueryAboutInfo(5));
  model.StartRecording();
  const std::vector<CReceiverCommand> posted = model.records.TakePosted();
  // Two equal queries must arrive as two commands, so the pending list may not merge them.
  ASSERT_EQ(posted.size(), 2u);
  for (const CReceiverCommand& command : posted) EXPECT_EQ(FieldsOf(command), (Fields{9, "", "", 5, 0}));
}

TEST(ReceiverModelCommands, DisconnectAbortsFirstAndClosesTheGateAfter) {
  RecordingModel model;
  model.StartRecording();
  // AllowCommands() is not called: the connect command opens the gate itself, as the query after
  // it shows.
  EXPECT_TRUE(model.OpenConnection(0));
  EXPECT_TRUE(model.QueryAboutInfo(1));
  EXPECT_EQ(model.records.TakeJournal(), (std::vector<std::string>{"post 1", "post 9"}));

  // The abort has to come first in the journal, so that a running operation is told to end before
  // the disconnect is queued.
  EXPECT_TRUE(model.Disconnect(1));
  EXPECT_EQ(model.records.TakeJournal(), (std::vector<std::string>{"abort operation", "post 2"}));
  EXPECT_TRUE(model.QueryAboutInfo(1));  // handed on, and dropped there
  EXPECT_TRUE(model.records.TakePosted().empty());
}

TEST(ReceiverModelCommands, DisconnectLeftInThePendingListStillClosesTheGate) {
  RecordingModel model;
  EXPECT_FALSE(model.OpenConnection(1));
  EXPECT_FALSE(model.Disconnect(1));
  model.StartRecording();
  // No abort is noted, because no device existed when Disconnect() was called. Both commands keep
  // their order, and the gate must end up closed although the connect before it had opened it.
  EXPECT_EQ(model.records.TakeJournal(), (std::vector<std::string>{"post 1", "post 2"}));
  EXPECT_TRUE(model.QueryAboutInfo(1));
  EXPECT_TRUE(model.records.TakePosted().empty());
}

// The token travels as decimal text and the caller's numbers stay in the integer fields. The first
// query carries "1"; after GenerateNewSyncToken() returns 2, the next two both carry "2", which
// shows that a query reads the token and does not advance it.
TEST(ReceiverModelCommands, TokenQueriesCarryTheCurrentTokenWithoutAdvancingIt) {
  RecordingModel model;
  model.StartRecording();
  model.AllowCommands();
  EXPECT_TRUE(model.QueryNetworkStatus(4));
  EXPECT_EQ(model.GenerateNewSyncToken(), 2u);
  EXPECT_TRUE(model.QueryModemProfileValue(3, 1));
  EXPECT_TRUE(model.QueryNetworkStatus(4));
  const std::vector<CReceiverCommand> posted = model.records.TakePosted();
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(FieldsOf(posted[0]), (Fields{204, "1", "", 4, 0}));
  EXPECT_EQ(FieldsOf(posted[1]), (Fields{198, "2", "", 3, 1}));
  EXPECT_EQ(FieldsOf(posted[2]), (Fields{204, "2", "", 4, 0}));
}

// What a builder does to the busy flag: sets it to 1, clears it to 0, or leaves whatever was
// there.
enum class Busy { kSets, kClears, kKeeps };

struct StationRow {
  const char* label;
  Build build;
  std::int32_t id;
  Busy busy;
  // What the builder asks of the device before its command.
  std::vector<std::string> before;
};

// The order of the notes counts: StopSearchTrack must abort the exchange before the operation.
// Command 295 aborts the exchange yet keeps the flag, so an abort does not imply a cleared flag.
const StationRow kStationRows[] = {
    {"StopContinuousData",
     [](CReceiverModel& m) { return m.StopContinuousData(); },
     251,
     Busy::kClears,
     {"abort exchange"}},
    {"GetVAHA", [](CReceiverModel& m) { return m.GetVAHA(); }, 257, Busy::kClears, {}},
    {"GetSD_VAHA", [](CReceiverModel& m) { return m.GetSD_VAHA(1); }, 258, Busy::kSets, {}},
    {"GetSD_VAHA_ifNotBusy",
     [](CReceiverModel& m) { return m.GetSD_VAHA_ifNotBusy(); },
     259,
     Busy::kSets,
     {}},
    {"260", [](CReceiverModel& m) { return m.SendStationCommand260(); }, 260, Busy::kSets, {}},
    {"261", [](CReceiverModel& m) { return m.SendStationCommand261(); }, 261, Busy::kSets, {}},
    {"StartContinuousVAHA",
     [](CReceiverModel& m) { return m.StartContinuousVAHA(); },
     262,
     Busy::kClears,
     {}},
    {"StartContinuousSD_VAHA",
     [](CReceiverModel& m) { return m.StartContinuousSD_VAHA(1); },
     263,
     Busy::kSets,
     {}},
    {"StartSpinning_ArrowKeys",
     [](CReceiverModel& m) { return m.StartSpinning_ArrowKeys(1); },
     270,
     Busy::kSets,
     {}},
    {"StartSpinning_TouchSlide",
     [](CReceiverModel& m) { return m.StartSpinning_TouchSlide(1, 2); },
     271,
     Busy::kSets,
     {}},
    {"StartSpinning_Joystick",
     [](CReceiverModel& m) { return m.StartSpinning_Joystick(1, 2); },
     272,
     Busy::kSets,
     {}},
    {"StartSpinning_TouchSlide2",
     [](CReceiverModel& m) { return m.StartSpinning_TouchSlide2(1, 2); },
     273,
     Busy::kSets,
     {}},
    {"StopSpinning", [](CReceiverModel& m) { return m.StopSpinning(); }, 274, Busy::kClears, {}},
    {"Turn", [](CReceiverModel& m) { return m.Turn(kStation); }, 275, Busy::kSets, {}},
    {"276", [](CReceiverModel& m) { return m.SendStationCommand276(kStation); }, 276, Busy::kSets, {}},
    {"277", [](CReceiverModel& m) { return m.SendStationCommand277(kStation); }, 277, Busy::kSets, {}},
    {"278", [](CReceiverModel& m) { return m.SendStationCommand278(kStation); }, 278, Busy::kSets, {}},
    {"TurnFace", [](CReceiverModel& m) { return m.TurnFace(1); }, 279, Busy::kSets, {}},
    {"StopSearchTrack",
     [](CReceiverModel& m) { return m.StopSearchTrack(); },
     280,
     Busy::kClears,
     {"abort exchange", "abort operation"}},
    {"281", [](CReceiverModel& m) { return m.SendStationCommand281(); }, 281, Busy::kClears, {}},
    {"StartSearching", [](CReceiverModel& m) { return m.StartSearching(kStation); }, 282, Busy::kSets, {}},
    {"StartTracking", [](CReceiverModel& m) { return m.StartTracking(kStation); }, 283, Busy::kSets, {}},
    {"StartAiming", [](CReceiverModel& m) { return m.StartAiming(kStation); }, 284, Busy::kSets, {}},
    {"Quicklock", [](CReceiverModel& m) { return m.Quicklock(); }, 285, Busy::kSets, {}},
    {"TurnAndSearch", [](CReceiverModel& m) { return m.TurnAndSearch(kStation); }, 288, Busy::kSets, {}},
    {"TurnAndTrack", [](CReceiverModel& m) { return m.TurnAndTrack(kStation); }, 289, Busy::kSets, {}},
    {"295",
     [](CReceiverModel& m) { return m.SendStationCommand295(); },
     295,
     Busy::kKeeps,
     {"abort exchange"}},
    {"QuicklockContinuousTurning",
     [](CReceiverModel& m) { return m.QuicklockContinuousTurning(); },
     304,
     Busy::kSets,
     {}},
    {"a plain station query", [](CReceiverModel& m) { return m.GetBatteryLevel(); }, 307, Busy::kKeeps, {}},
};

TEST(ReceiverModelCommands, StationBuildersSetTheBusyFlagAndAbortBeforeTheySubmit) {
  RecordingModel model;
  model.StartRecording();
  model.AllowCommands();
  for (const StationRow& row : kStationRows) {
    // One starting value would not be enough: from 1, a builder that sets the flag looks the same
    // as one that keeps it. Starting at 0 as well separates them, with 1 expected from the first
    // and 0 from the second.
    for (const int start : {0, 1}) {
      if (start != 0)
        model.GetSD_VAHA(0);
      else
        model.GetVAHA();
      // The start value is reached through builders that themselves set or clear the flag, so it
      // is checked before anything is concluded from it.
      ASSERT_EQ(model.GetFlagByte(), start);
      // Drops the preparing command, which would otherwise appear in this row's journal.
      model.records.TakePosted();
      const int expected = row.busy == Busy::kSets ? 1 : row.busy == Busy::kClears ? 0 : start;

      EXPECT_TRUE(row.build(model)) << row.label;
      // Must come before TakeJournal(), which clears this list. Comparing with a list of one also
      // proves that a single command was posted.
      EXPECT_EQ(model.records.BusyAtPost(), std::vector<int>{expected}) << row.label << " from " << start;
      std::vector<std::string> journal = row.before;
      journal.push_back("post " + std::to_string(row.id));
      EXPECT_EQ(model.records.TakeJournal(), journal) << row.label;
      // The flag is checked again after the call, so a change made once the command has gone would
      // show as well.
      EXPECT_EQ(model.GetFlagByte(), expected) << row.label << " from " << start;
    }
  }
}

TEST(ReceiverModelCommands, ThePlaceholderModelBuildsNothing) {
  // The base class can be created on its own. Its operations must answer false without a device or
  // a started thread.
  IReceiverModel placeholder;
  NoJob job;
  EXPECT_FALSE(placeholder.QueryAboutInfo(5));
  EXPECT_FALSE(placeholder.OpenConnection(1));
  EXPECT_FALSE(placeholder.SetPpsSettings(kPps));
  EXPECT_FALSE(placeholder.RunWithBusyFlag(job));
  EXPECT_FALSE(placeholder.StopSearchTrack());
}

// ---- Every builder against the command catalogue -------------------------------

// A sample argument of each parameter type the command operations take.
template <class P>
decltype(auto) SampleArg() {
  using T = std::remove_cvref_t<P>;
  // const and reference are stripped first, so parameters taken by value and by reference share a
  // branch. The record base classes come before the general case, which would otherwise try to
  // create the base itself and not a derived sample.
  if constexpr (std::is_same_v<T, StationCommandRecord>) {
    return static_cast<const StationCommandRecord&>(kStation);
  } else if constexpr (std::is_same_v<T, GnssSettingsBase>) {
    return static_cast<const GnssSettingsBase&>(kSettings);
  } else if constexpr (std::is_same_v<T, IPortJob>) {
    // Static, because the function returns a reference that must stay valid after it has returned.
    static NoJob job;
    return static_cast<IPortJob&>(job);
  } else if constexpr (std::is_same_v<T, CSyncReceiveBuffer*>) {
    return kBuffer;
  } else if constexpr (std::is_same_v<T, CVrnStringA>) {
    static const CVrnStringA text("t1");
    // With decltype(auto) the parentheses make the result a reference to the static object;
    // without them it would be a copy.
    return (text);
  } else if constexpr (std::is_same_v<T, CVrnStringW>) {
    static const CVrnStringW text(L"t1");
    return (text);
  } else if constexpr (std::is_arithmetic_v<T>) {
    return static_cast<T>(1);
  } else {
    static const T record{};
    return (record);
  }
}

// The set holds names, so a builder called several times for one identifier counts once, while two
// names under one identifier reveal a clash.
struct Sweep {
  // The builders of each identifier, by name.
  std::map<std::int32_t, std::set<std::string>> buildersOf;
  // Builders that built nothing, or more than one command.
  std::vector<std::string> odd;
  std::vector<CReceiverCommand> commands;
};

// The parameter types are deduced from the member pointer, and SampleArg supplies one argument for
// each. The operation's own result is ignored; what counts is how many commands reached the
// device. Passing false for once lifts the check for exactly one.
template <class... P>
void Call(RecordingModel& model, const std::string& name, bool (IReceiverModel::*operation)(P...),
          Sweep& sweep, bool once = true) {
  model.AllowCommands();  // a disconnect among them closes the gate again
  (model.*operation)(SampleArg<P>()...);
  const std::vector<CReceiverCommand> built = model.records.TakePosted();
  if (once && built.size() != 1) sweep.odd.push_back(name);
  for (const CReceiverCommand& command : built) {
    sweep.buildersOf[command.GetId()].insert(name);
    sweep.commands.push_back(command);
  }
}

Sweep CallEveryBuilder(RecordingModel& model) {
  Sweep sweep;
// Each catalogue entry expands to one Call, so a builder added to the included list joins the
// sweep without a change here. The macros are undefined afterwards to leave the names free.
#define SONDREL_MODEL_COMMAND(Name, Shape, Id) Call(model, #Name, &IReceiverModel::Name, sweep);
#define SONDREL_MODEL_RECORD_COMMAND(Name, Shape, Id, Record) \
  Call(model, #Name, &IReceiverModel::Name, sweep);
#define SONDREL_MODEL_OWN_COMMAND(Name, Types) \
  Call(model, #Name, &IReceiverModel::Name, sweep, std::string(#Name) != "SetRouterMode");
#include "device/model_commands.def"
#undef SONDREL_MODEL_COMMAND
#undef SONDREL_MODEL_RECORD_COMMAND
#undef SONDREL_MODEL_OWN_COMMAND
  // The sample mode builds nothing; the two modes that build.
  for (const int mode : {0, 1}) {
    // The two modes build different identifiers, 112 and 113, so a single sample argument cannot
    // cover both.
    model.SetRouterMode(mode);
    for (const CReceiverCommand& command : model.records.TakePosted()) {
      sweep.buildersOf[command.GetId()].insert("SetRouterMode");
      sweep.commands.push_back(command);
    }
  }
  // The command operations of the model's own part.
  Call(model, "StartFileTransfer", &IReceiverModel::StartFileTransfer, sweep);
  Call(model, "SetTrackingSignals", &IReceiverModel::SetTrackingSignals, sweep);
  // Both slot operations are entered under one name, so if they make the same identifier its set
  // of builders still has one member.
  Call(model, "PowerCycleSlot", &IReceiverModel::SetPowerOnSlotOff, sweep);
  Call(model, "PowerCycleSlot", &IReceiverModel::SetPowerOnSlotOn, sweep);
  return sweep;
}

// The station switch accepts these without effect and no builder makes
// them (it ignores 299 and 318 too, which are built all the same).
constexpr std::int32_t kUnbuiltStationIds[] = {244, 245, 255, 256, 269, 286, 287, 336, 352, 353, 362, 363};

// Every identifier some device acts on, and the ones only the model builds.
std::set<std::int32_t> BuiltIdentifiers() {
  testsupport::RecordingOperations driver;
  std::set<std::int32_t> ids;
  for (std::int32_t id = 0; id < CCommCmdRouter::kCommandCount; ++id)
    if (driver.router.IsBound(id)) ids.insert(id);
  driver.router.InitTransferCommandTable();
  // Loading the transfer table changes what is bound, so the router is scanned again. The set
  // keeps the union, and an identifier bound in either state is expected to have a builder.
  for (std::int32_t id = 0; id < CCommCmdRouter::kCommandCount; ++id)
    if (driver.router.IsBound(id)) ids.insert(id);
  ids.erase(0);   // the model's stop posts it straight to the device
  ids.erase(69);  // bound, but no operation builds it
  // The range includes both ends, 150 identifiers. The twelve unbuilt ones have to be erased after
  // this insertion, or it would put them back.
  for (std::int32_t id = 240; id <= 389; ++id) ids.insert(id);
  for (std::int32_t id : kUnbuiltStationIds) ids.erase(id);
  for (std::int32_t id = 395; id <= 403; ++id) ids.insert(id);
  return ids;
}

TEST(ReceiverModelCommands, EveryIdentifierOfTheCatalogueHasExactlyOneBuilder) {
  RecordingModel model;
  model.StartRecording();
  const Sweep sweep = CallEveryBuilder(model);
  // The message is evaluated only when the check fails, and then the list has an element, so
  // front() is not called on an empty one.
  EXPECT_TRUE(sweep.odd.empty()) << "first: " << sweep.odd.front();

  std::set<std::int32_t> built;
  for (const auto& [id, builders] : sweep.buildersOf) {
    built.insert(id);
    EXPECT_EQ(builders.size(), 1u) << "identifier " << id << " first built by " << *builders.begin();
  }
  const std::set<std::int32_t> expected = BuiltIdentifiers();
  // Two loops instead of one comparison of the sets: the first names each identifier without a
  // builder, the second each one built beyond the catalogue.
  for (std::int32_t id : expected) EXPECT_TRUE(built.contains(id)) << "no builder makes " << id;
  for (std::int32_t id : built) EXPECT_TRUE(expected.contains(id)) << id << " is built but is no command";
}

// What the builders put into a receiver command is what its handler reads:
// each reaches its driver operation, payloads as the command's own.
TEST(ReceiverModelCommands, EveryReceiverCommandReachesItsDriverOperation) {
  RecordingModel model;
  model.StartRecording();
  // The range refers to a member of a temporary; binding it keeps the whole Sweep alive until the
  // loop ends.
  for (const CReceiverCommand& command : CallEveryBuilder(model).commands) {
    const std::int32_t id = command.GetId();
    // Leaves 1 to 239 and 391 to 394 to be executed here; 240 to 390 and everything above 394 are
    // passed over.
    if ((id > 239 && id < 391) || id > 394) continue;
    // A fresh driver for each command keeps earlier calls, and a table switched for 22, from
    // affecting this one.
    testsupport::RecordingOperations driver;
    // Command 22 needs the transfer table, which has to be loaded before the command is executed.
    if (id == 22) driver.router.InitTransferCommandTable();
    EXPECT_TRUE(driver.Execute(command)) << id;
    // Command 23 is accepted but reaches no operation under the full table, so it must skip the
    // check for exactly one call.
    if (id == 23) {
      EXPECT_TRUE(driver.calls.empty()) << "the full table does nothing with 23";
      continue;
    }
    ASSERT_EQ(driver.calls.size(), 1u) << "command " << id << " reached no operation";
    EXPECT_EQ(driver.calls[0].find("record"), std::string::npos) << driver.calls[0];
  }
}

}  // namespace
