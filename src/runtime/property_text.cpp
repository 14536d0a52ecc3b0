#include "runtime/property_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "platform/win_error.h"
#include "runtime/properties.h"
#include "runtime/strings.h"
#include "runtime/variant_conversion.h"

namespace portlib {

using platform::_bstr_t;
using platform::_variant_t;
using platform::VARIANT;
using platform::VARTYPE;

namespace {

struct TypeNameRow {
  VARTYPE type;
  const wchar_t* name;
};

constexpr TypeNameRow kTypeNames[] = {
    {platform::VT_EMPTY, L"VT_EMPTY"},   {platform::VT_NULL, L"VT_NULL"},
    {platform::VT_I2, L"VT_I2"},         {platform::VT_I4, L"VT_I4"},
    {platform::VT_R4, L"VT_R4"},         {platform::VT_R8, L"VT_R8"},
    {platform::VT_CY, L"VT_CY"},         {platform::VT_DATE, L"VT_DATE"},
    {platform::VT_BSTR, L"VT_BSTR"},     {platform::VT_ERROR, L"VT_ERROR"},
    {platform::VT_BOOL, L"VT_BOOL"},     {platform::VT_DECIMAL, L"VT_DECIMAL"},
    {platform::VT_I1, L"VT_I1"},         {platform::VT_UI1, L"VT_UI1"},
    {platform::VT_UI2, L"VT_UI2"},       {platform::VT_UI4, L"VT_UI4"},
    {platform::VT_I8, L"VT_I8"},         {platform::VT_UI8, L"VT_UI8"},
    {platform::VT_INT, L"VT_INT"},       {platform::VT_UINT, L"VT_UINT"},
    {platform::VT_VOID, L"VT_VOID"},     {platform::VT_HRESULT, L"VT_HRESULT"},
    {platform::VT_PTR, L"VT_PTR"},       {platform::VT_LPSTR, L"VT_LPSTR"},
    {platform::VT_LPWSTR, L"VT_LPWSTR"}, {platform::VT_FILETIME, L"VT_FILETIME"},
    {platform::VT_BLOB, L"VT_BLOB"},     {platform::VT_CF, L"VT_CF"},
    {platform::VT_CLSID, L"VT_CLSID"},
};

// A delimiter of the form and its escape; "%" escapes itself. A NUL is
// escaped too, since the form is read as a NUL-terminated text.
struct EscapeRow {
  wchar_t character;
  const wchar_t* code;
};

constexpr EscapeRow kEscapes[] = {
    {L'\0', L"%00"}, {L'"', L"%22"}, {L'%', L"%25"}, {L',', L"%2C"}, {L';', L"%3B"},
    {L'=', L"%3D"},  {L'{', L"%7B"}, {L'|', L"%7C"}, {L'}', L"%7D"},
};

// The row whose code starts text at position, or null.
const EscapeRow* CodeAt(std::wstring_view text, std::size_t position) {
  const std::wstring_view rest = text.substr(position);
  for (const EscapeRow& row : kEscapes) {
    if (rest.starts_with(row.code)) return &row;
  }
  return nullptr;
}

const EscapeRow* RowOf(wchar_t c) {
  for (const EscapeRow& row : kEscapes) {
    if (row.character == c) return &row;
  }
  return nullptr;
}

constexpr std::uint32_t kInvalid = platform::kErrorInvalidParameter;

bool IsName(const std::wstring& name, const wchar_t* expected) {
  return aux_std::CompareNoCase(name, expected) == 0;
}

std::wstring& TrimQuotes(std::wstring& text) { return aux_std::Trim(text, L'"'); }

// A name or an option text is kept up to its first NUL, so one that holds a
// NUL is refused rather than cut.
const std::wstring& WithoutNul(const std::wstring& text) {
  if (text.find(L'\0') != std::wstring::npos) ThrowPropertyError(__LINE__, kInvalid);
  return text;
}

// Name and value of an item; anything but exactly one "=" throws.
std::vector<std::wstring> NameAndValue(const std::wstring& item) {
  std::vector<std::wstring> parts;
  aux_std::Split(item, L'=', parts, true);
  if (parts.size() != 2) ThrowPropertyError(__LINE__, kInvalid);
  return parts;
}

// As _wtol reads: leading white space, a sign, decimal digits up to the
// first other character; clamped to [low, high].
std::int64_t ReadNumber(const std::wstring& text, std::int64_t low, std::int64_t high) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  std::int64_t magnitude = 0;
  const std::int64_t limit = negative ? -low : high;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - L'0');
    if (magnitude > limit) magnitude = limit;
  }
  return negative ? -magnitude : magnitude;
}

std::int32_t WToL(const std::wstring& text) {
  return static_cast<std::int32_t>(ReadNumber(text, INT32_MIN, INT32_MAX));
}

std::uint8_t LowByte(const std::wstring& text) { return static_cast<std::uint8_t>(WToL(text) & 0xFF); }

