/*
 * Runs the Bluetooth enumerator, device ports and stream server against a simulated radio. The
 * fixture installs the simulation as the classic radio, the portlib factories pick it up, and the
 * test plays the remote device through its end of the link. What the code announces arrives as
 * numbers in a journal, read once Settle has waited for the callbacks. The shape tests run twice,
 * with callbacks on the caller's thread and on one of the service's own, so what they expect must
 * hold in both modes; the late-callback tests need the second.
 */
#include "runtime/port_bluetooth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/bluetooth_service.h"
#include "platform/clock.h"
#include "runtime/port_buffers.h"
#include "runtime/port_library.h"
#include "runtime/properties.h"
#include "support/thrown.h"
#include "support/wait.h"

namespace {

using platform::_variant_t;
using platform::SimulatedBluetoothService;
using portlib::BstrText;
using Bytes = std::vector<std::uint8_t>;
using Numbers = std::vector<std::uint32_t>;

// The low 48 bits are the address, highest byte first, as the text below writes them in pairs.
constexpr platform::BluetoothAddress kReceiver = 0x000A3A123456;
const wchar_t* const kReceiverText = L"00:0A:3A:12:34:56";
const portlib::CDeviceLocator::ServiceId kSerialPortService = {
    0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

// Told on the service's thread in asynchronous mode.
class NoticeJournal : public portlib::INoticeSink {
 public:
  // Signs off here because mutex and numbers are still alive. In the base destructor it would be
  // too late: a notice arriving then would find this part of the object gone.
  ~NoticeJournal() override { LeaveSources(); }
  void Notify(std::uint32_t number) override {
    const std::scoped_lock hold(mutex);
    numbers.push_back(number);
  }
  // Empties the journal, so each check sees just the notices since the one before it.
  Numbers Take() {
    const std::scoped_lock hold(mutex);
    return std::exchange(numbers, {});
  }

 private:
  std::mutex mutex;
  Numbers numbers;
};

// The managers' way of running a named function: template, values by name, run.
std::shared_ptr<portlib::IPropertySet> RunNamed(
    const std::function<std::shared_ptr<portlib::IPropertySet>(
        const wchar_t*, const std::shared_ptr<portlib::IPropertySet>&)>& call,
    const wchar_t* name, const std::vector<std::pair<const wchar_t*, _variant_t>>& values) {
  // A call without parameters runs nothing and returns the function's parameter set to fill in.
  // SetValue fails for a name the set does not have, which reports a misspelt parameter.
  const std::shared_ptr<portlib::IPropertySet> parameters = call(name, nullptr);
  for (const auto& [parameter, value] : values)
    EXPECT_TRUE(parameters->SetValue(parameter, value)) << parameter;
  return call(name, parameters);
}

// The simulated service calls back at once on the caller's thread, or later
// on a service thread of its own, as a radio's stack does.
enum class Callbacks { Synchronous, Asynchronous };

const char* ModeText(Callbacks mode) {
  return mode == Callbacks::Synchronous ? "Synchronous" : "Asynchronous";
}
void PrintTo(Callbacks mode, std::ostream* out) { *out << ModeText(mode); }
std::string ModeName(const ::testing::TestParamInfo<Callbacks>& info) { return ModeText(info.param); }

class BluetoothShapeTest : public ::testing::TestWithParam<Callbacks> {
 protected:
  void SetUp() override {
    service->SetAsynchronous(GetParam() == Callbacks::Asynchronous);
    service->AddDevice({kReceiver, L"GNSS 1", 0x1F00}, L"1234");
    service->AddDevice({0x0017E9ABCDEF, L"Station", 0});
    // Has to come before a test makes an enumerator or port, since these reach the radio through
    // this registration.
    platform::SetBluetoothService(platform::BluetoothRadio::Classic, service);
  }
  void TearDown() override {
    platform::SetBluetoothService(platform::BluetoothRadio::Classic, nullptr);
    // One test installs a low-energy service; removing it here keeps it out of the next test,
    // which expects none.
    platform::SetBluetoothService(platform::BluetoothRadio::LowEnergy, nullptr);
  }

  // The numbers asked for show how a search went: one that finds two devices gives 1, 1, 8, and
  // one that is stopped or fails gives 9.
  std::shared_ptr<portlib::IEnumerator> Service(const std::shared_ptr<NoticeJournal>& journal) {
    std::shared_ptr<portlib::IEnumerator> enumerator = portlib::MakeSerialEnumerator(1, 1);
    EXPECT_NE(enumerator, nullptr);
    for (std::uint32_t number : {1u, 8u, 9u}) EXPECT_TRUE(enumerator->AddNotice(journal, number));
    return enumerator;
  }

  // Makes the port but no link; the radio is first asked to connect in Open.
  std::shared_ptr<portlib::IPort> DevicePort() {
    return portlib::OpenPort(
        portlib::CreateLocator(1, 0xFFFFFFFF, kReceiverText, L"<cached>", nullptr, nullptr, 0, 0, nullptr),
        1);
  }

  // Lets the callbacks of what happened so far arrive.
  void Settle() { service->WaitForCallbacks(); }

  std::shared_ptr<SimulatedBluetoothService> service = std::make_shared<SimulatedBluetoothService>();
};

INSTANTIATE_TEST_SUITE_P(Modes, BluetoothShapeTest,
                         ::testing::Values(Callbacks::Synchronous, Callbacks::Asynchronous), ModeName);

// What only a service that calls back later can show: callbacks under way
// and ends that come late.
class BluetoothLateCallbackTest : public BluetoothShapeTest {};

INSTANTIATE_TEST_SUITE_P(Modes, BluetoothLateCallbackTest, ::testing::Values(Callbacks::Asynchronous),
                         ModeName);

TEST_P(BluetoothShapeTest, AServiceSearchGivesItsDevicesAsAddressLocators) {
  const auto journal = std::make_shared<NoticeJournal>();
  const auto enumerator = Service(journal);
  EXPECT_EQ(enumerator->GetState(), 1u);
  enumerator->Refresh(-1, 0);
  Settle();
  EXPECT_EQ(journal->Take(), (Numbers{1, 1, 8}));

  const auto first = enumerator->Next();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetKind(), portlib::kAddressLocator);
  EXPECT_EQ(BstrText(first->GetAddress()), kReceiverText);
  EXPECT_EQ(BstrText(first->GetName()), L"GNSS 1");
  // For a device found by a search the channel field carries the class given to AddDevice, not a
  // channel to connect to.
  EXPECT_EQ(first->GetChannel(), 0x1F00u);
  const auto second = enumerator->Next();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(BstrText(second->GetAddress()), L"00:17:E9:AB:CD:EF");
  EXPECT_EQ(second->GetChannel(), 0u);
  EXPECT_EQ(enumerator->Next(), nullptr);

  service->SetPowered(false);
  EXPECT_EQ(enumerator->GetState(), 0u);
  // The enumerator made while the radio was on stays usable as an object; switching the radio off
  // shows in its state and in the next search.
  EXPECT_EQ(testsupport::Thrown([&] { enumerator->Refresh(-1, 0); }).GetError(),
            platform::kBluetoothRadioOff);
}

TEST_P(BluetoothShapeTest, AStoppedOrFailedSearchRaisesNineAndTheNextFetchThrowsItsError) {
  // Keeps a search from finishing by itself, so each row's own action is what ends it.
  service->HoldSearches(true);
  const auto journal = std::make_shared<NoticeJournal>();
  const auto enumerator = Service(journal);
  const struct {
    const char* name;
    void (*end)(SimulatedBluetoothService&, portlib::IEnumerator&);
    std::uint32_t error;
  } rows[] = {
      {"stopped", [](SimulatedBluetoothService&, portlib::IEnumerator& e) { e.Stop(); }, 1223},
      {"failed", [](SimulatedBluetoothService& s, portlib::IEnumerator&) { s.FailSearch(1167); }, 1167},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    enumerator->Refresh(-1, 0);
    EXPECT_TRUE(service->IsSearching());
    row.end(*service, *enumerator);
    Settle();
    EXPECT_EQ(journal->Take(), (Numbers{9}));
    // The error is handed out once: the first Next after the end throws it, the second returns
    // null as at the end of any list. The second row then shows that a new Refresh starts clean.
    EXPECT_EQ(testsupport::Thrown([&] { enumerator->Next(); }).GetError(), row.error);
    EXPECT_EQ(enumerator->Next(), nullptr);
  }
}

TEST_P(BluetoothShapeTest, TheServicesNamedFunctionsRunThroughPropertySets) {
  const auto enumerator = Service(std::make_shared<NoticeJournal>());
  const auto call = [&](const wchar_t* name, const std::shared_ptr<portlib::IPropertySet>& parameters) {
    return enumerator->CallFunction(name, parameters);
  };
  // Without a name the call lists the functions, one property for each.
  const auto list = enumerator->CallFunction(nullptr, nullptr);
  std::vector<std::wstring> names;
  for (std::uint32_t i = 0; i < list->Count(); ++i) names.push_back(BstrText(list->GetAt(i)->GetName()));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"FilterOfDeviceListByLastTimeSeen", L"IsPaired",
                                              L"PairRequest", L"ReadBTHManufacturer", L"RevokePairing"}));

  const auto pairTemplate = enumerator->CallFunction(L"PairRequest", nullptr);
  ASSERT_EQ(pairTemplate->Count(), 2u);
  EXPECT_EQ(pairTemplate->Find(L"Address")->GetType(), platform::VT_BSTR);
  EXPECT_EQ(pairTemplate->Find(L"PIN")->GetType(), platform::VT_BSTR);

  service->SetVendorId(0x1D);
  // An empty set runs the function; null would only return its parameter set.
  const auto vendor =
      enumerator->CallFunction(L"ReadBTHManufacturer", std::make_shared<portlib::CPropertySet>());
  ASSERT_NE(vendor->Find(L"VendorID"), nullptr);
  EXPECT_EQ(static_cast<unsigned long>(vendor->Find(L"VendorID")->GetValue()), 0x1Du);

  RunNamed(call, L"PairRequest", {{L"Address", _variant_t(kReceiverText)}, {L"PIN", _variant_t(L"1234")}});
  EXPECT_TRUE(service->IsPaired(kReceiver));
  const auto paired = RunNamed(call, L"IsPaired", {{L"Address", _variant_t(kReceiverText)}});
  ASSERT_NE(paired->Find(L""), nullptr);
  EXPECT_EQ(paired->Find(L"")->GetType(), platform::VT_BOOL);
  EXPECT_TRUE(static_cast<bool>(paired->Find(L"")->GetValue()));
  RunNamed(call, L"FilterOfDeviceListByLastTimeSeen", {{L"Enable", _variant_t(1)}});
  EXPECT_TRUE(service->FilterByLastTimeSeen());

  service->FailFunction(L"PairRequest", 1359, 1);
  const aux_std::CWinException busy = testsupport::Thrown([&] {
    RunNamed(call, L"PairRequest", {{L"Address", _variant_t(kReceiverText)}, {L"PIN", _variant_t(L"1234")}});
  });
  EXPECT_EQ(busy.GetError(), 1359u);
  EXPECT_EQ(testsupport::Thrown([&] { enumerator->CallFunction(L"Pair", nullptr); }).GetError(), 1u);
  // The functions offered follow the service: once it drops one, the name is refused with the same
  // error as one that never existed.
  service->RemoveFunction(L"IsPaired");
  EXPECT_EQ(testsupport::Thrown([&] { enumerator->CallFunction(L"IsPaired", nullptr); }).GetError(), 1u);
}

