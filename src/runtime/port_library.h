#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "platform/export.h"
#include "platform/ole_variant.h"
#include "runtime/kernel_objects.h"
#include "runtime/port_notices.h"
#include "runtime/property_set.h"

// The port library's face: locators that say what kind of port something is
// and where it is, the port, enumerator and stream-server interfaces, the
// factory that turns a locator into a port, and the serial enumerator that
// lists the serial devices of the registry store. Everything is handed out in
// shared pointers; an empty one means "none", never an exception.
//
// Serial and TCP locators are opened by the library's own ports
// (port_serial.h, port_tcp.h). Address locators, the enumerators of kinds 1 and 4 and stream
// servers reach the controller's Bluetooth service
// (platform/bluetooth_service.h): while no service is installed there is
// none of them.
namespace portlib {

inline constexpr std::uint32_t kSerialLocator = 0;
inline constexpr std::uint32_t kAddressLocator = 1;
inline constexpr std::uint32_t kTcpLocator = 3;

// The address of a text that is not a device address: all 64 bits set.
inline constexpr std::uint64_t kNoDeviceAddress = ~std::uint64_t{0};

// A device address from text, in the forms platform::ReadBluetoothAddress
// reads: six parts between ":" (each trimmed of spaces, empty parts
// dropped), each of hexadecimal digits only and at most 0xFF, or twelve
// hexadecimal digits in a row; most significant byte first. Anything else is
// kNoDeviceAddress.
SONDREL_API std::uint64_t ParseDeviceAddress(const wchar_t* text);
// The low 48 bits as six upper-case byte pairs, the separator between them
// (none when it is 0).
SONDREL_API std::wstring FormatDeviceAddress(std::uint64_t address, wchar_t separator);
// A dotted IPv4 address (four decimal parts of 0 to 255, no leading zeros)
// or a host name (labels of letters, digits and inner hyphens, at most 63
// characters each and 253 in all, the last not all digits).
SONDREL_API bool IsHostText(const std::wstring& host);

// Immutable once made; any thread may read it.
class SONDREL_API ILocator {
 public:
  virtual ~ILocator();
  virtual std::uint32_t GetKind() const = 0;
  virtual std::uint32_t GetChannel() const = 0;
  virtual platform::_bstr_t GetAddress() const = 0;
  virtual platform::_bstr_t GetPort() const = 0;
  virtual platform::_bstr_t GetName() const = 0;
  virtual platform::_bstr_t GetExtra() const = 0;
  // A TCP locator's description is its login password: it is never traced,
  // dumped or displayed.
  virtual platform::_bstr_t GetDescription() const = 0;
  virtual std::uint32_t GetParameter1() const = 0;
  virtual std::uint32_t GetParameter2() const = 0;
};

// A serial device: its name always ends in ":" ("COM1" becomes "COM1:")
// unless it is empty. GetName is the description.
class SONDREL_API CSerialLocator : public ILocator {
 public:
  CSerialLocator(const std::wstring& deviceName, const std::wstring& description);

  std::uint32_t GetKind() const override;
  std::uint32_t GetChannel() const override;
  platform::_bstr_t GetAddress() const override;
  platform::_bstr_t GetPort() const override;
  platform::_bstr_t GetName() const override;
  platform::_bstr_t GetExtra() const override;
  platform::_bstr_t GetDescription() const override;
  std::uint32_t GetParameter1() const override;
  std::uint32_t GetParameter2() const override;

 private:
  std::wstring m_deviceName;
  std::wstring m_description;
};

// A 48-bit device address (a Bluetooth device, say) with a channel and two
// parameters that the library carries without reading them.
class SONDREL_API CAddressLocator : public ILocator {
 public:
  CAddressLocator(std::uint64_t address, std::uint32_t channel, const std::wstring& name,
                  const std::wstring& description, std::uint32_t parameter1, std::uint32_t parameter2);

  std::uint64_t GetDeviceAddress() const { return m_address; }

  std::uint32_t GetKind() const override;
  std::uint32_t GetChannel() const override;
  // "00:0A:3A:12:34:56"; "FF:FF:FF:FF:FF:FF" for kNoDeviceAddress.
  platform::_bstr_t GetAddress() const override;
  platform::_bstr_t GetPort() const override;
  platform::_bstr_t GetName() const override;
  platform::_bstr_t GetExtra() const override;
  platform::_bstr_t GetDescription() const override;
  std::uint32_t GetParameter1() const override;
  std::uint32_t GetParameter2() const override;

 private:
  std::uint64_t m_address;
  std::uint32_t m_channel;
  std::wstring m_name;
  std::wstring m_description;
  std::uint32_t m_parameter1;
  std::uint32_t m_parameter2;
};

// A TCP host and port, with the name (carried) and the login password.
class SONDREL_API CTcpLocator : public ILocator {
 public:
  CTcpLocator(const std::wstring& host, const std::wstring& port, const std::wstring& name,
              const std::wstring& password);

  std::uint32_t GetKind() const override;
  std::uint32_t GetChannel() const override;
  platform::_bstr_t GetAddress() const override;
  platform::_bstr_t GetPort() const override;
  platform::_bstr_t GetName() const override;
  platform::_bstr_t GetExtra() const override;
  // The login password.
  platform::_bstr_t GetDescription() const override;
  std::uint32_t GetParameter1() const override;
  std::uint32_t GetParameter2() const override;

 private:
  std::wstring m_host;
  std::wstring m_port;
  std::wstring m_name;
  std::wstring m_password;
};

// A service that a stream server offers: its 16-byte class identifier, a
// name and a comment.
class SONDREL_API CDeviceLocator {
 public:
  using ServiceId = std::array<std::uint8_t, 16>;
  CDeviceLocator(const ServiceId& serviceId, const std::wstring& name, const std::wstring& comment);
  virtual ~CDeviceLocator();

  virtual std::uint32_t GetKind() const;  // 0
  virtual void GetServiceId(ServiceId& out) const;
  virtual platform::_bstr_t GetName() const;
  virtual platform::_bstr_t GetComment() const;
  virtual platform::_bstr_t GetExtra() const;  // empty
  virtual std::uint32_t GetFlags() const;      // 0

 private:
  ServiceId m_serviceId;
  std::wstring m_name;
  std::wstring m_comment;
};

// Purge flags.
inline constexpr std::uint32_t kPurgeSend = 4;
inline constexpr std::uint32_t kPurgeReceive = 8;

// A byte port. Write and Read only copy into and out of the port's buffers
// and never block on the device; the caller learns of data, line changes,
// errors and the end of the workers through the buffers' notices. Write and
// Read of a port that is not open throw CWinException 6; an error a worker
// met is thrown by the next Read.
class SONDREL_API IPort {
 public:
  virtual ~IPort();
  // On the receive buffer and then the send buffer; true when both took it.
  virtual bool AddNotice(const std::shared_ptr<INoticeSink>& sink, std::uint32_t code) = 0;
  virtual bool RemoveNotice(const std::shared_ptr<INoticeSink>& sink, std::uint32_t code) = 0;
  virtual bool IsOpen() const = 0;
  virtual void Close() = 0;
  // 0 selects the port's default size.
  virtual void SetBufferSizes(std::uint32_t receiveSize, std::uint32_t sendSize) = 0;
  virtual void GetBufferSizes(std::uint32_t& receiveSize, std::uint32_t& sendSize) const = 0;
  // kPurgeSend, kPurgeReceive; other bits are ignored.
  virtual void Purge(std::uint32_t flags) = 0;
  virtual std::uint32_t Write(const std::uint8_t* data, std::uint32_t length) = 0;
  // A null buffer or length 0: the bytes waiting, nothing removed.
  virtual std::uint32_t Read(std::uint8_t* buffer, std::uint32_t length) = 0;
  // A null name: the operations; a name with no parameters: its parameter
  // template; else its result. An unknown name throws CWinException 1.
  virtual std::shared_ptr<IPropertySet> CallFunction(const wchar_t* name,
                                                     const std::shared_ptr<IPropertySet>& parameters) = 0;
  virtual std::shared_ptr<ILocator> GetLocator() const = 0;
  // Closes an open port first.
  virtual void Open() = 0;
  // Code 0 reads the port's flag, code 1 sets it (non-zero is true).
  virtual bool Control(std::uint32_t code, std::uint32_t& value) = 0;
  virtual std::shared_ptr<IPropertySet> GetSettings() = 0;
  virtual void ApplySettings(const std::shared_ptr<IPropertySet>& settings) = 0;
  virtual std::shared_ptr<IPropertySet> GetLineState() = 0;
};

// A search for ports or devices whose finds are taken one at a time.
class SONDREL_API IEnumerator {
 public:
  virtual ~IEnumerator();
  virtual bool AddNotice(const std::shared_ptr<INoticeSink>& sink, std::uint32_t code) = 0;
  virtual bool RemoveNotice(const std::shared_ptr<INoticeSink>& sink, std::uint32_t code) = 0;
  virtual std::uint32_t GetKind() const = 0;
  // A Bluetooth service: non-zero while its radio is on.
  virtual std::uint32_t GetState() = 0;
  virtual std::shared_ptr<IPropertySet> GetSettings() = 0;
  virtual void ApplySettings(const std::shared_ptr<IPropertySet>& settings) = 0;
  virtual std::shared_ptr<IPropertySet> CallFunction(const wchar_t* name,
                                                     const std::shared_ptr<IPropertySet>& parameters) = 0;
  // Starts a new search; the finds of the last one are dropped.
  virtual void Refresh(std::int32_t limit, std::uint32_t mode) = 0;
  virtual void Stop() = 0;
  virtual std::uint32_t GetPending() const = 0;
  // The oldest find, removed; empty when none is left.
  virtual std::shared_ptr<ILocator> Next() = 0;
};

// Stream-server notices.
inline constexpr std::uint32_t kNoticeIncoming = 7;

// A server that takes incoming links for a service. Notices: 7 an incoming
// link waits, 9 error, 10 closed.
class SONDREL_API IStreamServer {
 public:
  virtual ~IStreamServer();
  virtual bool AddNotice(const std::shared_ptr<INoticeSink>& sink, std::uint32_t code) = 0;
  virtual bool RemoveNotice(const std::shared_ptr<INoticeSink>& sink, std::uint32_t code) = 0;
  virtual bool IsStarted() const = 0;
  virtual void Start() = 0;
  virtual void Shutdown() = 0;
  // The oldest incoming link as an open port, removed; empty when none.
  virtual std::shared_ptr<IPort> Accept() = 0;
  virtual std::shared_ptr<IPropertySet> CallFunction(const wchar_t* name,
                                                     const std::shared_ptr<IPropertySet>& parameters) = 0;
};

// A named operation that runs: the descriptor with its Execute.
class SONDREL_API CPortOperation : public CPortFunction {
 public:
  using CPortFunction::CPortFunction;
  virtual std::shared_ptr<IPropertySet> Execute(const std::shared_ptr<IPropertySet>& parameters) = 0;
};

// The named operations of a port, found by name (aux_std::Less order).
class SONDREL_API CFunctionRegistry {
 public:
  // A later operation of the same name replaces the earlier one.
  void Register(const std::shared_ptr<CPortOperation>& operation);
  // A null name: a set of one read-only VT_EMPTY free property per operation
  // (PL = its flag) in name order. An empty parameter handle: the
  // operation's template. Else its result. An unknown name throws
  // CWinException 1 from "Escape".
  std::shared_ptr<IPropertySet> Call(const wchar_t* name,
                                     const std::shared_ptr<IPropertySet>& parameters) const;

 private:
  struct NameLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
  };
  std::map<std::wstring, std::shared_ptr<CPortOperation>, NameLess> m_operations;
};

// Lists the serial devices of the registry store (HKEY_LOCAL_MACHINE):
// the COM names under "Drivers\Active" (also PAC and VDU names when bit 0 of
// the mode is set) with their FriendlyName, and the COM names of
// "Software\Microsoft\BlueTooth\Serial\Ports" without one. Refresh runs on
// the caller's thread: it raises 1 per device, in name order, and 8 at the
// end.
class SONDREL_API CSerialEnumerator : public IEnumerator {
 public:
  CSerialEnumerator();

  bool AddNotice(const std::shared_ptr<INoticeSink>& sink, std::uint32_t code) override;
  bool RemoveNotice(const std::shared_ptr<INoticeSink>& sink, std::uint32_t code) override;
  std::uint32_t GetKind() const override;                // 0
  std::uint32_t GetState() override;                     // 1
  std::shared_ptr<IPropertySet> GetSettings() override;  // an empty set
  void ApplySettings(const std::shared_ptr<IPropertySet>& settings) override;
  // Always throws CWinException 50.
  std::shared_ptr<IPropertySet> CallFunction(const wchar_t* name,
                                             const std::shared_ptr<IPropertySet>& parameters) override;
  // The limit is not used.
  void Refresh(std::int32_t limit, std::uint32_t mode) override;
  void Stop() override;
  std::uint32_t GetPending() const override;  // 0
  std::shared_ptr<ILocator> Next() override;

 private:
  aux_std::CCriticalSection m_lock;
  std::deque<std::shared_ptr<ILocator>> m_found;
  CNoticeSource m_notices;
};

// Kind 0: CSerialLocator(address, description = name). Kind 1:
// CAddressLocator(ParseDeviceAddress(address), channel, name, description,
// parameters). Kind 3: CTcpLocator(host = address, port, name, password =
// description), empty when the host is no host text. Other kinds: empty.
// Null texts read as empty; spare is read by no kind.
SONDREL_API std::shared_ptr<ILocator> CreateLocator(std::uint32_t kind, std::uint32_t channel,
                                                    const wchar_t* address, const wchar_t* name,
                                                    const wchar_t* spare, const wchar_t* description,
                                                    std::uint32_t parameter1, std::uint32_t parameter2,
                                                    const wchar_t* port);

// Mode 1 or 2: a new, closed port of the locator's kind; anything else
// empty. An address locator gives a port of the installed Bluetooth service.
SONDREL_API std::shared_ptr<IPort> OpenPort(const std::shared_ptr<ILocator>& locator, std::uint32_t mode);

// Called by no stream server of this library; carried for the caller.
using AcceptCallback = bool (*)(void* context);
// A stream server of the installed Bluetooth service for the descriptor;
// empty without one.
SONDREL_API std::shared_ptr<IStreamServer> CreateService(const std::shared_ptr<CDeviceLocator>& descriptor,
                                                         AcceptCallback accept = nullptr,
                                                         void* context = nullptr, std::uint32_t mode = 0);

// Kind 0: a new CSerialEnumerator. Kinds 1 (classic) and 4 (low energy): the
// installed Bluetooth service of that radio. Otherwise, and without a
// service, empty.
SONDREL_API std::shared_ptr<IEnumerator> MakeSerialEnumerator(std::uint32_t kind, std::uint32_t argument);

SONDREL_API std::shared_ptr<CDeviceLocator> MakeDeviceLocator(const CDeviceLocator::ServiceId& serviceId,
                                                              const wchar_t* name, const wchar_t* comment);

}  // namespace portlib