bool ReadsBack(const std::wstring& text, const VARIANT& value) {
  const _variant_t source(MakeBstr(text));
  _variant_t read;
  if (platform::VariantChangeType(&read, &source, 0, value.vt) != platform::S_OK) return false;
  return value.vt == platform::VT_R4 ? read.fltVal == value.fltVal : read.dblVal == value.dblVal;
}

// Floating point with the fewest significant digits that read back. A
// VT_R4 text is read through a double and refused above FLT_MAX, so near
// that limit a float needs the digits of its exact double.
std::wstring RealText(const VARIANT& value) {
  const bool single = value.vt == platform::VT_R4;
  const int fewest = single ? 7 : 15;
  const int most = 17;
  std::wstring text;
  for (int digits = fewest; digits <= most; ++digits) {
    char buffer[64];
    const auto [end, error] =
        single
            ? std::to_chars(buffer, buffer + sizeof buffer, value.fltVal, std::chars_format::general, digits)
            : std::to_chars(buffer, buffer + sizeof buffer, value.dblVal, std::chars_format::general, digits);
    if (error != std::errc()) break;
    text.clear();
    for (const char* c = buffer; c != end; ++c) text.push_back(*c == 'e' ? L'E' : static_cast<wchar_t>(*c));
    if (ReadsBack(text, value)) break;
  }
  return text;
}

// The value as the form writes it, before escaping.
std::wstring FormText(const VARIANT& value) {
  const bool real = value.vt == platform::VT_R4 || value.vt == platform::VT_R8;
  const double number = value.vt == platform::VT_R4 ? value.fltVal : value.dblVal;
  // Zero is "0" for both signs, as the platform writes it; the others fall
  // back to the platform's own text.
  if (real && number != 0 && std::isfinite(number)) return RealText(value);
  _variant_t text;
  const platform::HRESULT result = platform::VariantChangeType(&text, &value, 0, platform::VT_BSTR);
  if (result != platform::S_OK) platform::_com_issue_error(result);
  return std::wstring(text.bstrVal != nullptr ? text.bstrVal : L"", platform::SysStringLen(text.bstrVal));
}

// A value or bound text converted to the declared type. Nothing at all is
// how an empty value is written, whatever the type.
_variant_t ReadValue(const std::wstring& field, const std::wstring& text, VARTYPE type) {
  if (field.empty()) return _variant_t();
  _variant_t value(MakeBstr(text));
  if (!aux_std::ChangeType(kLocale1033, type, value, 0, false)) ThrowPropertyError(__LINE__, kInvalid);
  return value;
}

void ReadOptions(const std::wstring& field, VARTYPE type, COptionList& options) {
  if (type == platform::VT_EMPTY) ThrowPropertyError(__LINE__, kInvalid);
  options.Clear(type);
  std::vector<std::wstring> pieces;
  aux_std::Split(field, L'|', pieces, false);
  for (std::wstring& piece : pieces) {
    aux_std::Trim(piece, L' ');
    if (piece.empty() || piece.front() != L'{' || piece.back() != L'}')
      ThrowPropertyError(__LINE__, kInvalid);
    aux_std::TrimLeft(piece, L'{');
    aux_std::TrimRight(piece, L'}');
    std::vector<std::wstring> fields = SplitOutsideQuotes(piece, L',');
    if (fields.empty() || fields.size() > 3) ThrowPropertyError(__LINE__, kInvalid);
    for (std::wstring& f : fields) f = UnescapePropertyText(TrimQuotes(f));
    const std::wstring text = fields.size() >= 2 ? fields[1] : std::wstring();
    // An option without a text shows its value as its text.
    WithoutNul(text.empty() ? fields[0] : text);
    const std::uint8_t flag = fields.size() == 3 ? LowByte(fields[2]) : 0;
    const COptionItem option(_variant_t(MakeBstr(fields[0])), type, text.c_str(), L"", flag, kLocale1033);
    options.Add(option, kLocale1033);
  }
}

}  // namespace

VARTYPE VarTypeFromName(const wchar_t* name) {
  const std::wstring text = name != nullptr ? name : L"";
  for (const TypeNameRow& row : kTypeNames) {
    if (aux_std::CompareNoCase(text, row.name) == 0) return row.type;
  }
  ThrowPropertyError(__LINE__, platform::kErrorUnsupportedType);
}

const wchar_t* VarTypeName(VARTYPE type) {
  for (const TypeNameRow& row : kTypeNames) {
    if (row.type == type) return row.name;
  }
  ThrowPropertyError(__LINE__, platform::kErrorUnsupportedType);
}

const wchar_t* AccessName(std::uint32_t access) {
  if (access == kFullAccess) return L"full";
  if (access == kReadOnly) return L"read-only";
  ThrowPropertyError(__LINE__, platform::kErrorUnsupportedType);
}

