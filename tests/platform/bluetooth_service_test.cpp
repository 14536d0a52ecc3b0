/*
 * Exercises the Bluetooth address text functions, the per-radio service registry and the simulated
 * service that stands in for a radio. Tests act as both parties: they start searches, links and
 * servers through the service interface and play the remote device through DeviceEnd or
 * ConnectIncoming, while journal listeners record the callbacks. By default the effects of a call
 * are there when it returns; after SetAsynchronous the callbacks come on another thread, and a
 * test waits for them before it reads a journal. Error codes are compared as plain numbers, with 0
 * for success.
 */
#include "platform/bluetooth_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/win_error.h"
#include "support/wait.h"

namespace {

using platform::_variant_t;
using platform::BluetoothAddress;
using platform::BluetoothValues;
using platform::SimulatedBluetoothService;
using Bytes = std::vector<std::uint8_t>;

// An address is a 48-bit number whose highest byte is written first, so 0x000A3A123456 reads as
// 00:0A:3A:12:34:56.
constexpr BluetoothAddress kReceiver = 0x000A3A123456;
constexpr BluetoothAddress kStation = 0x0017E9ABCDEF;
const wchar_t* const kReceiverText = L"00:0A:3A:12:34:56";

// The lists have no lock. Tests read them after the filling call has returned or, in asynchronous
// mode, after WaitForCallbacks or while callbacks are held.
struct SearchJournal : platform::IBluetoothSearchListener {
  void OnDeviceFound(const platform::BluetoothDevice& device) override { found.push_back(device); }
  void OnSearchEnded(std::uint32_t error) override { ends.push_back(error); }
  std::vector<platform::BluetoothDevice> found;
  std::vector<std::uint32_t> ends;
};

struct LinkJournal : platform::IBluetoothLinkListener {
  void OnReceived(const std::uint8_t* data, std::size_t size) override {
    // Chunks are joined, so tests compare the order and content of the bytes and do not depend on
    // how they were split into callbacks.
    received.insert(received.end(), data, data + size);
  }
  void OnLinkEnded(std::uint32_t error) override { ends.push_back(error); }
  void OnSendReady() override { ++sendReady; }
  Bytes received;
  std::vector<std::uint32_t> ends;
  int sendReady = 0;
};

struct ServerJournal : platform::IBluetoothServerListener {
  void OnIncoming(const std::shared_ptr<platform::IBluetoothLink>& link) override {
    // Storing the shared pointer keeps the incoming link alive after the callback, so that the
    // test can still ask for its peer.
    incoming.push_back(link);
  }
  void OnServerEnded(std::uint32_t error) override { ends.push_back(error); }
  std::vector<std::shared_ptr<platform::IBluetoothLink>> incoming;
  std::vector<std::uint32_t> ends;
};

BluetoothValues Address(const wchar_t* text) { return {{L"Address", _variant_t(text)}}; }

// The receiver asks for PIN 1234 and the station has none, which gives the tests one device for
// each pairing rule. The order of the two calls matters as well, since the search test expects the
// receiver first.
std::shared_ptr<SimulatedBluetoothService> TwoDevices() {
  auto service = std::make_shared<SimulatedBluetoothService>();
  service->AddDevice({kReceiver, L"GNSS 1", 0x1F00}, L"1234");
  service->AddDevice({kStation, L"Station", 0});
  return service;
}

TEST(BluetoothAddressText, WritesAndReadsSixColonSeparatedBytePairs) {
  EXPECT_EQ(platform::BluetoothAddressText(kReceiver), kReceiverText);
  BluetoothAddress address = 0;
  // Reading accepts lower and upper case mixed, while writing gives capitals only.
  ASSERT_TRUE(platform::ParseBluetoothAddressText(L"00:0a:3A:12:34:56", address));
  EXPECT_EQ(address, kReceiver);
  // This reader is strict: the colons, all six pairs and hexadecimal digits are required, and a
  // leading blank is refused. The looser forms belong to NormalizeBluetoothAddressText.
  for (const wchar_t* bad : {L"000A3A123456", L"00:0A:3A:12:34", L"00:0A:3A:12:34:5G", L"00-0A-3A-12-34-56",
                             L" 00:0A:3A:12:34:56", L""}) {
    EXPECT_FALSE(platform::ParseBluetoothAddressText(bad, address)) << bad;
  }
  EXPECT_FALSE(platform::ParseBluetoothAddressText(nullptr, address));
}

TEST(BluetoothAddressText, EveryFormALocatorTakesNormalisesToTheServicesForm) {
  const struct {
    const wchar_t* text;
    const wchar_t* normal;  // null: no address
  } rows[] = {
      {L"00:0A:3A:12:34:56", kReceiverText},
      {L"00:0a:3a:12:34:56", kReceiverText},
      {L"000a3A123456", kReceiverText},
      {L"00 : 0A : 3A : 12 : 34 : 56", kReceiverText},
      {L"0:A:3a:12:34:56", kReceiverText},
      {L"00::0A:3A:12:34:56:", kReceiverText},  // empty parts dropped
      {L"00:0A:3A:12:34", nullptr},
      {L"00:0A:3A:12:34:56:78", nullptr},
      {L"00:0A:3A:12:34:123", nullptr},
      {L"00-0A-3A-12-34-56", nullptr},
      {L"0x:0A:3A:12:34:56", nullptr},
      {L"000A3A12345", nullptr},
      {L" 000A3A123456", nullptr},
      {L"", nullptr},
      {nullptr, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text != nullptr ? row.text : L"(null)");
    // The preset text shows whether a refused address leaves the output untouched. Among accepted
    // forms, 0:A:3a:12:34:56 has its single digits padded to 00 and 0A, and 00::0A:3A:12:34:56:
    // splits into eight parts, of which the two empty ones are dropped to leave six. Blanks are
    // tolerated around the colons, but not before the twelve-digit form.
    std::wstring normal = L"kept";
    EXPECT_EQ(platform::NormalizeBluetoothAddressText(row.text, normal), row.normal != nullptr);
    EXPECT_EQ(normal, row.normal != nullptr ? row.normal : L"kept");
  }
}

TEST(BluetoothService, NoneIsInstalledUntilAHostInstallsOnePerRadio) {
  // The registry belongs to the process, so these checks also depend on other tests having removed
  // any service they installed.
  EXPECT_EQ(platform::GetBluetoothService(platform::BluetoothRadio::Classic), nullptr);
  EXPECT_EQ(platform::GetBluetoothService(platform::BluetoothRadio::LowEnergy), nullptr);
  const auto service = std::make_shared<SimulatedBluetoothService>();
  platform::SetBluetoothService(platform::BluetoothRadio::LowEnergy, service);
  EXPECT_EQ(platform::GetBluetoothService(platform::BluetoothRadio::LowEnergy), service);
  EXPECT_EQ(platform::GetBluetoothService(platform::BluetoothRadio::Classic), nullptr);
  // Installing null removes the service; without this line it would stay installed for later
  // tests.
  platform::SetBluetoothService(platform::BluetoothRadio::LowEnergy, nullptr);
  EXPECT_EQ(platform::GetBluetoothService(platform::BluetoothRadio::LowEnergy), nullptr);
}

TEST(SimulatedBluetooth, ASearchReportsTheDevicesInRangeAndEnds) {
  const auto service = TwoDevices();
  const auto journal = std::make_shared<SearchJournal>();
  ASSERT_EQ(service->StartSearch(journal), 0u);
  ASSERT_EQ(journal->found.size(), 2u);
  EXPECT_EQ(journal->found[0].address, kReceiver);
  EXPECT_EQ(journal->found[0].name, L"GNSS 1");
  EXPECT_EQ(journal->found[0].classOfDevice, 0x1F00u);
  EXPECT_EQ(journal->found[1].name, L"Station");
  // A search ends exactly once, with error 0 when it ran to completion.
  EXPECT_EQ(journal->ends, (std::vector<std::uint32_t>{0}));
  EXPECT_FALSE(service->IsSearching());
  EXPECT_EQ(service->SearchesStarted(), 1);
}

TEST(SimulatedBluetooth, AHeldSearchRunsUntilItIsFinishedStoppedFailedOrReplaced) {
  const auto service = TwoDevices();
  // With searches held, StartSearch returns while the search is still running and nothing has been
  // reported, which gives each row the chance to end it in its own way.
  service->HoldSearches(true);
  const struct {
    const char* name;
    // The lambdas in the rows capture nothing and so convert to this plain function pointer; a row
    // that captured a variable would not compile.
    void (*end)(SimulatedBluetoothService&, const std::shared_ptr<SearchJournal>&);
    std::size_t found;
    std::uint32_t error;
  } rows[] = {
      {"finished",
       [](SimulatedBluetoothService& s, const std::shared_ptr<SearchJournal>&) { s.FinishSearch(); }, 2, 0},
      {"stopped",
       [](SimulatedBluetoothService& s, const std::shared_ptr<SearchJournal>& j) { s.StopSearch(j); }, 0,
       platform::kBluetoothCancelled},
      {"failed",
       [](SimulatedBluetoothService& s, const std::shared_ptr<SearchJournal>&) { s.FailSearch(1359); }, 0,
       1359},
      {"replaced",
       [](SimulatedBluetoothService& s, const std::shared_ptr<SearchJournal>&) {
         // The second search pushes out the first, whose listener gets kBluetoothCancelled. The
         // error 5 then goes to the replacement, so the first journal still has one end only, and
         // no search is left running for the checks after the row.
         s.StartSearch(std::make_shared<SearchJournal>());
         s.FailSearch(5);
       },
       0, platform::kBluetoothCancelled},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto journal = std::make_shared<SearchJournal>();
    ASSERT_EQ(service->StartSearch(journal), 0u);
    EXPECT_TRUE(service->IsSearching());
    EXPECT_TRUE(journal->ends.empty());
    row.end(*service, journal);
    // Only the finished search reports its devices; one that is stopped, failed or replaced while
    // held reports none.
    EXPECT_EQ(journal->found.size(), row.found);
    EXPECT_EQ(journal->ends, (std::vector<std::uint32_t>{row.error}));
    EXPECT_FALSE(service->IsSearching());
  }
  service->StopSearch(std::make_shared<SearchJournal>());  // not the running one: nothing
}

TEST(SimulatedBluetooth, WithTheRadioOffNothingReachesADevice) {
  const auto service = TwoDevices();
  service->SetPowered(false);
  EXPECT_FALSE(service->IsPowered());
  EXPECT_EQ(service->StartSearch(std::make_shared<SearchJournal>()), platform::kBluetoothRadioOff);
  BluetoothValues result;
  // Address and PIN are both right for this device, so the radio being off is the only thing that
  // can make the call fail.
  EXPECT_EQ(
      service->CallFunction(L"PairRequest",
                            {{L"Address", _variant_t(kReceiverText)}, {L"PIN", _variant_t(L"1234")}}, result),
      platform::kBluetoothRadioOff);
  std::shared_ptr<platform::IBluetoothLink> link;
  // The station needs no PIN, which again leaves the radio as the sole cause.
  EXPECT_EQ(service->Connect(kStation, 1, L"", link), platform::kBluetoothRadioOff);
}

TEST(SimulatedBluetooth, AnswersItsNamedFunctions) {
  const auto service = TwoDevices();
  // Sets the number that ReadBTHManufacturer is expected to return at the end of the test.
  service->SetVendorId(0x000F);
  const auto pair = [](const wchar_t* address, const wchar_t* pin) {
    return BluetoothValues{{L"Address", _variant_t(address)}, {L"PIN", _variant_t(pin)}};
  };
  const struct {
    const char* name;
    const wchar_t* function;
    BluetoothValues parameters;
    std::uint32_t error;
  } rows[] = {
      {"a wrong PIN", L"PairRequest", pair(kReceiverText, L"0000"), platform::kBluetoothNotAuthenticated},
      {"no such device", L"PairRequest", pair(L"00:00:00:00:00:01", L"1234"),
       platform::kBluetoothUnreachable},
      {"no address text", L"PairRequest", pair(L"000A3A123456", L"1234"), platform::kErrorInvalidParameter},
      {"the right PIN", L"PairRequest", pair(kReceiverText, L"1234"), 0},
      {"any PIN for a device without one", L"PairRequest", pair(L"00:17:E9:AB:CD:EF", L""), 0},
      {"revoking", L"RevokePairing", Address(L"00:17:E9:AB:CD:EF"), 0},
      {"the filter", L"FilterOfDeviceListByLastTimeSeen", {{L"Enable", _variant_t(1)}}, 0},
      {"an unknown function", L"Connect", {}, platform::kErrorInvalidFunction},
  };
  // All rows act on one service, so their order counts. The receiver is paired by the fourth row,
  // after three refusals; the station is paired by the fifth and unpaired by the sixth. The checks
  // after the loop rely on that final state.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    BluetoothValues result;
    EXPECT_EQ(service->CallFunction(row.function, row.parameters, result), row.error);
  }
  EXPECT_TRUE(service->IsPaired(kReceiver));
  EXPECT_FALSE(service->IsPaired(kStation));
  EXPECT_TRUE(service->FilterByLastTimeSeen());

  BluetoothValues result;
  ASSERT_EQ(service->CallFunction(L"IsPaired", Address(kReceiverText), result), 0u);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].name, L"");
  EXPECT_EQ(result[0].value.vt, platform::VT_BOOL);
  EXPECT_TRUE(static_cast<bool>(result[0].value));
  // The result variable still holds the answer of the previous call. Its size is again 1
  // afterwards, so a call replaces old values and does not append to them.
  ASSERT_EQ(service->CallFunction(L"ReadBTHManufacturer", {}, result), 0u);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].name, L"VendorID");
  EXPECT_EQ(result[0].value.vt, platform::VT_UI4);
  EXPECT_EQ(static_cast<unsigned long>(result[0].value), 0x000Fu);
}

TEST(SimulatedBluetooth, FailsAndDropsFunctionsWhenToldTo) {
  const auto service = TwoDevices();
  // The last argument is the number of calls that fail: the first two return 1359 and the third
  // reaches the function itself, which succeeds even though this device was never paired.
  service->FailFunction(L"RevokePairing", 1359, 2);
  BluetoothValues result;
  EXPECT_EQ(service->CallFunction(L"RevokePairing", Address(kReceiverText), result), 1359u);
  EXPECT_EQ(service->CallFunction(L"RevokePairing", Address(kReceiverText), result), 1359u);
  EXPECT_EQ(service->CallFunction(L"RevokePairing", Address(kReceiverText), result), 0u);
  service->RemoveFunction(L"ReadBTHManufacturer");
  // A removed function answers just like one that never existed, and it is also gone from the list
  // that GetFunctions offers.
  EXPECT_EQ(service->CallFunction(L"ReadBTHManufacturer", {}, result), platform::kErrorInvalidFunction);
  std::vector<std::wstring> offered;
  for (const platform::BluetoothFunction& function : service->GetFunctions())
    offered.push_back(function.name);
  EXPECT_EQ(offered, (std::vector<std::wstring>{L"PairRequest", L"RevokePairing", L"IsPaired",
                                                L"FilterOfDeviceListByLastTimeSeen"}));
  // Three calls of RevokePairing and one of ReadBTHManufacturer make four, so calls that fail or
  // name a removed function are recorded too.
  EXPECT_EQ(service->Calls().size(), 4u);
}

TEST(SimulatedBluetooth, ALinkNeedsThePairingOrTheDevicesPin) {
  const auto service = TwoDevices();
  std::shared_ptr<platform::IBluetoothLink> link;
  // No device has address 1, and that is reported as unreachable, before any question of pairing.
  EXPECT_EQ(service->Connect(0x1, 1, L"", link), platform::kBluetoothUnreachable);
  EXPECT_EQ(service->Connect(kReceiver, 1, L"", link), platform::kBluetoothNotAuthenticated);
  // A refused connect hands out no link, so the pointer is still null after two failures.
  EXPECT_EQ(link, nullptr);
  // Connecting with the right PIN also pairs the device as a lasting effect. That is why the next
  // call, identical to the one refused above, succeeds.
  EXPECT_EQ(service->Connect(kReceiver, 1, L"1234", link), 0u);
  EXPECT_TRUE(service->IsPaired(kReceiver));
  EXPECT_EQ(service->Connect(kReceiver, 1, L"", link), 0u);  // paired now
  EXPECT_EQ(service->Connect(kStation, 1, L"", link), 0u);
  // Each successful connect replaces the link in the variable, so this is the station's and no
  // longer the receiver's.
  EXPECT_EQ(link->GetPeer(), kStation);
}

TEST(SimulatedBluetooth, ALinkCarriesBytesBothWaysInOrderAndEndsFromEitherSide) {
  const auto service = TwoDevices();
  std::shared_ptr<platform::IBluetoothLink> link;
  ASSERT_EQ(service->Connect(kStation, 1, L"", link), 0u);
  // Gives the remote side of the link just opened. It must be fetched after the connect, and again
  // for every new link.
  const auto device = service->DeviceEnd(kStation);
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(device->Send({1, 2}));  // before the controller listens
  const auto journal = std::make_shared<LinkJournal>();
  // Attaching delivers the bytes 1 and 2 that were waiting, ahead of the 3 sent afterwards.
  link->Attach(journal);
  EXPECT_TRUE(device->Send({3}));
  EXPECT_EQ(journal->received, (Bytes{1, 2, 3}));
  const std::uint8_t out[] = {9, 8};
  std::size_t accepted = 0;
  EXPECT_EQ(link->Send(out, 2, accepted), 0u);
  EXPECT_EQ(accepted, 2u);
  EXPECT_EQ(device->TakeSent(), (Bytes{9, 8}));
  // TakeSent empties the device's buffer, so a second call finds nothing.
  EXPECT_TRUE(device->TakeSent().empty());

  device->End(1167);
  EXPECT_EQ(journal->ends, (std::vector<std::uint32_t>{1167}));
  EXPECT_FALSE(device->Send({4}));
  // Once the link has ended, Send reports an error and sets accepted back to 0; the 2 left from
  // the earlier send must not remain, or a caller would count bytes that never went out.
  EXPECT_NE(link->Send(out, 2, accepted), 0u);
  EXPECT_EQ(accepted, 0u);

  ASSERT_EQ(service->Connect(kStation, 1, L"", link), 0u);
  const auto second = service->DeviceEnd(kStation);
  link->Attach(std::make_shared<LinkJournal>());
  // This time the controller ends the link, and the device side must notice it.
  link->Close();
  EXPECT_FALSE(second->IsOpen());
}