TEST_P(BluetoothShapeTest, TheLowEnergyServiceIsItsOwnRadio) {
  // No low-energy service is installed yet, and the classic one does not stand in for it.
  EXPECT_EQ(portlib::MakeSerialEnumerator(4, 1), nullptr);
  const auto lowEnergy = std::make_shared<SimulatedBluetoothService>();
  // SetUp set the mode of the classic service alone, so this one needs it as well.
  lowEnergy->SetAsynchronous(GetParam() == Callbacks::Asynchronous);
  lowEnergy->AddDevice({0x112233445566, L"Disto", 0});
  platform::SetBluetoothService(platform::BluetoothRadio::LowEnergy, lowEnergy);
  const auto enumerator = portlib::MakeSerialEnumerator(4, 1);
  ASSERT_NE(enumerator, nullptr);
  enumerator->Refresh(-1, 0);
  // Settle waits for the classic service and would miss the callbacks of this one.
  lowEnergy->WaitForCallbacks();
  EXPECT_EQ(BstrText(enumerator->Next()->GetName()), L"Disto");
  EXPECT_EQ(enumerator->Next(), nullptr);
}

TEST_P(BluetoothShapeTest, ADevicePortConnectsWithItsRegisteredPinAndCarriesBytesBothWays) {
  const auto port = DevicePort();
  ASSERT_NE(port, nullptr);
  EXPECT_FALSE(port->IsOpen());
  // With no buffer and length 0, Read asks how many bytes are waiting. On a port that is not open
  // even that throws.
  EXPECT_EQ(testsupport::Thrown([&] { port->Read(nullptr, 0); }).GetError(), 6u);
  const std::uint8_t hello[] = {'$', 'P'};
  EXPECT_EQ(testsupport::Thrown([&] { port->Write(hello, 2); }).GetError(), 6u);

  const auto functions = port->CallFunction(nullptr, nullptr);
  ASSERT_EQ(functions->Count(), 1u);
  EXPECT_EQ(BstrText(functions->GetAt(0)->GetName()), L"RegisterForAuthentication");
  // The device was added with a PIN and is not paired, so the connect is refused until the port
  // has a matching PIN registered.
  EXPECT_EQ(testsupport::Thrown([&] { port->Open(); }).GetError(), platform::kBluetoothNotAuthenticated);
  const auto call = [&](const wchar_t* name, const std::shared_ptr<portlib::IPropertySet>& parameters) {
    return port->CallFunction(name, parameters);
  };
  RunNamed(call, L"RegisterForAuthentication", {{L"PIN", _variant_t(L"1234")}});
  const auto journal = std::make_shared<NoticeJournal>();
  for (std::uint32_t number : {1u, 9u, 10u}) EXPECT_TRUE(port->AddNotice(journal, number));
  port->Open();
  EXPECT_TRUE(port->IsOpen());

  EXPECT_EQ(port->Write(hello, 2), 2u);
  const auto device = service->DeviceEnd(kReceiver);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->TakeSent(), (Bytes{'$', 'P'}));

  device->Send({'O', 'K', '\r'});
  Settle();
  EXPECT_EQ(journal->Take(), (Numbers{1}));
  // Asking for the count takes nothing out, so the read below still gets all three bytes.
  EXPECT_EQ(port->Read(nullptr, 0), 3u);
  std::uint8_t in[8] = {};
  EXPECT_EQ(port->Read(in, 8), 3u);
  EXPECT_EQ(Bytes(in, in + 3), (Bytes{'O', 'K', '\r'}));

  device->End(0);
  Settle();
  EXPECT_EQ(journal->Take(), (Numbers{9, 10}));
  EXPECT_FALSE(port->IsOpen());
  // A link ended by the device leaves an error of its own. It differs from code 6, which a port
  // gives before Open and after its own Close.
  EXPECT_EQ(testsupport::Thrown([&] { port->Read(in, 8); }).GetError(), platform::kErrorConnectionInvalid);

  port->Open();  // again: paired by the first link
  EXPECT_TRUE(port->IsOpen());
  EXPECT_EQ(port->Read(in, 8), 0u);  // the earlier end is forgotten
  // Asks for the device end again, because the one held in "device" belongs to the first link.
  service->DeviceEnd(kReceiver)->End(1167);
  Settle();
  EXPECT_EQ(journal->Take(), (Numbers{9, 10}));
  EXPECT_EQ(testsupport::Thrown([&] { port->Read(in, 8); }).GetError(), 1167u);
  EXPECT_EQ(testsupport::Thrown([&] { port->Write(hello, 2); }).GetError(), 1167u);
  port->Close();
  // Close wipes the 1167 of the broken link, and the port is plainly closed again.
  EXPECT_EQ(testsupport::Thrown([&] { port->Read(in, 8); }).GetError(), 6u);
}

TEST_P(BluetoothShapeTest, ClosingTheDevicePortEndsTheLinkAndItsBuffers) {
  service->SetPaired(kReceiver, true);
  const auto port = DevicePort();
  const auto journal = std::make_shared<NoticeJournal>();
  port->AddNotice(journal, 10);
  port->Open();
  const auto device = service->DeviceEnd(kReceiver);
  device->Send({1, 2, 3});
  Settle();
  port->Purge(portlib::kPurgeReceive);
  EXPECT_EQ(port->Read(nullptr, 0), 0u);
  // Not settled on purpose: in asynchronous mode this byte may still be on its way when Close
  // runs, and it must not turn up after the next Open.
  device->Send({4});
  port->Close();
  // Read without settling, so notice 10 has to be there by the time Close returns.
  EXPECT_EQ(journal->Take(), (Numbers{10}));
  EXPECT_FALSE(device->IsOpen());
  EXPECT_FALSE(device->Send({5}));
  port->Open();
  Settle();
  EXPECT_EQ(port->Read(nullptr, 0), 0u);  // nothing of the earlier link

  std::uint32_t receive = 0;
  std::uint32_t send = 0;
  port->SetBufferSizes(0, 16);
  port->GetBufferSizes(receive, send);
  // A size of 0 does not mean no buffer: the port then uses 0x20000, or 131072 bytes. The 16 is
  // taken as given.
  EXPECT_EQ(receive, 0x20000u);
  EXPECT_EQ(send, 16u);
  std::uint32_t flag = 0;
  // A Bluetooth link has no serial line behind it, so control, settings and line state are refused
  // by result and not by exception.
  EXPECT_FALSE(port->Control(0, flag));
  EXPECT_EQ(port->GetSettings(), nullptr);
  EXPECT_EQ(port->GetLineState(), nullptr);
}

TEST_P(BluetoothShapeTest, AStreamServerAcceptsIncomingLinksAsOpenPorts) {
  const auto server = portlib::CreateService(
      portlib::MakeDeviceLocator(kSerialPortService, L"Service Description", L"Service Comment"),
      [](void*) { return false; }, this, 1);
  ASSERT_NE(server, nullptr);
  const auto journal = std::make_shared<NoticeJournal>();
  for (std::uint32_t number : {7u, 9u, 10u}) EXPECT_TRUE(server->AddNotice(journal, number));
  server->Start();
  EXPECT_TRUE(server->IsStarted());
  EXPECT_TRUE(service->IsServerListening());
  // Accept does not wait: with no link pending it returns null.
  EXPECT_EQ(server->Accept(), nullptr);

  const auto call = [&](const wchar_t* name, const std::shared_ptr<portlib::IPropertySet>& parameters) {
    return server->CallFunction(name, parameters);
  };
  // A server can be called by many devices, so its PIN is registered together with an address,
  // where a device port takes the PIN alone.
  RunNamed(call, L"RegisterForAuthentication",
           {{L"ADDR", _variant_t(kReceiverText)}, {L"PIN", _variant_t(L"1234")}});
  std::wstring pin;
  ASSERT_TRUE(service->ServerPin(kReceiver, pin));
  EXPECT_EQ(pin, L"1234");
  // "00:0A" has two of the six pairs and is refused as an invalid parameter.
  EXPECT_EQ(testsupport::Thrown([&] {
              RunNamed(call, L"RegisterForAuthentication",
                       {{L"ADDR", _variant_t(L"00:0A")}, {L"PIN", _variant_t(L"1")}});
            }).GetError(),
            87u);

  const auto device = service->ConnectIncoming(kReceiver);
  // Sent before anyone accepts the link, so the bytes have to be kept until there is a port to
  // take them.
  device->Send({'h', 'i'});
  Settle();
  EXPECT_EQ(journal->Take(), (Numbers{7}));
  const auto client = server->Accept();
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(client->IsOpen());
  EXPECT_EQ(BstrText(client->GetLocator()->GetAddress()), kReceiverText);
  Settle();  // what came before the accept reaches the port
  // Joins after the first two bytes were delivered, so the single notice 1 expected below belongs
  // to the "!" alone.
  const auto clientJournal = std::make_shared<NoticeJournal>();
  for (std::uint32_t number : {1u, 9u, 10u}) client->AddNotice(clientJournal, number);
  std::uint8_t in[4] = {};
  EXPECT_EQ(client->Read(in, 4), 2u);
  device->Send({'!'});
  Settle();
  EXPECT_EQ(clientJournal->Take(), (Numbers{1}));
  device->End(0);
  Settle();
  EXPECT_EQ(clientJournal->Take(), (Numbers{9, 10}));

  server->Shutdown();
  Settle();
  EXPECT_EQ(journal->Take(), (Numbers{10}));
  EXPECT_FALSE(server->IsStarted());
  EXPECT_FALSE(service->IsServerListening());
}

