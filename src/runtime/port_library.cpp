#include "runtime/port_library.h"

#include <algorithm>
#include <vector>

#include "platform/bluetooth_service.h"
#include "platform/registry.h"
#include "platform/win_error.h"
#include "runtime/exceptions.h"
#include "runtime/port_bluetooth.h"
#include "runtime/port_buffers.h"
#include "runtime/port_serial.h"
#include "runtime/port_tcp.h"
#include "runtime/properties.h"
#include "runtime/registry_helpers.h"
#include "runtime/strings.h"

namespace portlib {

using platform::_bstr_t;
using platform::_variant_t;

namespace {

const std::wstring& SerialSource() {
  static const std::wstring source = aux_std::SourceText(L"UniPort", L"Serial.cpp");
  return source;
}

const std::wstring& EscapeSource() {
  static const std::wstring source = aux_std::SourceText(L"UniPortAux", L"Escape.cpp");
  return source;
}

std::wstring TextOf(const wchar_t* text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

// No text crosses the interfaces as an empty _bstr_t.
_bstr_t Out(const std::wstring& text) { return text.empty() ? _bstr_t() : MakeBstr(text); }

bool IsDigits(const std::wstring& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

bool IsIpv4Text(const std::vector<std::wstring>& labels) {
  if (labels.size() != 4) return false;
  return std::all_of(labels.begin(), labels.end(), [](const std::wstring& part) {
    if (!IsDigits(part) || part.size() > 3 || (part.size() > 1 && part[0] == L'0')) return false;
    int value = 0;
    for (wchar_t c : part) value = value * 10 + (c - L'0');
    return value <= 255;
  });
}

bool IsHostLabel(const std::wstring& label) {
  if (label.empty() || label.size() > 63 || label.front() == L'-' || label.back() == L'-') return false;
  return std::all_of(label.begin(), label.end(), [](wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-';
  });
}

// The serial name form the platform opens: ending in ":".
std::wstring WithColon(std::wstring name) {
  if (!name.empty() && name.back() != L':') name += L':';
  return name;
}

// ---- Ports by locator kind ----

struct PortKind {
  std::uint32_t kind;
  std::shared_ptr<IPort> (*make)(const std::shared_ptr<ILocator>& locator);
};

constexpr PortKind kPortKinds[] = {
    {kSerialLocator, &MakeSerialPort},
    {kAddressLocator, &MakeBluetoothPort},
    {kTcpLocator, &MakeTcpPort},
};

struct EnumeratorKind {
  std::uint32_t kind;
  std::shared_ptr<IEnumerator> (*make)();
};

constexpr EnumeratorKind kEnumeratorKinds[] = {
    {0, [] { return std::shared_ptr<IEnumerator>(std::make_shared<CSerialEnumerator>()); }},
    {1, [] { return MakeBluetoothEnumerator(platform::BluetoothRadio::Classic); }},
    {4, [] { return MakeBluetoothEnumerator(platform::BluetoothRadio::LowEnergy); }},
};

}  // namespace

// ---- Address and host texts ----

std::uint64_t ParseDeviceAddress(const wchar_t* text) {
  platform::BluetoothAddress address = 0;
  return platform::ReadBluetoothAddress(text, address) ? address : kNoDeviceAddress;
}

std::wstring FormatDeviceAddress(std::uint64_t address, wchar_t separator) {
  std::wstring format;
  if (separator != 0)
    aux_std::Format(format, L"%%02X%c%%02X%c%%02X%c%%02X%c%%02X%c%%02X", separator, separator, separator,
                    separator, separator);
  else
    format = L"%02X%02X%02X%02X%02X%02X";
  std::wstring text;
  const auto byte = [address](int index) {
    return static_cast<unsigned>(address >> (40 - 8 * index)) & 0xFFu;
  };
  aux_std::Format(text, format.c_str(), byte(0), byte(1), byte(2), byte(3), byte(4), byte(5));
  return text;
}

bool IsHostText(const std::wstring& host) {
  if (host.empty() || host.size() > 253) return false;
  std::vector<std::wstring> labels;
  aux_std::Split(host, L'.', labels, true);
  if (IsIpv4Text(labels)) return true;
  // A name whose last label is all digits would be read as a number.
  return std::all_of(labels.begin(), labels.end(), IsHostLabel) && !IsDigits(labels.back());
}

// ---- Locators ----

ILocator::~ILocator() = default;

CSerialLocator::CSerialLocator(const std::wstring& deviceName, const std::wstring& description)
    : m_deviceName(WithColon(deviceName)), m_description(description) {}

std::uint32_t CSerialLocator::GetKind() const { return kSerialLocator; }
std::uint32_t CSerialLocator::GetChannel() const { return 0; }
_bstr_t CSerialLocator::GetAddress() const { return Out(m_deviceName); }
_bstr_t CSerialLocator::GetPort() const { return {}; }
_bstr_t CSerialLocator::GetName() const { return Out(m_description); }
_bstr_t CSerialLocator::GetExtra() const { return {}; }
_bstr_t CSerialLocator::GetDescription() const { return {}; }
std::uint32_t CSerialLocator::GetParameter1() const { return 0; }
std::uint32_t CSerialLocator::GetParameter2() const { return 0; }

CAddressLocator::CAddressLocator(std::uint64_t address, std::uint32_t channel, const std::wstring& name,
                                 const std::wstring& description, std::uint32_t parameter1,
                                 std::uint32_t parameter2)
    : m_address(address),
      m_channel(channel),
      m_name(name),
      m_description(description),
      m_parameter1(parameter1),
      m_parameter2(parameter2) {}

std::uint32_t CAddressLocator::GetKind() const { return kAddressLocator; }
std::uint32_t CAddressLocator::GetChannel() const { return m_channel; }
_bstr_t CAddressLocator::GetAddress() const { return Out(FormatDeviceAddress(m_address, L':')); }
_bstr_t CAddressLocator::GetPort() const { return {}; }
_bstr_t CAddressLocator::GetName() const { return Out(m_name); }
_bstr_t CAddressLocator::GetExtra() const { return {}; }
_bstr_t CAddressLocator::GetDescription() const { return Out(m_description); }
std::uint32_t CAddressLocator::GetParameter1() const { return m_parameter1; }
std::uint32_t CAddressLocator::GetParameter2() const { return m_parameter2; }

CTcpLocator::CTcpLocator(const std::wstring& host, const std::wstring& port, const std::wstring& name,
                         const std::wstring& password)
    : m_host(host), m_port(port), m_name(name), m_password(password) {}

std::uint32_t CTcpLocator::GetKind() const { return kTcpLocator; }
std::uint32_t CTcpLocator::GetChannel() const { return 0; }
_bstr_t CTcpLocator::GetAddress() const { return Out(m_host); }
_bstr_t CTcpLocator::GetPort() const { return Out(m_port); }
_bstr_t CTcpLocator::GetName() const { return Out(m_name); }
_bstr_t CTcpLocator::GetExtra() const { return {}; }
_bstr_t CTcpLocator::GetDescription() const { return Out(m_password); }
std::uint32_t CTcpLocator::GetParameter1() const { return 0; }
std::uint32_t CTcpLocator::GetParameter2() const { return 0; }

CDeviceLocator::CDeviceLocator(const ServiceId& serviceId, const std::wstring& name,
                               const std::wstring& comment)
    : m_serviceId(serviceId), m_name(name), m_comment(comment) {}

CDeviceLocator::~CDeviceLocator() = default;

std::uint32_t CDeviceLocator::GetKind() const { return 0; }
void CDeviceLocator::GetServiceId(ServiceId& out) const { out = m_serviceId; }
_bstr_t CDeviceLocator::GetName() const { return Out(m_name); }
_bstr_t CDeviceLocator::GetComment() const { return Out(m_comment); }
_bstr_t CDeviceLocator::GetExtra() const { return {}; }
std::uint32_t CDeviceLocator::GetFlags() const { return 0; }

IPort::~IPort() = default;
IEnumerator::~IEnumerator() = default;
IStreamServer::~IStreamServer() = default;

// ---- Named operations ----

bool CFunctionRegistry::NameLess::operator()(const std::wstring& a, const std::wstring& b) const {
  return aux_std::Less(a, b);
}

void CFunctionRegistry::Register(const std::shared_ptr<CPortOperation>& operation) {
  if (operation != nullptr) m_operations[operation->GetName()] = operation;
}

std::shared_ptr<IPropertySet> CFunctionRegistry::Call(const wchar_t* name,
                                                      const std::shared_ptr<IPropertySet>& parameters) const {
  if (name == nullptr) {
    auto list = std::make_shared<CPropertySet>();
    for (const auto& [operationName, operation] : m_operations)
      list->Add(std::make_shared<CProperty>(operationName.c_str(), kReadOnly, platform::VT_EMPTY, 0,
                                            operation->GetFlag(), _variant_t()));
    return list;
  }
  const auto it = m_operations.find(name);
  if (it == m_operations.end())
    throw aux_std::CWinException(__LINE__, EscapeSource().c_str(), L"__func__",
                                 platform::kErrorInvalidFunction);
  return parameters == nullptr ? it->second->CreateParameters() : it->second->Execute(parameters);
}

// ---- CSerialEnumerator ----

CSerialEnumerator::CSerialEnumerator() = default;

bool CSerialEnumerator::AddNotice(const std::shared_ptr<INoticeSink>& sink, std::uint32_t code) {
  return m_notices.Subscribe(sink, code);
}

bool CSerialEnumerator::RemoveNotice(const std::shared_ptr<INoticeSink>& sink, std::uint32_t code) {
  return m_notices.Unsubscribe(sink, code);
}

std::uint32_t CSerialEnumerator::GetKind() const { return 0; }
std::uint32_t CSerialEnumerator::GetState() { return 1; }
std::shared_ptr<IPropertySet> CSerialEnumerator::GetSettings() { return std::make_shared<CPropertySet>(); }
void CSerialEnumerator::ApplySettings(const std::shared_ptr<IPropertySet>& /*settings*/) {}

std::shared_ptr<IPropertySet> CSerialEnumerator::CallFunction(
    const wchar_t* /*name*/, const std::shared_ptr<IPropertySet>& /*parameters*/) {
  throw aux_std::CWinException(__LINE__, SerialSource().c_str(), L"__func__", platform::kErrorNotSupported);
}

void CSerialEnumerator::Refresh(std::int32_t /*limit*/, std::uint32_t mode) {
  constexpr auto kRoot = platform::RegRoot::LocalMachine;
  {
    const CSectionHold hold(m_lock);
    m_found.clear();
  }
  struct NameLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const { return aux_std::Less(a, b); }
  };
  // Keyed by the name the locator will carry, so that "COM3" and "COM3:"
  // are one port.
  std::map<std::wstring, std::wstring, NameLess> ports;

  std::vector<std::wstring> keys;
  aux_std::EnumRegSubkeys(kRoot, L"Drivers\\Active", keys);
  for (const std::wstring& key : keys) {
    std::wstring path;
    aux_std::Format(path, L"Drivers\\Active\\%ls", key.c_str());
    std::wstring name;
    if (!aux_std::ReadRegString(kRoot, path.c_str(), L"Name", name)) continue;
    const bool accepted = aux_std::CompareNoCase(name, L"COM", 3) == 0 ||
                          ((mode & 1) != 0 && (aux_std::CompareNoCase(name, L"PAC", 3) == 0 ||
                                               aux_std::CompareNoCase(name, L"VDU", 3) == 0));
    if (!accepted) continue;
    std::wstring driverKey;
    std::wstring description;
    if (aux_std::ReadRegString(kRoot, path.c_str(), L"Key", driverKey))
      aux_std::ReadRegString(kRoot, driverKey.c_str(), L"FriendlyName", description);
    ports[WithColon(name)] = description;
  }

  keys.clear();
  aux_std::EnumRegSubkeys(kRoot, L"Software\\Microsoft\\BlueTooth\\Serial\\Ports", keys);
  for (const std::wstring& key : keys) {
    std::wstring path;
    aux_std::Format(path, L"Software\\Microsoft\\BlueTooth\\Serial\\Ports\\%ls", key.c_str());
    std::wstring name;
    if (!aux_std::ReadRegString(kRoot, path.c_str(), L"Port", name)) continue;
    if (aux_std::CompareNoCase(name, L"COM", 3) == 0) ports[WithColon(name)].clear();
  }

  const CSectionHold hold(m_lock);
  for (const auto& [name, description] : ports) {
    m_found.push_back(std::make_shared<CSerialLocator>(name, description));
    m_notices.Notify(kNoticeReceived);
  }
  m_notices.Notify(8);
}

void CSerialEnumerator::Stop() {}

std::uint32_t CSerialEnumerator::GetPending() const { return 0; }

std::shared_ptr<ILocator> CSerialEnumerator::Next() {
  const CSectionHold hold(m_lock);
  if (m_found.empty()) return nullptr;
  std::shared_ptr<ILocator> next = m_found.front();
  m_found.pop_front();
  return next;
}

// ---- The factory ----

std::shared_ptr<ILocator> CreateLocator(std::uint32_t kind, std::uint32_t channel, const wchar_t* address,
                                        const wchar_t* name, const wchar_t* /*spare*/,
                                        const wchar_t* description, std::uint32_t parameter1,
                                        std::uint32_t parameter2, const wchar_t* port) {
  switch (kind) {
    case kSerialLocator:
      return std::make_shared<CSerialLocator>(TextOf(address), TextOf(name));
    case kAddressLocator:
      return std::make_shared<CAddressLocator>(ParseDeviceAddress(address), channel, TextOf(name),
                                               TextOf(description), parameter1, parameter2);
    case kTcpLocator:
      if (!IsHostText(TextOf(address))) return nullptr;
      return std::make_shared<CTcpLocator>(TextOf(address), TextOf(port), TextOf(name), TextOf(description));
    default:
      return nullptr;
  }
}

std::shared_ptr<IPort> OpenPort(const std::shared_ptr<ILocator>& locator, std::uint32_t mode) {
  if (locator == nullptr || (mode != 1 && mode != 2)) return nullptr;
  const std::uint32_t kind = locator->GetKind();
  for (const PortKind& row : kPortKinds)
    if (row.kind == kind) return row.make(locator);
  return nullptr;
}

std::shared_ptr<IStreamServer> CreateService(const std::shared_ptr<CDeviceLocator>& descriptor,
                                             AcceptCallback /*accept*/, void* /*context*/,
                                             std::uint32_t /*mode*/) {
  if (descriptor == nullptr) return nullptr;
  return MakeBluetoothServer(*descriptor);
}

std::shared_ptr<IEnumerator> MakeSerialEnumerator(std::uint32_t kind, std::uint32_t /*argument*/) {
  for (const EnumeratorKind& row : kEnumeratorKinds)
    if (row.kind == kind) return row.make();
  return nullptr;
}

std::shared_ptr<CDeviceLocator> MakeDeviceLocator(const CDeviceLocator::ServiceId& serviceId,
                                                  const wchar_t* name, const wchar_t* comment) {
  return std::make_shared<CDeviceLocator>(serviceId, TextOf(name), TextOf(comment));
}

}  // namespace portlib