TEST(SimulatedBluetooth, ALinkTakesWhatItsWindowHoldsAndSaysWhenItTakesMore) {
  const auto service = TwoDevices();
  std::shared_ptr<platform::IBluetoothLink> link;
  ASSERT_EQ(service->Connect(kStation, platform::kBluetoothAnyChannel, L"", link), 0u);
  const auto journal = std::make_shared<LinkJournal>();
  link->Attach(journal);
  const auto device = service->DeviceEnd(kStation);
  // With room for 3 bytes, the first send of 5 takes 1, 2 and 3. The caller keeps track of the
  // rest itself and offers out + 3 with length 2 until it is accepted.
  device->SetWindow(3);
  const std::uint8_t out[] = {1, 2, 3, 4, 5};
  // Starts with a value that Send cannot return for 5 bytes, so an output left unset would show.
  std::size_t accepted = 9;
  ASSERT_EQ(link->Send(out, 5, accepted), 0u);
  EXPECT_EQ(accepted, 3u);
  ASSERT_EQ(link->Send(out + 3, 2, accepted), 0u);
  EXPECT_EQ(accepted, 0u);  // full: nothing, and no error
  EXPECT_EQ(journal->sendReady, 0);
  // Taking the bytes makes room again. Because the send before it was turned away, this is the
  // moment at which OnSendReady is called.
  EXPECT_EQ(device->TakeSent(), (Bytes{1, 2, 3}));
  EXPECT_EQ(journal->sendReady, 1);
  // The remaining 4 and 5 fit into the emptied window in full, so the later TakeSent has no
  // waiting sender to tell and the counter stays at 1.
  ASSERT_EQ(link->Send(out + 3, 2, accepted), 0u);
  EXPECT_EQ(accepted, 2u);
  EXPECT_EQ(device->TakeSent(), (Bytes{4, 5}));
  EXPECT_EQ(journal->sendReady, 1);  // only after a send that was held back
}

TEST(SimulatedBluetooth, AConnectAsksForAChannelOrAnyAndNothingElse) {
  const auto service = TwoDevices();
  const struct {
    std::uint32_t channel;
    std::uint32_t error;
  } rows[] = {
      {platform::kBluetoothAnyChannel, 0}, {1, 0}, {30, 0}, {0, 87}, {31, 87}, {0x1F00, 87},
  };
  // Channels 1 and 30 are the two ends of the accepted range, with 0 and 31 just outside it.
  // 0x1F00 is a class-of-device value used above, and it is refused with 87 like the others.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.channel);
    std::shared_ptr<platform::IBluetoothLink> link;
    EXPECT_EQ(service->Connect(kStation, row.channel, L"", link), row.error);
  }
}

TEST(SimulatedBluetooth, AnEndBeforeTheControllerListensIsToldWhenItAttaches) {
  const auto service = TwoDevices();
  std::shared_ptr<platform::IBluetoothLink> link;
  ASSERT_EQ(service->Connect(kStation, 1, L"", link), 0u);
  const auto device = service->DeviceEnd(kStation);
  device->Send({5});
  // The end comes while nobody listens, so it has to be kept together with the byte sent before
  // it. Attach then hands over both, which means that a device that sends and leaves at once loses
  // no data.
  device->End(0);
  const auto journal = std::make_shared<LinkJournal>();
  link->Attach(journal);
  EXPECT_EQ(journal->received, (Bytes{5}));
  EXPECT_EQ(journal->ends, (std::vector<std::uint32_t>{0}));
}

