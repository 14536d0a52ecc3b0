#include "runtime/port_serial_settings.h"

#include <cmath>

#include "platform/win_error.h"
#include "runtime/exceptions.h"

namespace portlib {

namespace {

using platform::_variant_t;

const std::wstring& Source() {
  static const std::wstring source = aux_std::SourceText(L"UniPort", L"Serial.cpp");
  return source;
}

COptionRow Row(std::uint32_t bit, const _variant_t& value, const wchar_t* text) {
  return {bit, COptionItem(value, 0, text, nullptr, 0, kLocale1033)};
}

_variant_t Ui4(std::uint32_t value) { return _variant_t(static_cast<unsigned long>(value)); }

// Built when the library is loaded, in this order.
const std::vector<COptionRow> kBaudRates = [] {
  struct Rate {
    std::uint32_t value, bit;
  };
  constexpr Rate kRates[] = {
      {75, 0x1},          {110, 0x2},         {134, 0x4},         {150, 0x8},        {300, 0x10},
      {600, 0x20},        {1200, 0x40},       {1800, 0x80},       {2400, 0x100},     {4800, 0x200},
      {7200, 0x400},      {9600, 0x800},      {14400, 0x1000},    {19200, 0x2000},   {38400, 0x4000},
      {56000, 0x8000},    {57600, 0x40000},   {115200, 0x20000},  {128000, 0x10000}, {153600, 0x80000},
      {230400, 0x100000}, {460800, 0x200000}, {921600, 0x400000},
  };
  std::vector<COptionRow> rows;
  for (const Rate& rate : kRates) rows.push_back(Row(rate.bit, Ui4(rate.value), nullptr));
  return rows;
}();

const std::vector<COptionRow> kDtrControls = {
    Row(0, 0, L"Disable"), Row(0x1, 1, L"Enable"), Row(0x1, 2, L"Handshake")};
const std::vector<COptionRow> kRtsControls = {
    Row(0, 0, L"Disable"), Row(0x2, 1, L"Enable"), Row(0x2, 2, L"Handshake"), Row(0x2, 3, L"Toggle")};
const std::vector<COptionRow> kByteSizes = [] {
  std::vector<COptionRow> rows;
  std::uint32_t bit = 0x1;
  for (const unsigned char size : {5, 6, 7, 8, 16}) {
    rows.push_back(Row(bit, _variant_t(size), nullptr));
    bit <<= 1;
  }
  return rows;
}();
const std::vector<COptionRow> kParities = {Row(0x100, 0, L"No parity"), Row(0x200, 1, L"Odd"),
                                           Row(0x400, 2, L"Even"), Row(0x800, 3, L"Mark"),
                                           Row(0x1000, 4, L"Space")};
const std::vector<COptionRow> kStopBits = {Row(0x1, 0, L"1 stop bit"), Row(0x2, 1, L"1.5 stop bits"),
                                           Row(0x4, 2, L"2 stop bits")};

// COMMPROP bits.
constexpr std::uint32_t kPcfDtrDsr = 0x1, kPcfRtsCts = 0x2, kPcfParityCheck = 0x8, kPcfXonXoff = 0x10,
                        kPcfSetXChar = 0x20, kPcfSpecialChars = 0x100;
constexpr std::uint32_t kSpParity = 0x1, kSpBaud = 0x2, kSpDataBits = 0x4, kSpStopBits = 0x8,
                        kSpHandshaking = 0x10, kSpParityCheck = 0x20;

enum class Field : std::uint8_t {
  BaudRate, Flag, Control, XonLim, XoffLim, ByteSize, Parity, StopBits,
  XonChar, XoffChar, ErrorChar, EofChar, EvtChar
};
enum class Options : std::uint8_t { None, Baud, Dtr, Rts, ByteSize, Parity, StopBits };
enum class Access : std::uint8_t {
  Given,          // A
  IfSettable,     // A when S has the row's mask, else read-only
  Handshake,      // H
  HandshakeXChar  // H when P has PCF_SETXCHAR, else read-only
};

struct SettingRow {
  const wchar_t* name;
  platform::VARTYPE type;
  Field field;
  std::uint32_t bit;       // the first flag bit of a flag or control field
  std::uint32_t present;   // P must have one of these bits; 0 always
  Options options;
  Access access;
  std::uint32_t settable;  // for Access::IfSettable
};

constexpr SettingRow kSettings[] = {
    {L"BaudRate", platform::VT_UI4, Field::BaudRate, 0, 0, Options::Baud, Access::IfSettable, kSpBaud},
    {L"fParity", platform::VT_BOOL, Field::Flag, 1, kPcfParityCheck, Options::None, Access::IfSettable,
     kSpParityCheck},
    {L"fOutxCtsFlow", platform::VT_BOOL, Field::Flag, 2, kPcfRtsCts, Options::None, Access::Handshake, 0},
    {L"fOutxDsrFlow", platform::VT_BOOL, Field::Flag, 3, kPcfDtrDsr, Options::None, Access::Handshake, 0},
    {L"fDtrControl", platform::VT_UI4, Field::Control, 4, kPcfDtrDsr, Options::Dtr, Access::Handshake, 0},
    {L"fDsrSensitivity", platform::VT_BOOL, Field::Flag, 6, kPcfDtrDsr, Options::None, Access::Handshake, 0},
    {L"fTXContinueOnXoff", platform::VT_BOOL, Field::Flag, 7, kPcfXonXoff, Options::None, Access::Handshake, 0},
    {L"fOutX", platform::VT_BOOL, Field::Flag, 8, kPcfXonXoff, Options::None, Access::Handshake, 0},
    {L"fInX", platform::VT_BOOL, Field::Flag, 9, kPcfXonXoff, Options::None, Access::Handshake, 0},
    {L"fErrorChar", platform::VT_BOOL, Field::Flag, 10, kPcfParityCheck, Options::None, Access::Given, 0},
    {L"fNull", platform::VT_BOOL, Field::Flag, 11, 0, Options::None, Access::Given, 0},
    {L"fRtsControl", platform::VT_UI4, Field::Control, 12, 0, Options::Rts, Access::Handshake, 0},
    {L"fAbortOnError", platform::VT_BOOL, Field::Flag, 14, 0, Options::None, Access::Given, 0},
    {L"XonLim", platform::VT_UI2, Field::XonLim, 0, kPcfXonXoff, Options::None, Access::Handshake, 0},
    {L"XoffLim", platform::VT_UI2, Field::XoffLim, 0, kPcfXonXoff, Options::None, Access::Handshake, 0},
    {L"ByteSize", platform::VT_UI1, Field::ByteSize, 0, 0, Options::ByteSize, Access::IfSettable, kSpDataBits},
    {L"Parity", platform::VT_UI1, Field::Parity, 0, 0, Options::Parity, Access::IfSettable, kSpParity},
    {L"StopBits", platform::VT_UI1, Field::StopBits, 0, 0, Options::StopBits, Access::IfSettable, kSpStopBits},
    {L"XonChar", platform::VT_I1, Field::XonChar, 0, kPcfXonXoff, Options::None, Access::HandshakeXChar, 0},
    {L"XoffChar", platform::VT_I1, Field::XoffChar, 0, kPcfXonXoff, Options::None, Access::HandshakeXChar, 0},
    {L"ErrorChar", platform::VT_I1, Field::ErrorChar, 0, kPcfSpecialChars, Options::None, Access::Given, 0},
    {L"EofChar", platform::VT_I1, Field::EofChar, 0, kPcfSpecialChars, Options::None, Access::Given, 0},
    {L"EvtChar", platform::VT_I1, Field::EvtChar, 0, kPcfSpecialChars, Options::None, Access::Given, 0},
};

char* CharField(platform::DCB& dcb, Field field) {
  switch (field) {
    case Field::XonChar: return &dcb.XonChar;
    case Field::XoffChar: return &dcb.XoffChar;
    case Field::ErrorChar: return &dcb.ErrorChar;
    case Field::EofChar: return &dcb.EofChar;
    default: return &dcb.EvtChar;
  }
}

// The field's value in the type the property takes.
_variant_t FieldValue(const platform::DCB& dcb, const SettingRow& row) {
  const std::uint32_t flags = DcbFlagWord(dcb);
  switch (row.field) {
    case Field::BaudRate: return Ui4(dcb.BaudRate);
    case Field::Flag: return Ui4((flags >> row.bit) & 0x1);
    case Field::Control: return Ui4((flags >> row.bit) & 0x3);
    case Field::XonLim: return _variant_t(static_cast<unsigned short>(dcb.XonLim));
    case Field::XoffLim: return _variant_t(static_cast<unsigned short>(dcb.XoffLim));
    case Field::ByteSize: return _variant_t(static_cast<unsigned char>(dcb.ByteSize));
    case Field::Parity: return _variant_t(static_cast<unsigned char>(dcb.Parity));
    case Field::StopBits: return _variant_t(static_cast<unsigned char>(dcb.StopBits));
    default: return _variant_t(static_cast<signed char>(*CharField(const_cast<platform::DCB&>(dcb), row.field)));
  }
}

const std::vector<COptionRow>* OptionRows(Options options) {
  switch (options) {
    case Options::Baud: return &kBaudRates;
    case Options::Dtr: return &kDtrControls;
    case Options::Rts: return &kRtsControls;
    case Options::ByteSize: return &kByteSizes;
    case Options::Parity: return &kParities;
    case Options::StopBits: return &kStopBits;
    default: return nullptr;
  }
}

// The COMMPROP word an option row's bit is matched against.
std::uint32_t FilterWord(Options options, const platform::COMMPROP& properties) {
  switch (options) {
    case Options::Baud: return properties.dwSettableBaud;
    case Options::Dtr:
    case Options::Rts: return properties.dwProvCapabilities;
    case Options::ByteSize: return properties.wSettableData;
    default: return properties.wSettableStopParity;
  }
}

std::uint32_t RowAccess(const SettingRow& row, const platform::COMMPROP& properties, std::uint32_t access) {
  const std::uint32_t p = properties.dwProvCapabilities;
  const std::uint32_t s = properties.dwSettableParams;
  const std::uint32_t handshake = (s & kSpHandshaking) != 0 ? access : kReadOnly;
  switch (row.access) {
    case Access::Given: return access;
    case Access::IfSettable: return (s & row.settable) != 0 ? access : kReadOnly;
    case Access::Handshake: return handshake;
    default: return (p & kPcfSetXChar) != 0 ? handshake : kReadOnly;
  }
}

bool IsEmpty(const _variant_t& value) { return value.vt == platform::VT_EMPTY || value.vt == platform::VT_NULL; }

}  // namespace

const std::vector<COptionRow>& BaudRateOptions() { return kBaudRates; }
const std::vector<COptionRow>& DtrControlOptions() { return kDtrControls; }
const std::vector<COptionRow>& RtsControlOptions() { return kRtsControls; }
const std::vector<COptionRow>& ByteSizeOptions() { return kByteSizes; }
const std::vector<COptionRow>& ParityOptions() { return kParities; }
const std::vector<COptionRow>& StopBitsOptions() { return kStopBits; }

std::uint32_t DcbFlagWord(const platform::DCB& dcb) {
  return dcb.fBinary | dcb.fParity << 1 | dcb.fOutxCtsFlow << 2 | dcb.fOutxDsrFlow << 3 | dcb.fDtrControl << 4 |
         dcb.fDsrSensitivity << 6 | dcb.fTXContinueOnXoff << 7 | dcb.fOutX << 8 | dcb.fInX << 9 |
         dcb.fErrorChar << 10 | dcb.fNull << 11 | dcb.fRtsControl << 12 | dcb.fAbortOnError << 14 |
         dcb.fDummy2 << 15;
}

void SetDcbFlagWord(platform::DCB& dcb, std::uint32_t word) {
  dcb.fBinary = word & 0x1;
  dcb.fParity = (word >> 1) & 0x1;
  dcb.fOutxCtsFlow = (word >> 2) & 0x1;
  dcb.fOutxDsrFlow = (word >> 3) & 0x1;
  dcb.fDtrControl = (word >> 4) & 0x3;
  dcb.fDsrSensitivity = (word >> 6) & 0x1;
  dcb.fTXContinueOnXoff = (word >> 7) & 0x1;
  dcb.fOutX = (word >> 8) & 0x1;
  dcb.fInX = (word >> 9) & 0x1;
  dcb.fErrorChar = (word >> 10) & 0x1;
  dcb.fNull = (word >> 11) & 0x1;
  dcb.fRtsControl = (word >> 12) & 0x3;
  dcb.fAbortOnError = (word >> 14) & 0x1;
  dcb.fDummy2 = word >> 15;
}

namespace {

// The property's value converted to the type, or null when there is none.
bool ReadSetting(const IPropertySet& settings, const wchar_t* name, platform::VARTYPE type, _variant_t& value) {
  const std::shared_ptr<IProperty> property = settings.Find(name);
  if (property == nullptr) return false;
  value = property->GetValue();
  if (value.vt == platform::VT_BOOL) {
    // True is all bits set, as the original's conversion gives it; the
    // layer's conversion refuses -1 for unsigned types.
    const bool on = value.boolVal != 0;
    value.Clear();
    value.vt = type;
    value.ulVal = 0;
    if (type == platform::VT_UI4) value.ulVal = on ? 0xFFFFFFFFu : 0;
    if (type == platform::VT_UI2) value.uiVal = on ? 0xFFFF : 0;
    if (type == platform::VT_UI1) value.bVal = on ? 0xFF : 0;
    if (type == platform::VT_I1) value.cVal = on ? -1 : 0;
    return true;
  }
  value.ChangeType(type);
  return true;
}

}  // namespace

std::uint32_t ReadSettingUI4(const IPropertySet& settings, const wchar_t* name, std::uint32_t defaultValue) {
  _variant_t value;
  return ReadSetting(settings, name, platform::VT_UI4, value) ? value.ulVal : defaultValue;
}

std::uint16_t ReadSettingUI2(const IPropertySet& settings, const wchar_t* name, std::uint16_t defaultValue) {
  _variant_t value;
  return ReadSetting(settings, name, platform::VT_UI2, value) ? value.uiVal : defaultValue;
}

std::uint8_t ReadSettingUI1(const IPropertySet& settings, const wchar_t* name, std::uint8_t defaultValue) {
  _variant_t value;
  return ReadSetting(settings, name, platform::VT_UI1, value) ? value.bVal : defaultValue;
}

std::int8_t ReadSettingI1(const IPropertySet& settings, const wchar_t* name, std::int8_t defaultValue) {
  _variant_t value;
  return ReadSetting(settings, name, platform::VT_I1, value) ? value.cVal : defaultValue;
}

std::uint32_t TransmitTimeMs(std::uint32_t baudRate, std::uint32_t bytes, std::uint32_t mode) {
  if (baudRate == 0) return 0;
  double t = static_cast<double>(bytes) * 16000.0 / static_cast<double>(baudRate);
  if (mode == 3) t += 3000.0;
  return static_cast<std::uint32_t>(std::ceil(t));
}

std::shared_ptr<IPropertySet> BuildSerialSettings(const platform::COMMPROP& properties, const platform::DCB& dcb,
                                                  std::uint32_t access) {
  auto settings = std::make_shared<CPropertySet>();
  for (const SettingRow& row : kSettings) {
    if (row.present != 0 && (properties.dwProvCapabilities & row.present) == 0) continue;
    const std::uint32_t rowAccess = RowAccess(row, properties, access);
    const _variant_t value = FieldValue(dcb, row);
    if (const std::vector<COptionRow>* rows = OptionRows(row.options)) {
      COptionList options(row.type, false);
      const std::uint32_t word = FilterWord(row.options, properties);
      for (const COptionRow& option : *rows)
        if (option.bit == 0 || (option.bit & word) != 0) options.Add(option.option, kLocale1033);
      settings->AddCopy(CProperty(row.name, rowAccess, row.type, 0, 0, value, options));
    } else {
      settings->AddCopy(CProperty(row.name, rowAccess, row.type, 0, 0, value));
    }
  }
  return settings;
}

platform::DCB MergeSerialSettings(const IPropertySet& settings, const platform::DCB& current) {
  for (const SettingRow& row : kSettings) {
    const std::shared_ptr<IProperty> property = settings.Find(row.name);
    if (property != nullptr && IsEmpty(property->GetValue()))
      throw aux_std::CWinException(__LINE__, Source().c_str(), L"__func__", platform::kErrorInvalidParameter);
  }
  platform::DCB dcb = current;
  std::uint32_t flags = DcbFlagWord(dcb);
  for (const SettingRow& row : kSettings) {
    switch (row.field) {
      case Field::BaudRate: dcb.BaudRate = ReadSettingUI4(settings, row.name, dcb.BaudRate); break;
      case Field::Flag:
      case Field::Control: {
        const std::uint32_t mask = (row.field == Field::Flag ? 0x1u : 0x3u) << row.bit;
        const std::uint32_t read = ReadSettingUI4(settings, row.name, (flags & mask) >> row.bit);
        flags = (flags & ~mask) | ((read << row.bit) & mask);
        break;
      }
      case Field::XonLim: dcb.XonLim = ReadSettingUI2(settings, row.name, dcb.XonLim); break;
      case Field::XoffLim: dcb.XoffLim = ReadSettingUI2(settings, row.name, dcb.XoffLim); break;
      case Field::ByteSize: dcb.ByteSize = ReadSettingUI1(settings, row.name, dcb.ByteSize); break;
      case Field::Parity: dcb.Parity = ReadSettingUI1(settings, row.name, dcb.Parity); break;
      case Field::StopBits: dcb.StopBits = ReadSettingUI1(settings, row.name, dcb.StopBits); break;
      default: {
        char* field = CharField(dcb, row.field);
        *field = static_cast<char>(ReadSettingI1(settings, row.name, static_cast<std::int8_t>(*field)));
        break;
      }
    }
  }
  SetDcbFlagWord(dcb, flags);
  return dcb;
}

}  // namespace portlib
