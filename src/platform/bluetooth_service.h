#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/export.h"
#include "platform/ole_variant.h"

// The controller's Bluetooth service: the radio, device searches, named
// functions (pairing and the like), links to devices and a stream server for
// incoming links. The port library presents it in its own shape (its
// enumerator, address locators, ports and stream server); the Bluetooth
// managers see only that shape.
//
// There is no Bluetooth until a host installs a service: without one the
// port library yields no service object, no device port and no server, as on
// a controller without Bluetooth. SimulatedBluetoothService is a complete
// service in memory for tests and for hosts without a radio.
//
// Results are Win32 error codes, 0 for success. Listeners are called on the
// service's threads (the simulated service: the thread of the call that
// caused the event, or its own service thread in asynchronous mode), never
// while the service holds a lock of its own. A caller holds no lock of its
// own across a call into the service, so a service may wait in Close or
// StopSearch for its callbacks under way.
namespace platform {

inline constexpr std::uint32_t kBluetoothRadioOff = 21;            // ERROR_NOT_READY
inline constexpr std::uint32_t kBluetoothUnreachable = 1167;       // ERROR_DEVICE_NOT_CONNECTED
inline constexpr std::uint32_t kBluetoothCancelled = 1223;         // ERROR_CANCELLED: a stopped search
inline constexpr std::uint32_t kBluetoothNotAuthenticated = 1244;  // ERROR_NOT_AUTHENTICATED

// The address of a device in the low 48 bits.
using BluetoothAddress = std::uint64_t;

// "00:0A:3A:12:34:56": six upper-case byte pairs, most significant first.
// It is the one form of an address that a service's named functions take.
SONDREL_API std::wstring BluetoothAddressText(BluetoothAddress address);
// Reads exactly that form (either case); false for anything else.
SONDREL_API bool ParseBluetoothAddressText(const wchar_t* text, BluetoothAddress& address);
// Reads every form an address locator accepts: six parts between ":" (each
// trimmed of spaces, empty parts dropped), each of hexadecimal digits only
// and at most 0xFF, or twelve hexadecimal digits in a row; most significant
// byte first. False for anything else.
SONDREL_API bool ReadBluetoothAddress(const wchar_t* text, BluetoothAddress& address);
// Any of those forms as BluetoothAddressText writes it; false (normal left
// as it was) when the text is no address.
SONDREL_API bool NormalizeBluetoothAddressText(const wchar_t* text, std::wstring& normal);

// The name of every named-function parameter that holds a device address:
// its value is a BSTR in the form of BluetoothAddressText.
inline constexpr const wchar_t* kBluetoothAddressParameter = L"Address";

// The channel of Connect: the device's RFCOMM server channel (1 to 30), or
// kBluetoothAnyChannel, for which the service looks up the channel of the
// device's serial-port service itself. Any other value is refused with 87.
inline constexpr std::uint32_t kBluetoothAnyChannel = 0xFFFFFFFF;
inline constexpr std::uint32_t kBluetoothFirstChannel = 1;
inline constexpr std::uint32_t kBluetoothLastChannel = 30;

enum class BluetoothRadio : std::uint32_t { Classic = 1, LowEnergy = 4 };

struct BluetoothDevice {
  BluetoothAddress address = 0;
  std::wstring name;
  std::uint32_t classOfDevice = 0;  // 0 when unknown
};

// The parameters or results of a named function, in order.
struct BluetoothValue {
  std::wstring name;
  _variant_t value;
};
using BluetoothValues = std::vector<BluetoothValue>;

struct BluetoothParameter {
  std::wstring name;
  VARTYPE type = VT_EMPTY;
};

struct BluetoothFunction {
  std::wstring name;
  std::uint8_t flag = 0;
  std::vector<BluetoothParameter> parameters;
};

// The named functions every service offers, and their parameter lists.
namespace bluetooth_functions {
inline constexpr const wchar_t* kReadManufacturer = L"ReadBTHManufacturer";
inline constexpr const wchar_t* kPairRequest = L"PairRequest";
inline constexpr const wchar_t* kRevokePairing = L"RevokePairing";
inline constexpr const wchar_t* kIsPaired = L"IsPaired";
inline constexpr const wchar_t* kFilterByLastTimeSeen = L"FilterOfDeviceListByLastTimeSeen";
}  // namespace bluetooth_functions
SONDREL_API std::vector<BluetoothFunction> StandardBluetoothFunctions();

// The value of that name; null when it is not there.
SONDREL_API const BluetoothValue* FindBluetoothValue(const BluetoothValues& values, const wchar_t* name);
// A text parameter; missing reads as empty, false when it is not a BSTR.
SONDREL_API bool BluetoothTextParameter(const BluetoothValues& values, const wchar_t* name,
                                        std::wstring& text);

// The service record a stream server offers.
struct BluetoothServiceRecord {
  std::array<std::uint8_t, 16> serviceId{};
  std::wstring name;
  std::wstring comment;
};

class SONDREL_API IBluetoothSearchListener {
 public:
  virtual ~IBluetoothSearchListener();
  virtual void OnDeviceFound(const BluetoothDevice& device) = 0;
  // 0 when the search ran to its end, kBluetoothCancelled when it was
  // stopped, else the error that ended it.
  virtual void OnSearchEnded(std::uint32_t error) = 0;
};

class SONDREL_API IBluetoothLinkListener {
 public:
  virtual ~IBluetoothLinkListener();
  virtual void OnReceived(const std::uint8_t* data, std::size_t size) = 0;
  // The far side ended the link: 0 when it closed, else the error.
  virtual void OnLinkEnded(std::uint32_t error) = 0;
  // The link takes bytes again after a Send that accepted fewer than it was
  // given. Never called from inside Send.
  virtual void OnSendReady() = 0;
};

// A byte stream to one device.
class SONDREL_API IBluetoothLink {
 public:
  virtual ~IBluetoothLink();
  // Bytes that arrived before go to the listener first, then what follows.
  virtual void Attach(const std::shared_ptr<IBluetoothLinkListener>& listener) = 0;
  // Takes what the link can hold now, without waiting for the device, and
  // sets accepted to that count (0 up to size; 0 on an error). When it is
  // less than size, the listener's OnSendReady follows once more fits.
  virtual std::uint32_t Send(const std::uint8_t* data, std::size_t size, std::size_t& accepted) = 0;
  // Ends the link; its listener is told nothing more once Close returned (a
  // service may wait here for the listener's callbacks under way).
  virtual void Close() = 0;
  virtual BluetoothAddress GetPeer() const = 0;
};

class SONDREL_API IBluetoothServerListener {
 public:
  virtual ~IBluetoothServerListener();
  virtual void OnIncoming(const std::shared_ptr<IBluetoothLink>& link) = 0;
  // 0 when it was shut down, else the error that ended it.
  virtual void OnServerEnded(std::uint32_t error) = 0;
};

class SONDREL_API IBluetoothServer {
 public:
  virtual ~IBluetoothServer();
  virtual std::uint32_t Start(const std::shared_ptr<IBluetoothServerListener>& listener) = 0;
  virtual void Shutdown() = 0;
  // The PIN an incoming device of this address is authenticated with.
  virtual std::uint32_t RegisterAuthentication(BluetoothAddress address, const std::wstring& pin) = 0;
};

class SONDREL_API IBluetoothService {
 public:
  virtual ~IBluetoothService();
  virtual bool IsPowered() = 0;
  // The named functions the service supports, with their parameters.
  virtual std::vector<BluetoothFunction> GetFunctions() = 0;
  virtual std::uint32_t CallFunction(const std::wstring& name, const BluetoothValues& parameters,
                                     BluetoothValues& result) = 0;
  // One search at a time: a new one stops the one under way. The listener
  // is the search's identity: what a search reports goes to its own
  // listener only, an end that comes late included.
  virtual std::uint32_t StartSearch(const std::shared_ptr<IBluetoothSearchListener>& listener) = 0;
  // Stops the listener's search when it is under way; its end
  // (kBluetoothCancelled) may come after the call returned.
  virtual void StopSearch(const std::shared_ptr<IBluetoothSearchListener>& listener) = 0;
  // Waits for the device. channel: see kBluetoothAnyChannel. An empty pin:
  // none registered.
  virtual std::uint32_t Connect(BluetoothAddress address, std::uint32_t channel, const std::wstring& pin,
                                std::shared_ptr<IBluetoothLink>& link) = 0;
  virtual std::uint32_t CreateServer(const BluetoothServiceRecord& record,
                                     std::shared_ptr<IBluetoothServer>& server) = 0;
  // Ends a Connect to the address under way on another thread: it fails with
  // kBluetoothCancelled. Nothing when none is; a service whose Connect
  // cannot be cut short lets it run to its end.
  virtual void CancelConnect(BluetoothAddress address);
};

// The service of a radio, installed by the host (empty: none). Any thread.
SONDREL_API void SetBluetoothService(BluetoothRadio radio, std::shared_ptr<IBluetoothService> service);
SONDREL_API std::shared_ptr<IBluetoothService> GetBluetoothService(BluetoothRadio radio);

// The device's side of a simulated link.
class SONDREL_API SimulatedLinkEnd {
 public:
  virtual ~SimulatedLinkEnd();
  // What the controller sent, taken out; a controller held back by the
  // window is told it may send again.
  virtual std::vector<std::uint8_t> TakeSent() = 0;
  // The most bytes the controller's sends may leave untaken (0: no limit,
  // the start).
  virtual void SetWindow(std::size_t bytes) = 0;
  // Bytes from the device to the controller. False when the link has ended.
  virtual bool Send(const std::vector<std::uint8_t>& bytes) = 0;
  // The device ends the link (0: closed, else the error the controller sees).
  virtual void End(std::uint32_t error = 0) = 0;
  virtual bool IsOpen() const = 0;
};

// A Bluetooth service in memory. Its named functions are those of the
// controller's service:
//   "ReadBTHManufacturer"               -> "VendorID" (VT_UI4)
//   "PairRequest"       "Address", "PIN" (BSTR)
//   "RevokePairing"     "Address" (BSTR)
//   "IsPaired"          "Address" (BSTR) -> unnamed VT_BOOL
//   "FilterOfDeviceListByLastTimeSeen"  "Enable" (VT_INT)
// An address is the text BluetoothAddressText writes; any other is 87, as
// is a Connect channel outside 1 to 30 that is not kBluetoothAnyChannel.
// Pairing with a device that has a PIN needs that PIN; a device without one
// pairs with any. A device in range with a PIN takes a link only when paired
// or when the link's PIN is its own. With the radio off, searches, pairing
// and links fail with kBluetoothRadioOff.
class SONDREL_API SimulatedBluetoothService : public IBluetoothService {
 public:
  SimulatedBluetoothService();
  ~SimulatedBluetoothService() override;