TEST(SimulatedBluetooth, AListeningServerTakesIncomingLinksUntilItIsShutDown) {
  const auto service = TwoDevices();
  // Without a listening server an incoming connection gives null and not a link.
  EXPECT_EQ(service->ConnectIncoming(kReceiver), nullptr);
  std::shared_ptr<platform::IBluetoothServer> server;
  // Creating the server does not make it listen; that begins with Start, and a PIN can be
  // registered only from then on.
  ASSERT_EQ(service->CreateServer({{}, L"Service Description", L"Service Comment"}, server), 0u);
  const auto journal = std::make_shared<ServerJournal>();
  EXPECT_EQ(server->RegisterAuthentication(kReceiver, L"1234"),
            platform::kErrorInvalidHandle);  // not listening
  ASSERT_EQ(server->Start(journal), 0u);
  EXPECT_TRUE(service->IsServerListening());
  EXPECT_EQ(server->RegisterAuthentication(kReceiver, L"1234"), 0u);
  std::wstring pin;
  // Reads the registered PIN back from the service, to show that the server passed it on.
  ASSERT_TRUE(service->ServerPin(kReceiver, pin));
  EXPECT_EQ(pin, L"1234");

  const auto device = service->ConnectIncoming(kReceiver);
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(journal->incoming.size(), 1u);
  EXPECT_EQ(journal->incoming[0]->GetPeer(), kReceiver);

  // Shutting down ends the server with error 0 and also forgets its registered PINs, so ServerPin
  // fails afterwards.
  server->Shutdown();
  EXPECT_EQ(journal->ends, (std::vector<std::uint32_t>{0}));
  EXPECT_FALSE(service->IsServerListening());
  EXPECT_FALSE(service->ServerPin(kReceiver, pin));
  EXPECT_EQ(service->ConnectIncoming(kReceiver), nullptr);

  // The same server object can be started again. The journal is reused too, so its list keeps the
  // 0 from the shutdown and gains 1359 from the failure.
  ASSERT_EQ(server->Start(journal), 0u);
  service->FailServer(1359);
  EXPECT_EQ(journal->ends, (std::vector<std::uint32_t>{0, 1359}));
}

}  // namespace

namespace {

// ---- Asynchronous mode ----

struct ThreadJournal : LinkJournal {
  void OnReceived(const std::uint8_t* data, std::size_t size) override {
    LinkJournal::OnReceived(data, size);
    // Noted inside the callback, since only there does get_id name the thread that does the
    // calling.
    thread = std::this_thread::get_id();
  }
  std::thread::id thread;
};

TEST(AsynchronousBluetooth, CallsListenersOnItsOwnThreadInOrder) {
  const auto service = TwoDevices();
  // Has to be set before the link is made and used, so that all callbacks of this test take the
  // asynchronous path.
  service->SetAsynchronous(true);
  std::shared_ptr<platform::IBluetoothLink> link;
  ASSERT_EQ(service->Connect(kStation, 1, L"", link), 0u);
  const auto device = service->DeviceEnd(kStation);
  device->Send({1});
  const auto journal = std::make_shared<ThreadJournal>();
  link->Attach(journal);
  device->Send({2, 3});
  device->End(0);
  service->WaitForCallbacks();
  EXPECT_EQ(journal->received, (Bytes{1, 2, 3}));
  EXPECT_EQ(journal->ends, (std::vector<std::uint32_t>{0}));
  // An id that was never set would differ from this thread as well, so the check means something
  // only because the received bytes above prove that OnReceived ran.
  EXPECT_NE(journal->thread, std::this_thread::get_id());

  const auto search = std::make_shared<SearchJournal>();
  ASSERT_EQ(service->StartSearch(search), 0u);
  service->WaitForCallbacks();
  EXPECT_EQ(search->found.size(), 2u);
  EXPECT_EQ(search->ends, (std::vector<std::uint32_t>{0}));
}

TEST(AsynchronousBluetooth, AStoppedSearchEndsAfterTheStopReturned) {
  const auto service = TwoDevices();
  service->SetAsynchronous(true);
  service->HoldSearches(true);
  const auto journal = std::make_shared<SearchJournal>();
  ASSERT_EQ(service->StartSearch(journal), 0u);
  // Callbacks are held before the stop, so the end it causes is caught at the gate. Holding them
  // afterwards would race with the callback thread, which might already have delivered it.
  service->HoldCallbacks(true);
  service->StopSearch(journal);
  // The callback is reached on another thread at some later time, so the test polls for it. When
  // this turns true, StopSearch has returned and its end is still undelivered.
  ASSERT_TRUE(testsupport::Eventually([&] { return service->IsCallbackHeld(); }));
  EXPECT_TRUE(journal->ends.empty());  // still to come
  service->HoldCallbacks(false);
  service->WaitForCallbacks();
  EXPECT_EQ(journal->ends, (std::vector<std::uint32_t>{platform::kBluetoothCancelled}));
}

TEST(AsynchronousBluetooth, CloseWaitsForTheLinksCallbackUnderWayAndNothingFollows) {
  const auto service = TwoDevices();
  service->SetAsynchronous(true);
  std::shared_ptr<platform::IBluetoothLink> link;
  ASSERT_EQ(service->Connect(kStation, 1, L"", link), 0u);
  const auto journal = std::make_shared<LinkJournal>();
  link->Attach(journal);
  // Lets anything caused by attaching go through first, so that the callback held next is the one
  // for byte 7.
  service->WaitForCallbacks();
  const auto device = service->DeviceEnd(kStation);
  service->HoldCallbacks(true);
  // Byte 7 becomes the callback under way and is held; byte 8 waits in line behind it.
  device->Send({7});
  device->Send({8});
  ASSERT_TRUE(testsupport::Eventually([&] { return service->IsCallbackHeld(); }));
  std::atomic<bool> closed{false};
  // Close blocks until the held callback has finished. Called on the test's own thread it would
  // never return, because the line that releases the callbacks comes later on this same thread.
  std::thread closer([&] {
    link->Close();
    closed = true;
  });
  // Waiting until the service counts one blocked Close makes the next check meaningful: closed is
  // false because Close is waiting, not because the thread has yet to start.
  EXPECT_TRUE(testsupport::Eventually([&] { return service->ClosesWaiting() == 1; }));
  EXPECT_FALSE(closed);
  // Now 7 is delivered, Close returns, and 8 is dropped since its link is closed.
  service->HoldCallbacks(false);
  closer.join();
  service->WaitForCallbacks();
  EXPECT_EQ(journal->received, (Bytes{7}));  // the one under way, not the one after the close
  EXPECT_EQ(service->ClosesWaiting(), 0);
}

TEST(AsynchronousBluetooth, AConnectTakesItsDelayOnTheLayersClock) {
  // Time moves only when the test advances it. The clock is declared before the service and the
  // future, so it is destroyed after them and outlasts the connecting thread.
  platform::ManualClock clock(1000 * platform::kNsPerMs, false);
  const platform::ScopedClock installed(clock);
  const auto service = TwoDevices();
  service->SetConnectDelay(3000);
  std::shared_ptr<platform::IBluetoothLink> link;
  // Connect sleeps for the whole delay, so it runs on a thread of its own while this one moves the
  // clock.
  std::future<std::uint32_t> connect =
      std::async(std::launch::async, [&] { return service->Connect(kStation, 1, L"", link); });
  // The clock may be advanced only once the other thread is asleep on it; advancing earlier would
  // let the delay start from the later time and the sums below would be wrong.
  ASSERT_TRUE(testsupport::Eventually([&] { return clock.sleepers() == 1; }));
  // 2999 of the 3000 ms have passed, so the sleeper must still be there; the single millisecond
  // added below completes the delay.
  clock.advanceMs(2999);
  EXPECT_EQ(clock.sleepers(), 1);
  // A wait of zero length just asks whether the result is there, without spending real time.
  EXPECT_EQ(connect.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  clock.advanceMs(1);
  EXPECT_EQ(connect.get(), 0u);
  EXPECT_NE(link, nullptr);
}

}  // namespace
