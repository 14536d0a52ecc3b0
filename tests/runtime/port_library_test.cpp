/*
 * Exercises locators, the port and enumerator factory, the table of named operations and the
 * serial port search through the library's public functions. Bluetooth sits in one process-wide
 * service slot, which InstalledService fills for the length of a test, so what the factory returns
 * depends on what is installed at that moment. The search tests write driver and Bluetooth keys
 * into the shared registry instance, run one enumerator over them and compare ports and notices.
 * Their fixture deletes those keys before and after each test, because any key left behind would
 * show up as a port in the next one.
 */
#include "runtime/port_library.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bluetooth_service.h"
#include "platform/registry.h"
#include "runtime/properties.h"
#include "support/thrown.h"

namespace {

using platform::_variant_t;
using portlib::BstrText;

// Gives gtest a wide string, so a comparison looks at the characters and a failure can print them.
std::wstring Text(const platform::_bstr_t& text) { return BstrText(text); }

// A simulated classic service installed while it lives.
struct InstalledService {
  // The body may use service although it is declared further down: default member initializers run
  // before the constructor's body. The destructor empties the slot again, which the test without a
  // Bluetooth service depends on.
  InstalledService() { platform::SetBluetoothService(platform::BluetoothRadio::Classic, service); }
  ~InstalledService() { platform::SetBluetoothService(platform::BluetoothRadio::Classic, nullptr); }
  std::shared_ptr<platform::SimulatedBluetoothService> service =
      std::make_shared<platform::SimulatedBluetoothService>();
};

// ---- Locators ----

TEST(DeviceAddress, IsReadStrictlyFromItsTextAndWrittenWithColons) {
  // Two shapes are read: six hexadecimal parts between colons, or exactly twelve digits with no
  // colon. "00::0A:3A:12:34:56" splits into seven pieces, and dropping the empty one leaves the
  // six that are needed. Blanks around a part are accepted, but a blank before the bare twelve
  // digits is not.
  const struct {
    const wchar_t* text;
    std::uint64_t address;
  } rows[] = {
      {L"00:0a:3A:12:34:56", 0x000A3A123456},
      {L"00 : 0A : 3A : 12 : 34 : 56", 0x000A3A123456},
      {L"000A3A123456", 0x000A3A123456},
      {L"00::0A:3A:12:34:56", 0x000A3A123456},  // the empty part is dropped
      {L"0:A:3a:12:34:56", 0x000A3A123456},
      {L"00:0A:3A:12:34", portlib::kNoDeviceAddress},        // five parts
      {L"00:0A:3A:12:34:56:78", portlib::kNoDeviceAddress},  // seven
      {L"00:0A:3A:12:34:123", portlib::kNoDeviceAddress},    // a part above 0xFF
      {L"00:0A:3A:12:34:5G", portlib::kNoDeviceAddress},     // not hexadecimal
      {L"0x0:0A:3A:12:34:56", portlib::kNoDeviceAddress},
      {L"000A3A12345", portlib::kNoDeviceAddress},
      {L"000A3A1234567", portlib::kNoDeviceAddress},
      {L" 000A3A123456", portlib::kNoDeviceAddress},
      {L"", portlib::kNoDeviceAddress},
      {nullptr, portlib::kNoDeviceAddress},
  };
  // Each text goes through the parser and through a locator, so the two must agree. A text that
  // cannot be read still yields a locator; the failure shows only in its address, which reads back
  // as all FF.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text != nullptr ? row.text : L"(null)");
    const auto locator =
        portlib::CreateLocator(portlib::kAddressLocator, 0, row.text, L"", nullptr, nullptr, 0, 0, nullptr);
    ASSERT_NE(locator, nullptr);
    EXPECT_EQ(portlib::ParseDeviceAddress(row.text), row.address);
    EXPECT_EQ(Text(locator->GetAddress()), row.address == portlib::kNoDeviceAddress
                                               ? L"FF:FF:FF:FF:FF:FF"
                                               : portlib::FormatDeviceAddress(row.address, L':'));
  }
  EXPECT_EQ(portlib::FormatDeviceAddress(0x000A3A123456, L':'), L"00:0A:3A:12:34:56");
  // Separator 0 writes no separator at all, which gives the twelve-digit form that
  // ParseDeviceAddress reads back.
  EXPECT_EQ(portlib::FormatDeviceAddress(0x000A3A123456, 0), L"000A3A123456");
  // Only the low 48 bits are written: the 0xAB lies above them and disappears, leaving
  // 00-0A-3A-12-34-56.
  EXPECT_EQ(portlib::FormatDeviceAddress(0xAB000A3A123456, L'-'), L"00-0A-3A-12-34-56");
}