TEST_P(BluetoothShapeTest, ALinkTheDeviceEndsLeavesAnErrorThatReadAndWriteThrow) {
  service->SetPaired(kReceiver, true);
  // A clean end has the code 0, which is no error to throw, so the port puts
  // kErrorConnectionInvalid in its place. Any other code is passed on as it is.
  const struct {
    const char* name;
    std::uint32_t end;
    std::uint32_t thrown;
  } rows[] = {
      {"closed cleanly", 0, platform::kErrorConnectionInvalid},
      {"failed", 1167, 1167},
  };
  const auto port = DevicePort();
  const auto journal = std::make_shared<NoticeJournal>();
  for (std::uint32_t number : {9u, 10u}) port->AddNotice(journal, number);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The same port serves both rows: Open must clear the error of the row before, or the second
    // row would throw the first one's code.
    port->Open();
    const auto device = service->DeviceEnd(kReceiver);
    device->End(row.end);
    Settle();
    EXPECT_EQ(journal->Take(), (Numbers{9, 10}));
    EXPECT_FALSE(port->IsOpen());
    const std::uint8_t line[] = {'$', 'P', '\r'};
    EXPECT_EQ(testsupport::Thrown([&] { port->Write(line, 3); }).GetError(), row.thrown);
    std::uint8_t in[4] = {};
    EXPECT_EQ(testsupport::Thrown([&] { port->Read(in, 4); }).GetError(), row.thrown);
    // The refused write must not have reached the device either.
    EXPECT_TRUE(device->TakeSent().empty());
  }
}

// The device sends on a thread of its own: a full buffer holds its sends back.
class DeviceSender {
 public:
  DeviceSender(std::shared_ptr<platform::SimulatedLinkEnd> device, std::shared_ptr<const Bytes> bytes)
      : m_done(std::make_shared<std::promise<std::size_t>>()), m_result(m_done->get_future().share()) {
    // Owns what it uses: if it never ends it is left behind.
    m_thread = std::thread([device = std::move(device), bytes = std::move(bytes), done = m_done] {
      constexpr std::size_t kChunk = 1000;
      std::size_t sent = 0;
      while (sent < bytes->size()) {
        const std::size_t n = std::min(kChunk, bytes->size() - sent);
        const auto from = bytes->begin() + static_cast<std::ptrdiff_t>(sent);
        // Send returns false once the link is closed. The count then covers the chunks accepted
        // before, which is less than the whole.
        if (!device->Send(Bytes(from, from + static_cast<std::ptrdiff_t>(n)))) break;
        sent += n;
      }
      done->set_value(sent);
    });
  }
  ~DeviceSender() {
    // Destroying a thread that is neither joined nor detached ends the program. A sender stuck in
    // Send is detached after the time limit, so the test can fail instead of hanging in join.
    if (m_result.wait_for(testsupport::kSoon) == std::future_status::ready)
      m_thread.join();
    else
      m_thread.detach();
  }
  DeviceSender(const DeviceSender&) = delete;
  DeviceSender& operator=(const DeviceSender&) = delete;

  // How much went out, once the sender ended within the bound.
  bool Ended(std::size_t& sent) {
    if (m_result.wait_for(testsupport::kSoon) != std::future_status::ready) return false;
    sent = m_result.get();
    return true;
  }

 private:
  // The order matters: members are initialised as declared, and m_result is made from m_done.
  std::shared_ptr<std::promise<std::size_t>> m_done;
  // Shared because it is used twice. After get() in Ended a plain future would be empty, and the
  // wait in the destructor would have nothing to wait on.
  std::shared_future<std::size_t> m_result;
  std::thread m_thread;
};

std::shared_ptr<const Bytes> Pattern(std::size_t n) {
  auto bytes = std::make_shared<Bytes>(n);
  // i * 31 alone repeats every 256 bytes, which would hide a lost or doubled block of that size.
  // The slow term i / 251 breaks this: byte 0 is 0, while byte 256 is 7936 + 1, which leaves 1.
  for (std::size_t i = 0; i < n; ++i) (*bytes)[i] = static_cast<std::uint8_t>((i * 31 + i / 251) & 0xFF);
  return bytes;
}

TEST_P(BluetoothShapeTest, AFullReceiveBufferHoldsTheLinkBackAndLosesNoByte) {
  constexpr std::uint32_t kBuffer = 4096;
  service->SetPaired(kReceiver, true);
  const auto port = DevicePort();
  port->SetBufferSizes(kBuffer, 0);
  const auto journal = std::make_shared<NoticeJournal>();
  port->AddNotice(journal, 3);
  port->Open();
  // 1 MiB is 256 times the receive buffer, so the sender has to be held back again and again.
  const auto bytes = Pattern(1 << 20);
  DeviceSender sender(service->DeviceEnd(kReceiver), bytes);

  // The application pauses: the buffer fills and stays full.
  ASSERT_TRUE(testsupport::Eventually([&] { return port->Read(nullptr, 0) == kBuffer; }));
  EXPECT_EQ(journal->Take(), (Numbers{3}));
  // Gives the sender time to push on. The count must stay at 4096, neither growing past the buffer
  // nor losing bytes to newer ones.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(port->Read(nullptr, 0), kBuffer);

  Bytes got;
  // 1500 matches neither the sender's chunks of 1000 nor the buffer of 4096, so the edges of the
  // reads keep shifting against both.
  std::uint8_t in[1500];
  EXPECT_TRUE(testsupport::Eventually(
      [&] {
        // Returns 0 while nothing is waiting; the insert then adds nothing and the loop asks
        // again.
        const std::uint32_t n = port->Read(in, sizeof in);
        got.insert(got.end(), in, in + n);
        return got.size() >= bytes->size();
      },
      std::chrono::milliseconds(20000)));
  std::size_t sent = 0;
  EXPECT_TRUE(sender.Ended(sent));
  EXPECT_EQ(sent, bytes->size());
  EXPECT_TRUE(got == *bytes) << got.size() << " bytes read";
}

TEST_P(BluetoothShapeTest, ACloseEndsADeliveryThatWaitsForRoom) {
  service->SetPaired(kReceiver, true);
  const auto port = DevicePort();
  port->SetBufferSizes(1024, 0);
  port->Open();
  DeviceSender sender(service->DeviceEnd(kReceiver), Pattern(64 * 1024));
  // A full buffer with most of the 64 KiB still to come means that a delivery is now waiting for
  // room.
  ASSERT_TRUE(testsupport::Eventually([&] { return port->Read(nullptr, 0) == 1024u; }));

  // Shared with the thread, so a closer left behind after a deadlock still has a valid promise.
  // The future of std::async would not do here: its destructor waits for the thread and would hang
  // the test.
  const auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  std::thread closer([port, closed] {  // owns what it uses: on a deadlock it is left behind
    port->Close();
    closed->set_value();
  });
  if (done.wait_for(testsupport::kSoon) != std::future_status::ready) {
    closer.detach();
    FAIL() << "Close did not return";
  }
  closer.join();
  std::size_t sent = 0;
  // The count is not compared, since the close cuts the transfer off at a point that varies.
  EXPECT_TRUE(sender.Ended(sent));  // no send is left waiting for room
  port->Open();
  Settle();
  EXPECT_EQ(port->Read(nullptr, 0), 0u);  // nothing of the closed link
}

TEST_P(BluetoothShapeTest, TheServicesFunctionsTakeAnAddressInEveryFormALocatorTakes) {
  const auto enumerator = Service(std::make_shared<NoticeJournal>());
  const auto call = [&](const wchar_t* name, const std::shared_ptr<portlib::IPropertySet>& parameters) {
    return enumerator->CallFunction(name, parameters);
  };
  // Bare digits, small letters, single-digit parts and spaces around a colon all have to lead to
  // the same address: "0:A:3A : 12:34:56" reads as 00:0A:3A:12:34:56.
  RunNamed(call, L"PairRequest", {{L"Address", _variant_t(L"000a3a123456")}, {L"PIN", _variant_t(L"1234")}});
  EXPECT_TRUE(service->IsPaired(kReceiver));
  const auto paired = RunNamed(call, L"IsPaired", {{L"Address", _variant_t(L"0:A:3A : 12:34:56")}});
  EXPECT_TRUE(static_cast<bool>(paired->Find(L"")->GetValue()));
  RunNamed(call, L"RevokePairing", {{L"Address", _variant_t(L"00:0a:3a:12:34:56")}});
  EXPECT_FALSE(service->IsPaired(kReceiver));

  // RunNamed also fetches the parameter set, and the count staying equal shows that this does not
  // count as a call on the service either.
  const std::size_t calls = service->Calls().size();
  EXPECT_EQ(testsupport::Thrown([&] {
              RunNamed(call, L"IsPaired", {{L"Address", _variant_t(L"00:0A:3A")}});
            }).GetError(),
            87u);
  EXPECT_EQ(service->Calls().size(), calls);  // refused before the service is asked
}

TEST_P(BluetoothShapeTest, APortToAFoundDeviceOpensThoughItsLocatorCarriesAClassOfDevice) {
  service->SetPaired(kReceiver, true);
  const auto enumerator = Service(std::make_shared<NoticeJournal>());
  enumerator->Refresh(-1, 0);
  Settle();
  const auto found = enumerator->Next();
  ASSERT_NE(found, nullptr);
  // The locator's channel field holds the device class 0x1F00. Connecting to that as a channel
  // would fail, so the port has to leave it aside.
  ASSERT_EQ(found->GetChannel(), 0x1F00u);
  const auto port = portlib::OpenPort(found, 1);
  ASSERT_NE(port, nullptr);
  port->Open();
  EXPECT_TRUE(port->IsOpen());
}

TEST_P(BluetoothShapeTest, WritesGoOutAsFastAsTheLinkTakesThemAndNoByteIsLost) {
  service->SetPaired(kReceiver, true);
  const auto port = DevicePort();
  port->Open();
  const auto device = service->DeviceEnd(kReceiver);
  // The link takes 4 bytes at a time, so the 10 bytes should go out as 4, 4 and 2.
  device->SetWindow(4);
  const std::uint8_t line[] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(port->Write(line, 10), 10u);  // held by the port's send buffer
  // Read without settling: the first four bytes leave during Write itself.
  Bytes arrived = device->TakeSent();
  EXPECT_EQ(arrived, (Bytes{'0', '1', '2', '3'}));
  // Two further rounds are enough for the remaining 6 bytes. The limit turns a stalled send into a
  // failed check instead of an endless loop.
  for (int i = 0; i < 4 && arrived.size() < 10; ++i) {
    Settle();  // the link's call to say it takes more
    const Bytes next = device->TakeSent();
    EXPECT_LE(next.size(), 4u);
    arrived.insert(arrived.end(), next.begin(), next.end());
  }
  EXPECT_EQ(arrived, Bytes(line, line + 10));
  EXPECT_TRUE(port->IsOpen());
}

TEST_P(BluetoothShapeTest, AConnectUnderWayHoldsNoLockThatIsOpenOrCloseWaitsFor) {
  platform::ManualClock clock(1000 * platform::kNsPerMs, false);
  const platform::ScopedClock installed(clock);
  service->SetPaired(kReceiver, true);
  // The delay runs on the manual clock, so the connect stays under way until the test moves the
  // time on.
  service->SetConnectDelay(5000);
  const auto port = DevicePort();
  std::future<std::uint32_t> open = std::async(std::launch::async, [&] {
    try {
      port->Open();
      return 0u;
    } catch (const aux_std::CWinException& e) {
      return e.GetError();
    }
  });
  // One sleeper on the clock means that Open has reached the delayed connect, and the calls below
  // really meet it half-way.
  ASSERT_TRUE(testsupport::Eventually([&] { return clock.sleepers() == 1; }));  // connecting

  std::future<bool> isOpen = std::async(std::launch::async, [&] { return port->IsOpen(); });
  // Kept in a variable and checked with EXPECT, so that the test always gets as far as moving the
  // clock. Leaving earlier would hang, since the destructor of each std::async future waits for
  // its thread, and the connect ends only when the time moves.
  const bool isOpenAnswered = isOpen.wait_for(testsupport::kSoon) == std::future_status::ready;
  std::future<void> close = std::async(std::launch::async, [&] { port->Close(); });
  const bool closeAnswered = close.wait_for(testsupport::kSoon) == std::future_status::ready;
  EXPECT_TRUE(isOpenAnswered) << "IsOpen waited for the connect";
  EXPECT_TRUE(closeAnswered) << "Close waited for the connect";

  clock.advanceMs(5000);
  EXPECT_FALSE(isOpen.get());
  close.get();
  EXPECT_EQ(open.get(), platform::kErrorOperationAborted);  // the close overtook it
  EXPECT_FALSE(port->IsOpen());
  EXPECT_FALSE(service->DeviceEnd(kReceiver)->IsOpen());  // its link closed again
}

TEST_P(BluetoothLateCallbackTest, TheLateEndOfAStoppedSearchNeverReachesTheNextSearch) {
  service->HoldSearches(true);
  const auto journal = std::make_shared<NoticeJournal>();
  const auto enumerator = Service(journal);
  enumerator->Refresh(-1, 0);
  // From here the end of the stopped search gets stuck on the service's thread, which makes it
  // arrive after the next search has begun.
  service->HoldCallbacks(true);
  enumerator->Stop();
  ASSERT_TRUE(testsupport::Eventually([&] { return service->IsCallbackHeld(); }));
  enumerator->Refresh(-1, 0);  // the stopped search's end still to come
  service->HoldCallbacks(false);
  Settle();
  // Neither the 9 of the stopped search nor anything of the new one, which is still held, may show
  // up here.
  EXPECT_EQ(journal->Take(), Numbers{});
  EXPECT_EQ(enumerator->Next(), nullptr);  // no error of the stopped search

  service->FinishSearch();
  Settle();
  EXPECT_EQ(journal->Take(), (Numbers{1, 1, 8}));
  EXPECT_NE(enumerator->Next(), nullptr);
}

TEST_P(BluetoothLateCallbackTest, ClosingWhileTheLinkDeliversDoesNotDeadlockAServiceThatWaits) {
  service->SetPaired(kReceiver, true);
  const auto port = DevicePort();
  port->Open();
  // Lets callbacks of the connect run out first, so the one caught below is the delivery of the
  // byte.
  Settle();
  const auto device = service->DeviceEnd(kReceiver);
  service->HoldCallbacks(true);
  device->Send({'$'});
  ASSERT_TRUE(testsupport::Eventually([&] { return service->IsCallbackHeld(); }));  // bytes under way
  const auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  std::thread closer([port, closed] {  // owns what it uses: on a deadlock it is left behind
    port->Close();
    closed->set_value();
  });
  // The service's close waits for the callback under way. If the port held a lock here that the
  // delivery needs, neither could go on. This is an EXPECT because the held callback has to be let
  // go in any case.
  EXPECT_TRUE(testsupport::Eventually([&] { return service->ClosesWaiting() == 1; }));
  service->HoldCallbacks(false);
  if (done.wait_for(testsupport::kSoon) != std::future_status::ready) {
    closer.detach();
    FAIL() << "Close did not return";
  }
  closer.join();
  EXPECT_FALSE(port->IsOpen());
  port->Open();
  Settle();
  EXPECT_EQ(port->Read(nullptr, 0), 0u);  // the bytes under way belonged to the closed link
}

}  // namespace