std::vector<std::wstring> SplitOutsideQuotes(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> pieces;
  std::wstring piece;
  bool quoted = false;
  std::int64_t depth = 0;
  for (const wchar_t c : text) {
    if (c == L'"') {
      quoted = !quoted;
    } else if (!quoted && c == L'{') {
      ++depth;
    } else if (!quoted && c == L'}') {
      if (--depth < 0) ThrowPropertyError(__LINE__, kInvalid);
    } else if (!quoted && depth == 0 && c == separator) {
      pieces.push_back(std::move(piece));
      piece.clear();
      continue;
    }
    piece.push_back(c);
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

std::wstring EscapePropertyText(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    const EscapeRow* row = RowOf(c);
    // A "%" needs its escape only where it would start a code.
    if (row != nullptr && (c != L'%' || CodeAt(text, i) != nullptr)) {
      out += row->code;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::wstring UnescapePropertyText(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const EscapeRow* row = text[i] == L'%' ? CodeAt(text, i) : nullptr;
    if (row != nullptr) {
      out.push_back(row->character);
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// ---- CProperty's text form ----

_bstr_t CProperty::ToText() const {
  std::wstring text = L"Id=\"" + EscapePropertyText(m_name) + L"\"";
  if (m_access != kFullAccess) text += std::wstring(L",AP=") + AccessName(m_access);
  text += std::wstring(L",vt=") + VarTypeName(m_type);
  text += L",Flags=" + std::to_wstring(m_flags);
  text += L",PL=" + std::to_wstring(m_pl);
  // An empty value of a text property goes without quotes, so that it
  // reads back empty and not as an empty text.
  const std::wstring value = EscapePropertyText(FormText(m_value));
  const bool quoted = m_type == platform::VT_BSTR && m_value.vt != platform::VT_EMPTY;
  text += quoted ? L",Value=\"" + value + L"\"" : L",Value=" + value;
  if (m_kind == kOptionValue) {
    text += L",Options=";
    OptionEnumeration options(m_options);
    bool first = true;
    for (const IOption* option = options.First(); option != nullptr; option = options.Next()) {
      if (!first) text += L"|";
      first = false;
      text += L"{" + EscapePropertyText(FormText(option->GetValue())) + L",\"" +
              EscapePropertyText(BstrText(option->GetText(kLocale1033))) + L"\"," +
              std::to_wstring(static_cast<int>(option->GetFlag())) + L"}";
    }
  } else if (m_kind == kRangeValue) {
    text += L",Min=" + EscapePropertyText(FormText(m_minimum));
    text += L",Max=" + EscapePropertyText(FormText(m_maximum));
  }
  return MakeBstr(text);
}

void CProperty::FromText(const wchar_t* text) {
  const std::vector<std::wstring> items = SplitOutsideQuotes(text != nullptr ? text : L"", L',');

  // The type first, from the items as they stand.
  bool typed = false;
  VARTYPE type = platform::VT_EMPTY;
  for (const std::wstring& item : items) {
    const std::vector<std::wstring> parts = NameAndValue(item);
    if (IsName(parts[0], L"vt")) {
      type = VarTypeFromName(parts[1].c_str());
      typed = true;
      break;
    }
  }
  if (!typed) ThrowPropertyError(__LINE__, kInvalid);

  std::wstring name;
  std::uint32_t access = kFullAccess;
  std::uint32_t flags = 0;
  std::uint8_t pl = 0;
  _variant_t value;
  _variant_t minimum;
  _variant_t maximum;
  COptionList options(platform::VT_EMPTY, true);
  for (std::wstring item : items) {
    aux_std::Trim(item, L' ');
    std::vector<std::wstring> parts = NameAndValue(item);
    const std::wstring& key = parts[0];
    std::wstring& field = parts[1];
    if (IsName(key, L"Id")) {
      name = WithoutNul(UnescapePropertyText(TrimQuotes(field)));
    } else if (IsName(key, L"AP")) {
      if (IsName(field, L"full")) {
        access = kFullAccess;
      } else if (IsName(field, L"read-only")) {
        access = kReadOnly;
      } else {
        ThrowPropertyError(__LINE__, kInvalid);
      }
    } else if (IsName(key, L"Flags")) {
      flags = static_cast<std::uint32_t>(ReadNumber(field, INT32_MIN, UINT32_MAX));
    } else if (IsName(key, L"PL")) {
      pl = LowByte(field);
    } else if (IsName(key, L"Value")) {
      std::wstring text = field;
      value = ReadValue(field, UnescapePropertyText(TrimQuotes(text)), type);
    } else if (IsName(key, L"Min")) {
      minimum = ReadValue(field, UnescapePropertyText(field), type);
    } else if (IsName(key, L"Max")) {
      maximum = ReadValue(field, UnescapePropertyText(field), type);
    } else if (IsName(key, L"Options")) {
      ReadOptions(field, type, options);
    }
  }

  // Built whole before it replaces this one, so a failure leaves this as it was.
  const auto build = [&]() -> CProperty {
    if (options.Count() != 0) return CProperty(name.c_str(), access, type, flags, pl, value, options);
    if (static_cast<bool>(minimum) || static_cast<bool>(maximum))
      return CProperty(name.c_str(), access, type, flags, pl, value, minimum, maximum);
    return CProperty(name.c_str(), access, type, flags, pl, value);
  };
  *this = build();
}

}  // namespace portlib