TEST(HostText, AcceptsIpv4AddressesAndHostNamesOnly) {
  const struct {
    const wchar_t* host;
    bool accepted;
  } rows[] = {
      {L"192.168.0.1", true},
      {L"0.0.0.0", true},
      {L"receiver", true},
      {L"base-7.site.example", true},
      {L"10.0.0.1a", true},  // a name: its last label is not all digits
      {L"", false},
      {L"256.1.1.1", false},
      {L"1.2.3", false},
      {L"1.2.3.4.5", false},
      {L"192.168.001.1", false},  // leading zeros would read as octal
      {L"host name", false},
      {L"host\r\nPassword:", false},
      {L"-host.example", false},
      {L"host-.example", false},
      {L"a..b", false},
      {L"host.example.", false},
      {L"h\u00e9te", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.host);
    EXPECT_EQ(portlib::IsHostText(row.host), row.accepted);
    // Unlike an address locator, a TCP locator is not made at all from a bad text: CreateLocator
    // returns null, so callers must check the result.
    const auto locator =
        portlib::CreateLocator(portlib::kTcpLocator, 0, row.host, L"base", nullptr, L"secret", 0, 0, L"5017");
    EXPECT_EQ(locator != nullptr, row.accepted);
  }
  // A label may have at most 63 characters, the limit DNS sets, so the pair tests both sides of
  // that edge.
  EXPECT_TRUE(portlib::IsHostText(std::wstring(63, L'a') + L".example"));
  EXPECT_FALSE(portlib::IsHostText(std::wstring(64, L'a') + L".example"));
}

TEST(Locators, EachKindReportsItsFieldsThroughTheOneInterface) {
  // Each call also passes values its kind does not keep. The serial locator drops channel 7, the
  // text "ignored", the parameters 1 and 2 and the port "99", and the rows below expect zeros and
  // empty texts in their place.
  const auto serial = portlib::CreateLocator(0, 7, L"COM3", L"USB serial", L"spare", L"ignored", 1, 2, L"99");
  const auto address =
      portlib::CreateLocator(1, 0x1F00, L"00:0A:3A:12:34:56", L"GNSS", nullptr, nullptr, 5, 6, L"99");
  const auto tcp = portlib::CreateLocator(3, 7, L"192.168.0.5", L"base", nullptr, L"secret", 1, 2, L"5017");
  ASSERT_NE(serial, nullptr);
  ASSERT_NE(address, nullptr);
  ASSERT_NE(tcp, nullptr);
  const struct {
    const char* kind;
    // A reference into the objects made above, so the null checks must come before the table and
    // the three pointers must outlive it.
    const portlib::ILocator& locator;
    std::uint32_t code, channel, parameter1, parameter2;
    std::wstring where, port, name, description;
  } rows[] = {
      {"serial", *serial, 0, 0, 0, 0, L"COM3:", L"", L"USB serial", L""},
      {"address", *address, 1, 0x1F00, 5, 6, L"00:0A:3A:12:34:56", L"", L"GNSS", L""},
      {"tcp", *tcp, 3, 0, 0, 0, L"192.168.0.5", L"5017", L"base", L"secret"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    EXPECT_EQ(row.locator.GetKind(), row.code);
    EXPECT_EQ(row.locator.GetChannel(), row.channel);
    EXPECT_EQ(Text(row.locator.GetAddress()), row.where);
    EXPECT_EQ(Text(row.locator.GetPort()), row.port);
    EXPECT_EQ(Text(row.locator.GetName()), row.name);
    EXPECT_EQ(Text(row.locator.GetDescription()), row.description);
    EXPECT_TRUE(!row.locator.GetExtra());
    EXPECT_EQ(row.locator.GetParameter1(), row.parameter1);
    EXPECT_EQ(row.locator.GetParameter2(), row.parameter2);
  }
  // Kind 2 has no locator, even with a name that would suit a serial port.
  EXPECT_EQ(portlib::CreateLocator(2, 0, L"COM1", nullptr, nullptr, nullptr, 0, 0, nullptr), nullptr);
}

TEST(Locators, ASerialNameEndsInAColonUnlessItIsEmpty) {
  const struct {
    const wchar_t* given;
    const wchar_t* kept;
  } rows[] = {{L"COM3", L"COM3:"}, {L"COM3:", L"COM3:"}, {L"", L""}, {nullptr, L""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kept);
    // The result is used without a null check, so this also requires that a serial locator is made
    // from an empty or null name.
    EXPECT_EQ(
        Text(portlib::CreateLocator(0, 0, row.given, nullptr, nullptr, nullptr, 0, 0, nullptr)->GetAddress()),
        row.kept);
  }
}

TEST(DeviceLocator, CarriesTheServiceIdNameAndComment) {
  const portlib::CDeviceLocator::ServiceId id = {0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00,
                                                 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  const auto descriptor = portlib::MakeDeviceLocator(id, L"Service Description", L"Service Comment");
  // Zeroed first, so the nonzero bytes compared below can only come from GetServiceId filling the
  // caller's array.
  portlib::CDeviceLocator::ServiceId out{};
  descriptor->GetServiceId(out);
  EXPECT_EQ(out, id);
  EXPECT_EQ(Text(descriptor->GetName()), L"Service Description");
  EXPECT_EQ(Text(descriptor->GetComment()), L"Service Comment");
  EXPECT_EQ(descriptor->GetKind(), 0u);
  EXPECT_EQ(descriptor->GetFlags(), 0u);
  EXPECT_TRUE(!descriptor->GetExtra());
}

// ---- The factory ----

TEST(Factory, WithoutABluetoothServiceGivesNoBluetoothObjects) {
  // The slot is shared by the whole process, so a service left behind by another test would make
  // every check below meaningless; the assertion stops the test in that case.
  ASSERT_EQ(platform::GetBluetoothService(platform::BluetoothRadio::Classic), nullptr);
  const auto device = portlib::CreateLocator(1, 0xFFFFFFFF, L"00:0A:3A:12:34:56", L"<cached>", nullptr,
                                             nullptr, 0, 0, nullptr);
  // Modes 1 and 2 are refused as well, although they open the same kind of locator once a service
  // is installed.
  for (std::uint32_t mode = 0; mode < 4; ++mode) EXPECT_EQ(portlib::OpenPort(device, mode), nullptr) << mode;
  EXPECT_EQ(portlib::MakeSerialEnumerator(1, 1), nullptr);
  EXPECT_EQ(portlib::MakeSerialEnumerator(4, 1), nullptr);
  EXPECT_EQ(portlib::CreateService(portlib::MakeDeviceLocator({}, L"Service Description", L"Service Comment"),
                                   nullptr, nullptr, 1),
            nullptr);
}

TEST(Factory, OpensPortsOnlyInModesOneAndTwo) {
  // Needed before any OpenPort: without a service the Bluetooth locator is refused in each mode,
  // and the checks for modes 0 and 3 would pass for the wrong reason.
  const InstalledService installed;
  const auto device =
      portlib::CreateLocator(1, 0, L"00:0A:3A:12:34:56", nullptr, nullptr, nullptr, 0, 0, nullptr);
  // Five parts only, so this locator holds no device address and is refused even in the modes that
  // work.
  const auto none = portlib::CreateLocator(1, 0, L"00:0A:3A:12:34", nullptr, nullptr, nullptr, 0, 0, nullptr);
  const auto tcp = portlib::CreateLocator(3, 0, L"192.168.0.5", nullptr, nullptr, nullptr, 0, 0, L"5017");
  for (std::uint32_t mode : {0u, 3u}) {
    EXPECT_EQ(portlib::OpenPort(device, mode), nullptr) << mode;
    EXPECT_EQ(portlib::OpenPort(tcp, mode), nullptr) << mode;
  }
  for (std::uint32_t mode : {1u, 2u}) {
    const auto port = portlib::OpenPort(device, mode);
    ASSERT_NE(port, nullptr) << mode;
    // OpenPort only makes the port; opening it is a separate call. The next check compares
    // pointers, so the port must hand back the very locator it was given.
    EXPECT_FALSE(port->IsOpen());
    EXPECT_EQ(port->GetLocator(), device);
    EXPECT_EQ(portlib::OpenPort(none, mode), nullptr) << mode;
  }
  EXPECT_EQ(portlib::OpenPort(nullptr, 1), nullptr);
}

TEST(Factory, MakesTheSerialEnumeratorForKindZeroOnly) {
  const auto enumerator = portlib::MakeSerialEnumerator(0, 0);
  ASSERT_NE(enumerator, nullptr);
  EXPECT_EQ(enumerator->GetState(), 1u);
  EXPECT_EQ(enumerator->GetKind(), 0u);
  EXPECT_EQ(enumerator->GetPending(), 0u);
  EXPECT_EQ(enumerator->GetSettings()->Count(), 0u);
  EXPECT_EQ(testsupport::Thrown([&] { enumerator->CallFunction(L"Anything", nullptr); }).GetError(), 50u);
  // A null name is an error here too, whereas CFunctionRegistry::Call answers a null name with its
  // list of operations.
  EXPECT_EQ(testsupport::Thrown([&] { enumerator->CallFunction(nullptr, nullptr); }).GetFunction(),
            L"__func__");
  for (std::uint32_t kind : {2u, 3u, 5u}) EXPECT_EQ(portlib::MakeSerialEnumerator(kind, 0), nullptr) << kind;
}

// ---- Named operations ----

class EchoOperation : public portlib::CPortOperation {
 public:
  // The flag comes back as GetPL in the registry's listing, 7 for "a" and 2 for "b" below.
  EchoOperation(const wchar_t* name, std::uint8_t flag) : CPortOperation(name, flag) {}
  // Supplies the set that Call returns when it gets a name but no parameters. Value starts out
  // empty, for the caller to fill in.
  std::shared_ptr<portlib::IPropertySet> CreateParameters() const override {
    auto set = std::make_shared<portlib::CPropertySet>();
    set->Add(std::make_shared<portlib::CProperty>(L"Value", portlib::kFullAccess, platform::VT_I4, 0, 0,
                                                  _variant_t()));
    return set;
  }
  // Returns a copy, so the result is a set of its own that still carries the value the caller put
  // in.
  std::shared_ptr<portlib::IPropertySet> Execute(
      const std::shared_ptr<portlib::IPropertySet>& parameters) override {
    return parameters->Clone();
  }
};

// Call works in three ways: no name lists the operations, a name alone returns a fresh parameter
// set, and a name with a set runs the operation.
TEST(FunctionRegistry, ListsRunsAndRefusesNamedOperations) {
  portlib::CFunctionRegistry registry;
  EXPECT_EQ(registry.Call(nullptr, nullptr)->Count(), 0u);
  // Registered in the order b, a but listed as a, b: the listing goes by name and not by
  // registration.
  registry.Register(std::make_shared<EchoOperation>(L"b", 2));
  registry.Register(std::make_shared<EchoOperation>(L"a", 7));

  const auto list = registry.Call(nullptr, nullptr);
  ASSERT_EQ(list->Count(), 2u);
  const struct {
    const wchar_t* name;
    std::uint8_t pl;
  } expected[] = {{L"a", 7}, {L"b", 2}};
  for (std::uint32_t i = 0; i < 2; ++i) {
    const auto property = list->GetAt(i);
    EXPECT_EQ(Text(property->GetName()), expected[i].name);
    // A listed entry only describes an operation, so it is read-only and both its type and its
    // value are empty.
    EXPECT_EQ(property->GetAccess(), portlib::kReadOnly);
    EXPECT_EQ(property->GetKind(), portlib::kFreeValue);
    EXPECT_EQ(property->GetType(), platform::VT_EMPTY);
    EXPECT_EQ(property->GetPL(), expected[i].pl);
    EXPECT_EQ(property->GetValue().vt, platform::VT_EMPTY);
  }

  const auto parameters = registry.Call(L"a", nullptr);
  ASSERT_NE(parameters->Find(L"Value"), nullptr);
  ASSERT_TRUE(parameters->SetValue(L"Value", _variant_t(42L)));
  EXPECT_EQ(static_cast<long>(registry.Call(L"a", parameters)->Find(L"Value")->GetValue()), 42);

  // Names are compared with regard to case, so "A" does not find "a" and the call throws.
  const aux_std::CWinException unknown = testsupport::Thrown([&] { registry.Call(L"A", nullptr); });
  EXPECT_EQ(unknown.GetError(), 1u);
  EXPECT_NE(unknown.GetFile().find(L"Escape"), std::wstring::npos);
}

// ---- Serial enumeration over the registry store ----

class SerialEnumeratorTest : public ::testing::Test {
 protected:
  static constexpr auto kRoot = platform::RegRoot::LocalMachine;

  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }

  // Covers the three places the tests write to. A test that puts keys elsewhere must add them
  // here, or they will outlive it.
  static void Clean() {
    for (const wchar_t* key :
         {L"Drivers\\Active", L"Drivers\\BuiltIn\\SerialA", L"Software\\Microsoft\\BlueTooth\\Serial\\Ports"})
      platform::Registry::Instance().DeleteKey(kRoot, key);
  }

  static void Put(const std::wstring& key, const wchar_t* name, const std::wstring& text) {
    platform::RegValue value;
    value.text = text;
    platform::Registry::Instance().SetValue(kRoot, key, name, value);
  }

  struct Listing {
    std::vector<std::pair<std::wstring, std::wstring>> ports;  // address, name
    int found = 0;                                             // notices 1
    bool ended = false;                                        // notice 8 set the event
  };

  // Runs one whole search. Both sinks subscribe before the search starts, since notices raised
  // before that would not be counted, and the ports are then taken one by one until Next returns
  // null.
  static Listing Refresh(std::uint32_t mode) {
    const auto enumerator = portlib::MakeSerialEnumerator(0, 0);
    // Declared before the sink that writes through its address, so it is destroyed after that
    // sink.
    aux_std::COverlapped endRecord;
    const std::shared_ptr<portlib::INoticeSink> endSink = portlib::MakeNoticeSink(&endRecord);
    const auto found = std::make_shared<Counter>();
    enumerator->AddNotice(endSink, 8);
    enumerator->AddNotice(found, 1);
    enumerator->Refresh(0, mode);
    Listing listing;
    // Wait(0) does not block, so the event must already be set when the enumerator's Refresh
    // returns.
    listing.ended = endRecord.GetEvent().Wait(0) && endRecord.Internal == 8;
    listing.found = found->count;
    while (const auto locator = enumerator->Next()) {
      EXPECT_EQ(locator->GetKind(), portlib::kSerialLocator);
      listing.ports.emplace_back(Text(locator->GetAddress()), Text(locator->GetName()));
    }
    return listing;
  }

  // The static function above can use this type because member bodies are compiled once the class
  // is complete. LeaveSources runs while count still exists, so no notice can reach a
  // half-destroyed counter.
  struct Counter : portlib::INoticeSink {
    ~Counter() override { LeaveSources(); }
    void Notify(std::uint32_t) override { ++count; }
    int count = 0;
  };
};

TEST_F(SerialEnumeratorTest, ListsTheDriverAndBluetoothPortsInNameOrderWithTheirDescriptions) {
  Put(L"Drivers\\Active\\a", L"Name", L"COM4:");
  // Links the active entry to its driver key, where the search finds the FriendlyName for COM4.
  Put(L"Drivers\\Active\\a", L"Key", L"Drivers\\BuiltIn\\SerialA");
  Put(L"Drivers\\BuiltIn\\SerialA", L"FriendlyName", L"USB A");
  Put(L"Drivers\\Active\\b", L"Name", L"COM3:");
  Put(L"Software\\Microsoft\\BlueTooth\\Serial\\Ports\\x", L"Port", L"COM3:");

  const Listing listing = Refresh(0);
  EXPECT_TRUE(listing.ended);
  // Three entries name a port but only two ports are found, because COM3 stands under the drivers
  // and under Bluetooth.
  EXPECT_EQ(listing.found, 2);
  using Ports = std::vector<std::pair<std::wstring, std::wstring>>;
  EXPECT_EQ(listing.ports, (Ports{{L"COM3:", L""}, {L"COM4:", L"USB A"}}));
}

TEST_F(SerialEnumeratorTest, TakesOtherDriverNamesOnlyInModeOneAndEachPortOnce) {
  Put(L"Drivers\\Active\\1", L"Name", L"COM10:");
  Put(L"Drivers\\Active\\2", L"Name", L"pac1:");
  Put(L"Drivers\\Active\\3", L"Name", L"VDU2:");
  Put(L"Drivers\\Active\\4", L"Name", L"BTD0:");
  Put(L"Drivers\\Active\\5", L"Key", L"Drivers\\BuiltIn\\SerialA");  // no name
  Put(L"Drivers\\Active\\6", L"Name", L"COM2");
  Put(L"Drivers\\Active\\6", L"Key", L"Drivers\\BuiltIn\\SerialA");
  // Entry 6 leads to this text for COM2, yet the Bluetooth entry y names the same port and its
  // empty description is the one listed.
  Put(L"Drivers\\BuiltIn\\SerialA", L"FriendlyName", L"Internal");
  Put(L"Software\\Microsoft\\BlueTooth\\Serial\\Ports\\x", L"Port", L"COM7");
  Put(L"Software\\Microsoft\\BlueTooth\\Serial\\Ports\\y", L"Port", L"COM2:");
  Put(L"Software\\Microsoft\\BlueTooth\\Serial\\Ports\\z", L"Port", L"BSP1:");

  using Ports = std::vector<std::pair<std::wstring, std::wstring>>;
  // Character order puts "COM10:" before "COM2:"; "COM2" and "COM2:" are one
  // port, with the Bluetooth entry's empty description.
  const Listing comOnly = Refresh(0);
  EXPECT_EQ(comOnly.found, 3);
  EXPECT_EQ(comOnly.ports, (Ports{{L"COM10:", L""}, {L"COM2:", L""}, {L"COM7:", L""}}));
  const Listing all = Refresh(1);
  // Mode 1 adds "pac1:" and "VDU2:" to the three COM ports. "BTD0:" and "BSP1:" are left out in
  // both modes, and entry 5 gives no port because it has no name.
  EXPECT_EQ(all.found, 5);
  // Capitals sort before small letters by character code, so "VDU2:" comes before "pac1:".
  EXPECT_EQ(all.ports,
            (Ports{{L"COM10:", L""}, {L"COM2:", L""}, {L"COM7:", L""}, {L"VDU2:", L""}, {L"pac1:", L""}}));
}

TEST_F(SerialEnumeratorTest, AnEmptyRegistryGivesNoPortsAndStillEndsTheSearch) {
  const Listing listing = Refresh(1);
  // The closing notice comes even when nothing was found, so a caller waiting on the event is not
  // left hanging.
  EXPECT_TRUE(listing.ended);
  EXPECT_EQ(listing.found, 0);
  EXPECT_TRUE(listing.ports.empty());
}

}  // namespace