  // ---- What the service answers ----
  bool IsPowered() override;
  std::vector<BluetoothFunction> GetFunctions() override;
  std::uint32_t CallFunction(const std::wstring& name, const BluetoothValues& parameters,
                             BluetoothValues& result) override;
  // Reports every device in range and ends, unless searches are held.
  std::uint32_t StartSearch(const std::shared_ptr<IBluetoothSearchListener>& listener) override;
  void StopSearch(const std::shared_ptr<IBluetoothSearchListener>& listener) override;
  std::uint32_t Connect(BluetoothAddress address, std::uint32_t channel, const std::wstring& pin,
                        std::shared_ptr<IBluetoothLink>& link) override;
  std::uint32_t CreateServer(const BluetoothServiceRecord& record,
                             std::shared_ptr<IBluetoothServer>& server) override;

  // ---- What a test or host sets up ----
  // A device in range (replacing one of the same address); an empty PIN
  // pairs without one.
  void AddDevice(const BluetoothDevice& device, const std::wstring& pin = {});
  void RemoveDevice(BluetoothAddress address);
  void SetPowered(bool on);
  void SetVendorId(std::uint32_t vendorId);
  // The named function is no longer offered.
  void RemoveFunction(const std::wstring& name);
  // The next `times` calls of the function fail with the error.
  void FailFunction(const std::wstring& name, std::uint32_t error, int times);
  void SetPaired(BluetoothAddress address, bool paired);
  // Held searches run until FinishSearch or FailSearch.
  void HoldSearches(bool hold);
  // Reports the devices in range to the search under way and ends it.
  void FinishSearch();
  void FailSearch(std::uint32_t error);
  // An incoming link from the device to the listening server; empty when no
  // server listens.
  std::shared_ptr<SimulatedLinkEnd> ConnectIncoming(BluetoothAddress address);
  // Ends the listening server with the error.
  void FailServer(std::uint32_t error);
  // Connect takes this long on the layer's clock before it answers.
  void SetConnectDelay(std::uint32_t ms);

  // ---- Asynchronous mode ----
  // Listeners are called on a service thread of the simulator's own, in the
  // order of the events, as a radio's stack calls them: a stopped search
  // ends after StopSearch returned, bytes arrive after Send returned, and a
  // link's Close waits for its callbacks under way (unless it is called on
  // the service thread). Switched on before the service is used; the
  // thread stops with the service.
  void SetAsynchronous(bool on);
  // Returns once every callback the service thread holds has run.
  void WaitForCallbacks();
  // The service thread takes its next callback and waits with it (under
  // way) until the hold is lifted: a late search end, say.
  void HoldCallbacks(bool hold);
  // True while a held callback waits under way.
  bool IsCallbackHeld() const;
  // The Close calls waiting now for a callback under way.
  int ClosesWaiting() const;

  // ---- What a test reads ----
  bool IsPaired(BluetoothAddress address) const;
  bool IsSearching() const;
  int SearchesStarted() const;
  bool FilterByLastTimeSeen() const;
  bool IsServerListening() const;
  // The device's side of the latest link the controller opened to it.
  std::shared_ptr<SimulatedLinkEnd> DeviceEnd(BluetoothAddress address) const;
  // The PIN the listening server registered for the address; false when none.
  bool ServerPin(BluetoothAddress address, std::wstring& pin) const;
  // The calls of named functions, by name, in order.
  std::vector<std::wstring> Calls() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform
