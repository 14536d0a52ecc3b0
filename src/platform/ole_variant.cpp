#include "platform/ole_variant.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The array itself; callers only see it through the SafeArray functions.
struct SAFEARRAY {
  VARTYPE type = VT_EMPTY;
  std::uint32_t elementSize = 0;
  std::uint32_t locks = 0;
  std::vector<SAFEARRAYBOUND> bounds;
  std::vector<unsigned char> data;
};

namespace {

constexpr HRESULT kPointerError = static_cast<HRESULT>(0x80004003u);  // E_POINTER
constexpr HRESULT kArrayLocked = static_cast<HRESULT>(0x8002000Du);   // DISP_E_ARRAYISLOCKED
constexpr HRESULT kBadIndex = static_cast<HRESULT>(0x8002000Bu);      // DISP_E_BADINDEX
constexpr std::size_t kMaxArrayBytes = std::size_t{64} << 20;

// ---- BSTR storage: the length sits in front of the characters ----

struct BstrHeader {
  std::uint32_t length;
  std::uint32_t reserved;
};

constexpr std::uint32_t kMaxBstrLength = 0x3FFFFFFF / sizeof(OLECHAR);

BstrHeader* HeaderOf(BSTR text) { return reinterpret_cast<BstrHeader*>(text) - 1; }

// ---- The conversion matrix ----

enum class Kind { Empty, Null, Signed, Unsigned, Real, Bool, Text };

struct TypeRow {
  VARTYPE type;
  Kind kind;
  int bytes;
};

constexpr TypeRow kTypes[] = {
    {VT_EMPTY, Kind::Empty, 0},   {VT_NULL, Kind::Null, 0},    {VT_I1, Kind::Signed, 1},
    {VT_I2, Kind::Signed, 2},     {VT_I4, Kind::Signed, 4},    {VT_INT, Kind::Signed, 4},
    {VT_UI1, Kind::Unsigned, 1},  {VT_UI2, Kind::Unsigned, 2}, {VT_UI4, Kind::Unsigned, 4},
    {VT_UINT, Kind::Unsigned, 4}, {VT_R4, Kind::Real, 4},      {VT_R8, Kind::Real, 8},
    {VT_BOOL, Kind::Bool, 2},     {VT_BSTR, Kind::Text, 0},
};

const TypeRow* RowOf(VARTYPE type) {
  for (const TypeRow& row : kTypes) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

// A number on its way between two types: exact integers or a double.
struct Scalar {
  bool real = false;
  std::int64_t integer = 0;
  double value = 0;
};

std::int64_t MinOf(const TypeRow& row) {
  if (row.kind == Kind::Unsigned) return 0;
  return -(std::int64_t{1} << (row.bytes * 8 - 1));
}

std::int64_t MaxOf(const TypeRow& row) {
  if (row.kind == Kind::Unsigned) return (std::int64_t{1} << (row.bytes * 8)) - 1;
  return (std::int64_t{1} << (row.bytes * 8 - 1)) - 1;
}

double RoundHalfEven(double x) {
  const double below = std::floor(x);
  const double fraction = x - below;
  if (fraction > 0.5) return below + 1;
  if (fraction < 0.5) return below;
  return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The text without the blanks at its ends.
std::wstring_view Trimmed(BSTR text) {
  std::wstring_view view(text != nullptr ? text : L"", SysStringLen(text));
  while (!view.empty() && IsBlank(view.front())) view.remove_prefix(1);
  while (!view.empty() && IsBlank(view.back())) view.remove_suffix(1);
  return view;
}

bool EqualsNoCase(std::wstring_view text, std::wstring_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != word[i]) return false;
  }
  return true;
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Reads a decimal number in locale 1033's form.
HRESULT ParseNumber(BSTR text, double& out) {
  const std::wstring_view view = Trimmed(text);
  std::string narrow;
  std::size_t i = 0;
  if (i < view.size() && (view[i] == L'+' || view[i] == L'-')) {
    if (view[i] == L'-') narrow.push_back('-');
    ++i;
  }
  // Copies the digits at i; their count.
  auto takeDigits = [&] {
    int count = 0;
    for (; i < view.size() && IsDigit(view[i]); ++i, ++count) narrow.push_back(static_cast<char>(view[i]));
    return count;
  };
  int digits = takeDigits();
  if (i < view.size() && view[i] == L'.') {
    narrow.push_back('.');
    ++i;
    digits += takeDigits();
  }
  if (digits == 0) return DISP_E_TYPEMISMATCH;
  bool negativeExponent = false;
  if (i < view.size() && (view[i] == L'e' || view[i] == L'E')) {
    narrow.push_back('e');
    ++i;
    if (i < view.size() && (view[i] == L'+' || view[i] == L'-')) {
      negativeExponent = view[i] == L'-';
      if (negativeExponent) narrow.push_back('-');
      ++i;
    }
    if (takeDigits() == 0) return DISP_E_TYPEMISMATCH;
  }
  if (i != view.size()) return DISP_E_TYPEMISMATCH;
  double value = 0;
  const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Too small to hold is 0; too large is an overflow.
    if (!negativeExponent) return DISP_E_OVERFLOW;
    value = 0;
  } else if (error != std::errc() || end != narrow.data() + narrow.size()) {
    return DISP_E_TYPEMISMATCH;
  }
  out = value;
  return S_OK;
}

HRESULT ReadScalar(const VARIANT& source, const TypeRow& from, const TypeRow& to, Scalar& out) {
  switch (from.kind) {
    case Kind::Empty:
      out.integer = 0;
      return S_OK;
    case Kind::Signed:
      out.integer = from.type == VT_I1   ? source.cVal
                    : from.type == VT_I2 ? source.iVal
                    : from.type == VT_I4 ? source.lVal
                                         : source.intVal;
      return S_OK;
    case Kind::Unsigned:
      out.integer = from.type == VT_UI1   ? source.bVal
                    : from.type == VT_UI2 ? source.uiVal
                    : from.type == VT_UI4 ? source.ulVal
                                          : source.uintVal;
      return S_OK;
    case Kind::Real:
      out.real = true;
      out.value = from.type == VT_R4 ? static_cast<double>(source.fltVal) : source.dblVal;
      return S_OK;
    case Kind::Bool:
      out.integer = source.boolVal;
      return S_OK;
    case Kind::Text:
      if (to.kind == Kind::Bool) {
        const std::wstring_view word = Trimmed(source.bstrVal);
        if (EqualsNoCase(word, L"true") || EqualsNoCase(word, L"false")) {
          out.integer = EqualsNoCase(word, L"true") ? 1 : 0;
          return S_OK;
        }
      }
      out.real = true;
      return ParseNumber(source.bstrVal, out.value);
    case Kind::Null:
      break;
  }
  return DISP_E_TYPEMISMATCH;
}

void StoreInteger(std::int64_t value, const TypeRow& to, VARIANT& result) {
  result.vt = to.type;
  switch (to.type) {
    case VT_I1:
      result.cVal = static_cast<std::int8_t>(value);
      break;
    case VT_I2:
      result.iVal = static_cast<std::int16_t>(value);
      break;
    case VT_I4:
      result.lVal = static_cast<std::int32_t>(value);
      break;
    case VT_INT:
      result.intVal = static_cast<std::int32_t>(value);
      break;
    case VT_UI1:
      result.bVal = static_cast<std::uint8_t>(value);
      break;
    case VT_UI2:
      result.uiVal = static_cast<std::uint16_t>(value);
      break;
    case VT_UI4:
      result.ulVal = static_cast<std::uint32_t>(value);
      break;
    default:
      result.uintVal = static_cast<std::uint32_t>(value);
      break;
  }
}

HRESULT StoreScalar(const Scalar& value, const TypeRow& to, VARIANT& result) {
  switch (to.kind) {
    case Kind::Signed:
    case Kind::Unsigned: {
      std::int64_t integer = value.integer;
      if (value.real) {
        if (!std::isfinite(value.value)) return DISP_E_OVERFLOW;
        const double rounded = RoundHalfEven(value.value);
        if (rounded < static_cast<double>(MinOf(to)) || rounded > static_cast<double>(MaxOf(to)))
          return DISP_E_OVERFLOW;
        integer = static_cast<std::int64_t>(rounded);
      }
      if (integer < MinOf(to) || integer > MaxOf(to)) return DISP_E_OVERFLOW;
      StoreInteger(integer, to, result);
      return S_OK;
    }
    case Kind::Real: {
      const double real = value.real ? value.value : static_cast<double>(value.integer);
      if (to.type == VT_R8) {
        result.vt = VT_R8;
        result.dblVal = real;
        return S_OK;
      }
      if (std::isfinite(real) && std::fabs(real) > FLT_MAX) return DISP_E_OVERFLOW;
      result.vt = VT_R4;
      result.fltVal = static_cast<float>(real);
      return S_OK;
    }
    case Kind::Bool: {
      const bool truth = value.real ? value.value != 0 : value.integer != 0;
      result.vt = VT_BOOL;
      result.boolVal = truth ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

std::wstring Widened(std::string_view text) { return std::wstring(text.begin(), text.end()); }

std::wstring RealText(double value, int significantDigits, bool single) {
  if (value == 0) return L"0";  // also for -0
  char buffer[64];
  const auto [end, error] = single ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value),
                                                   std::chars_format::general, significantDigits)
                                   : std::to_chars(buffer, buffer + sizeof buffer, value,
                                                   std::chars_format::general, significantDigits);
  if (error != std::errc()) return L"0";
  std::string text(buffer, end);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
  return Widened(text);
}

HRESULT ToText(const VARIANT& source, const TypeRow& from, std::uint16_t flags, VARIANT& result) {
  std::wstring text;
  switch (from.kind) {
    case Kind::Empty:
      break;
    case Kind::Signed:
    case Kind::Unsigned: {
      Scalar value;
      ReadScalar(source, from, from, value);
      text = Widened(std::to_string(value.integer));
      break;
    }
    case Kind::Real:
      text = from.type == VT_R4 ? RealText(source.fltVal, 7, true) : RealText(source.dblVal, 15, false);
      break;
    case Kind::Bool:
      if ((flags & VARIANT_ALPHABOOL) != 0) {
        text = source.boolVal != 0 ? L"True" : L"False";
      } else {
        text = source.boolVal != 0 ? L"-1" : L"0";
      }
      break;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  BSTR bstr = SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
  if (bstr == nullptr) return E_OUTOFMEMORY;
  result.vt = VT_BSTR;
  result.bstrVal = bstr;
  return S_OK;
}

HRESULT Convert(const VARIANT& source, std::uint16_t flags, VARTYPE type, VARIANT& result) {
  const TypeRow* to = RowOf(type);
  const TypeRow* from = RowOf(source.vt);
  if (to == nullptr || from == nullptr) return DISP_E_TYPEMISMATCH;
  if (to->kind == Kind::Empty) {
    result.vt = VT_EMPTY;
    return S_OK;
  }
  if (to->kind == Kind::Null) {
    if (from->kind != Kind::Empty) return DISP_E_TYPEMISMATCH;
    result.vt = VT_NULL;
    return S_OK;
  }
  if (from->kind == Kind::Null) return DISP_E_TYPEMISMATCH;
  if (to->kind == Kind::Text) return ToText(source, *from, flags, result);
  Scalar value;
  const HRESULT read = ReadScalar(source, *from, *to, value);
  if (read != S_OK) return read;
  return StoreScalar(value, *to, result);
}

std::uint32_t ElementSize(VARTYPE type) {
  switch (type) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    default:
      return 0;
  }
}

_variant_t Converted(const VARIANT& value, VARTYPE type) {
  _variant_t out;
  const HRESULT result = VariantChangeType(&out, &value, 0, type);
  if (result != S_OK) _com_issue_error(result);
  return out;
}

std::int32_t Checked32(long value) {
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    _com_issue_error(DISP_E_OVERFLOW);
  return static_cast<std::int32_t>(value);
}

}  // namespace

// ---- BSTR ----

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  const std::size_t length = std::wcslen(text);
  if (length > kMaxBstrLength) return nullptr;
  return SysAllocStringLen(text, static_cast<std::uint32_t>(length));
}

BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length) {
  if (length > kMaxBstrLength) return nullptr;
  void* block = std::malloc(sizeof(BstrHeader) + (std::size_t{length} + 1) * sizeof(OLECHAR));
  if (block == nullptr) return nullptr;
  auto* header = static_cast<BstrHeader*>(block);
  header->length = length;
  header->reserved = 0;
  BSTR chars = reinterpret_cast<BSTR>(header + 1);
  if (text != nullptr) {
    std::wmemcpy(chars, text, length);
  } else {
    std::wmemset(chars, L'\0', length);
  }
  chars[length] = L'\0';
  return chars;
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(HeaderOf(text));
}

std::uint32_t SysStringLen(BSTR text) { return text != nullptr ? HeaderOf(text)->length : 0; }

// ---- SAFEARRAY ----

SAFEARRAY* SafeArrayCreate(VARTYPE type, std::uint32_t dimensions, const SAFEARRAYBOUND* bounds) {
  const std::uint32_t size = ElementSize(type);
  if (size == 0 || dimensions == 0 || bounds == nullptr) return nullptr;
  std::size_t total = size;
  for (std::uint32_t i = 0; i < dimensions; ++i) {
    if (bounds[i].cElements != 0 && total > kMaxArrayBytes / bounds[i].cElements) return nullptr;
    total *= bounds[i].cElements;
  }
  auto* array = new (std::nothrow) SAFEARRAY;
  if (array == nullptr) return nullptr;
  array->type = type;
  array->elementSize = size;
  array->bounds.assign(bounds, bounds + dimensions);
  array->data.assign(total, 0);
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE type, std::int32_t lowerBound, std::uint32_t count) {
  const SAFEARRAYBOUND bound{count, lowerBound};
  return SafeArrayCreate(type, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  if (array->locks != 0) return kArrayLocked;
  delete array;
  return S_OK;
}

HRESULT SafeArrayCopy(const SAFEARRAY* array, SAFEARRAY** copy) {
  if (copy == nullptr) return kPointerError;
  *copy = nullptr;
  if (array == nullptr) return S_OK;
  auto* out = new (std::nothrow) SAFEARRAY(*array);
  if (out == nullptr) return E_OUTOFMEMORY;
  out->locks = 0;
  *copy = out;
  return S_OK;
}

std::uint32_t SafeArrayGetDim(const SAFEARRAY* array) {
  return array != nullptr ? static_cast<std::uint32_t>(array->bounds.size()) : 0;
}

std::uint32_t SafeArrayGetElemsize(const SAFEARRAY* array) {
  return array != nullptr ? array->elementSize : 0;
}

HRESULT SafeArrayGetVartype(const SAFEARRAY* array, VARTYPE* type) {
  if (array == nullptr || type == nullptr) return E_INVALIDARG;
  *type = array->type;
  return S_OK;
}

HRESULT SafeArrayGetLBound(const SAFEARRAY* array, std::uint32_t dimension, std::int32_t* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dimension == 0 || dimension > array->bounds.size()) return kBadIndex;
  *bound = array->bounds[dimension - 1].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(const SAFEARRAY* array, std::uint32_t dimension, std::int32_t* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dimension == 0 || dimension > array->bounds.size()) return kBadIndex;
  const SAFEARRAYBOUND& b = array->bounds[dimension - 1];
  *bound = static_cast<std::int32_t>(static_cast<std::int64_t>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  ++array->locks;
  *data = array->data.data();
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->locks == 0) return E_INVALIDARG;
  --array->locks;
  return S_OK;
}

// ---- VARIANT ----

void VariantInit(VARIANT* value) {
  if (value == nullptr) return;
  value->vt = VT_EMPTY;
  value->wReserved1 = value->wReserved2 = value->wReserved3 = 0;
  value->ullVal = 0;
}

HRESULT VariantClear(VARIANT* value) {
  if (value == nullptr) return E_INVALIDARG;
  if (value->vt == VT_BSTR) {
    SysFreeString(value->bstrVal);
  } else if ((value->vt & VT_ARRAY) != 0 && (value->vt & VT_BYREF) == 0) {
    const HRESULT result = SafeArrayDestroy(value->parray);
    if (result != S_OK) return result;
  }
  VariantInit(value);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* destination, const VARIANT* source) {
  if (destination == nullptr || source == nullptr) return E_INVALIDARG;
  if (destination == source) return S_OK;
  VARIANT copy = *source;
  if (source->vt == VT_BSTR && source->bstrVal != nullptr) {
    copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
    if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
  } else if ((source->vt & VT_ARRAY) != 0 && (source->vt & VT_BYREF) == 0) {
    const HRESULT result = SafeArrayCopy(source->parray, &copy.parray);
    if (result != S_OK) return result;
  }
  const HRESULT cleared = VariantClear(destination);
  if (cleared != S_OK) {
    VariantClear(&copy);
    return cleared;
  }
  *destination = copy;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* destination, const VARIANT* source, std::uint16_t flags, VARTYPE type) {
  return VariantChangeTypeEx(destination, source, 0x0409, flags, type);
}

HRESULT VariantChangeTypeEx(VARIANT* destination, const VARIANT* source, LCID /*locale*/, std::uint16_t flags,
                            VARTYPE type) {
  if (destination == nullptr || source == nullptr) return E_INVALIDARG;
  VARIANT result;
  VariantInit(&result);
  const HRESULT converted =
      source->vt == type ? VariantCopy(&result, source) : Convert(*source, flags, type, result);
  if (converted != S_OK) return converted;
  // The source may be the destination: clear it only once the result stands.
  const HRESULT cleared = VariantClear(destination);
  if (cleared != S_OK) {
    VariantClear(&result);
    return cleared;
  }
  *destination = result;
  return S_OK;
}

// ---- _com_error ----

void _com_issue_error(HRESULT result) { throw _com_error(result); }

// ---- _bstr_t ----

_bstr_t::_bstr_t(const wchar_t* text) {
  if (text == nullptr) return;
  text_ = SysAllocString(text);
  if (text_ == nullptr) _com_issue_error(E_OUTOFMEMORY);
}

_bstr_t::_bstr_t(BSTR text, bool copy) {
  if (!copy) {
    text_ = text;
    return;
  }
  if (text == nullptr) return;
  text_ = SysAllocStringLen(text, SysStringLen(text));
  if (text_ == nullptr) _com_issue_error(E_OUTOFMEMORY);
}

_bstr_t::_bstr_t(const _bstr_t& other) : text_(other.copy()) {}

_bstr_t::_bstr_t(_bstr_t&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}

_bstr_t& _bstr_t::operator=(const _bstr_t& other) {
  if (this != &other) Attach(other.copy());
  return *this;
}

_bstr_t& _bstr_t::operator=(_bstr_t&& other) noexcept {
  if (this != &other) {
    SysFreeString(text_);
    text_ = std::exchange(other.text_, nullptr);
  }
  return *this;
}

_bstr_t& _bstr_t::operator=(const wchar_t* text) {
  *this = _bstr_t(text);
  return *this;
}

_bstr_t::~_bstr_t() { SysFreeString(text_); }

BSTR* _bstr_t::GetAddress() {
  Attach(nullptr);
  return &text_;
}

BSTR _bstr_t::copy() const {
  if (text_ == nullptr) return nullptr;
  BSTR out = SysAllocStringLen(text_, SysStringLen(text_));
  if (out == nullptr) _com_issue_error(E_OUTOFMEMORY);
  return out;
}

void _bstr_t::Attach(BSTR text) {
  SysFreeString(text_);
  text_ = text;
}

BSTR _bstr_t::Detach() noexcept { return std::exchange(text_, nullptr); }

_bstr_t& _bstr_t::operator+=(const _bstr_t& other) {
  const std::uint32_t a = length();
  const std::uint32_t b = other.length();
  if (b == 0) return *this;
  if (std::uint64_t{a} + b > kMaxBstrLength) _com_issue_error(E_OUTOFMEMORY);
  BSTR joined = SysAllocStringLen(nullptr, a + b);
  if (joined == nullptr) _com_issue_error(E_OUTOFMEMORY);
  if (a != 0) std::wmemcpy(joined, text_, a);
  std::wmemcpy(joined + a, other.text_, b);
  Attach(joined);
  return *this;
}

_bstr_t _bstr_t::operator+(const _bstr_t& other) const {
  _bstr_t out(*this);
  out += other;
  return out;
}

int _bstr_t::compare(const _bstr_t& other) const noexcept {
  const std::uint32_t a = length();
  const std::uint32_t b = other.length();
  for (std::uint32_t i = 0; i < std::min(a, b); ++i) {
    // Code points are never negative, so the characters order as they are.
    const wchar_t x = text_[i];
    const wchar_t y = other.text_[i];
    if (x != y) return x < y ? -1 : 1;
  }
  return a == b ? 0 : (a < b ? -1 : 1);
}

// ---- _variant_t ----

_variant_t::_variant_t() noexcept { VariantInit(this); }

_variant_t::_variant_t(const VARIANT& value) {
  VariantInit(this);
  const HRESULT result = VariantCopy(this, &value);
  if (result != S_OK) _com_issue_error(result);
}

_variant_t::_variant_t(const VARIANT* value) {
  VariantInit(this);
  if (value == nullptr) _com_issue_error(kPointerError);
  const HRESULT result = VariantCopy(this, value);
  if (result != S_OK) _com_issue_error(result);
}

_variant_t::_variant_t(VARIANT& value, bool copy) {
  VariantInit(this);
  if (copy) {
    const HRESULT result = VariantCopy(this, &value);
    if (result != S_OK) _com_issue_error(result);
  } else {
    Attach(value);
  }
}

_variant_t::_variant_t(const _variant_t& other) : _variant_t(static_cast<const VARIANT&>(other)) {}

_variant_t::_variant_t(_variant_t&& other) noexcept : VARIANT(other) { VariantInit(&other); }

_variant_t::_variant_t(short value, VARTYPE type) {
  VariantInit(this);
  if (type != VT_I2 && type != VT_BOOL) _com_issue_error(E_INVALIDARG);
  vt = type;
  if (type == VT_BOOL) {
    boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  } else {
    iVal = value;
  }
}

_variant_t::_variant_t(long value, VARTYPE type) {
  VariantInit(this);
  if (type != VT_I4 && type != VT_ERROR) _com_issue_error(E_INVALIDARG);
  const std::int32_t narrow = Checked32(value);
  vt = type;
  if (type == VT_ERROR) {
    scode = narrow;
  } else {
    lVal = narrow;
  }
}

_variant_t::_variant_t(float value) {
  VariantInit(this);
  vt = VT_R4;
  fltVal = value;
}

_variant_t::_variant_t(double value, VARTYPE type) {
  VariantInit(this);
  if (type != VT_R8 && type != VT_DATE) _com_issue_error(E_INVALIDARG);
  vt = type;
  if (type == VT_DATE) {
    date = value;
  } else {
    dblVal = value;
  }
}

_variant_t::_variant_t(const _bstr_t& value) {
  VariantInit(this);
  BSTR text = value.copy();
  vt = VT_BSTR;
  bstrVal = text;
}

_variant_t::_variant_t(const wchar_t* value) {
  VariantInit(this);
  BSTR text = SysAllocString(value);
  if (value != nullptr && text == nullptr) _com_issue_error(E_OUTOFMEMORY);
  vt = VT_BSTR;
  bstrVal = text;
}

_variant_t::_variant_t(bool value) {
  VariantInit(this);
  vt = VT_BOOL;
  boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

_variant_t::_variant_t(char value) : _variant_t(static_cast<signed char>(value)) {}

_variant_t::_variant_t(signed char value) {
  VariantInit(this);
  vt = VT_I1;
  cVal = value;
}

_variant_t::_variant_t(unsigned char value) {
  VariantInit(this);
  vt = VT_UI1;
  bVal = value;
}

_variant_t::_variant_t(unsigned short value) {
  VariantInit(this);
  vt = VT_UI2;
  uiVal = value;
}

_variant_t::_variant_t(unsigned long value) {
  VariantInit(this);
  if (value > std::numeric_limits<std::uint32_t>::max()) _com_issue_error(DISP_E_OVERFLOW);
  vt = VT_UI4;
  ulVal = static_cast<std::uint32_t>(value);
}

_variant_t::_variant_t(int value) {
  VariantInit(this);
  vt = VT_INT;
  intVal = value;
}

_variant_t::_variant_t(unsigned int value) {
  VariantInit(this);
  vt = VT_UINT;
  uintVal = value;
}

_variant_t::~_variant_t() { VariantClear(this); }

_variant_t& _variant_t::operator=(const VARIANT& value) {
  const HRESULT result = VariantCopy(this, &value);
  if (result != S_OK) _com_issue_error(result);
  return *this;
}

_variant_t& _variant_t::operator=(const _variant_t& other) {
  return *this = static_cast<const VARIANT&>(other);
}

_variant_t& _variant_t::operator=(_variant_t&& other) noexcept {
  if (this != &other) {
    VariantClear(this);
    static_cast<VARIANT&>(*this) = other;
    VariantInit(&other);
  }
  return *this;
}

_variant_t::operator short() const { return vt == VT_I2 ? iVal : Converted(*this, VT_I2).iVal; }
_variant_t::operator long() const { return vt == VT_I4 ? lVal : Converted(*this, VT_I4).lVal; }
_variant_t::operator float() const { return vt == VT_R4 ? fltVal : Converted(*this, VT_R4).fltVal; }
_variant_t::operator double() const { return vt == VT_R8 ? dblVal : Converted(*this, VT_R8).dblVal; }
_variant_t::operator bool() const {
  return (vt == VT_BOOL ? boolVal : Converted(*this, VT_BOOL).boolVal) != 0;
}
_variant_t::operator char() const {
  return static_cast<char>(vt == VT_I1 ? cVal : Converted(*this, VT_I1).cVal);
}
_variant_t::operator unsigned char() const { return vt == VT_UI1 ? bVal : Converted(*this, VT_UI1).bVal; }
_variant_t::operator unsigned short() const { return vt == VT_UI2 ? uiVal : Converted(*this, VT_UI2).uiVal; }
_variant_t::operator unsigned long() const { return vt == VT_UI4 ? ulVal : Converted(*this, VT_UI4).ulVal; }
_variant_t::operator int() const { return vt == VT_INT ? intVal : Converted(*this, VT_INT).intVal; }
_variant_t::operator unsigned int() const {
  return vt == VT_UINT ? uintVal : Converted(*this, VT_UINT).uintVal;
}

_variant_t::operator _bstr_t() const {
  if (vt == VT_BSTR) return _bstr_t(bstrVal, true);
  _variant_t text = Converted(*this, VT_BSTR);
  return _bstr_t(text.Detach().bstrVal, false);
}

void _variant_t::Clear() {
  const HRESULT result = VariantClear(this);
  if (result != S_OK) _com_issue_error(result);
}

void _variant_t::ChangeType(VARTYPE type, const _variant_t* source) {
  const VARIANT* from = source != nullptr ? static_cast<const VARIANT*>(source) : this;
  const HRESULT result = VariantChangeType(this, from, 0, type);
  if (result != S_OK) _com_issue_error(result);
}

void _variant_t::Attach(VARIANT& value) {
  Clear();
  static_cast<VARIANT&>(*this) = value;
  VariantInit(&value);
}

VARIANT _variant_t::Detach() noexcept {
  VARIANT out = *this;
  VariantInit(this);
  return out;
}

bool _variant_t::operator==(const VARIANT& other) const {
  if (this == &other) return true;
  if (vt != other.vt) return false;
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
      return true;
    case VT_I1:
      return cVal == other.cVal;
    case VT_UI1:
      return bVal == other.bVal;
    case VT_I2:
      return iVal == other.iVal;
    case VT_UI2:
      return uiVal == other.uiVal;
    case VT_I4:
    case VT_INT:
      return lVal == other.lVal;
    case VT_UI4:
    case VT_UINT:
      return ulVal == other.ulVal;
    case VT_BOOL:
      return boolVal == other.boolVal;
    case VT_ERROR:
      return scode == other.scode;
    case VT_R4:
      return fltVal == other.fltVal;
    case VT_R8:
      return dblVal == other.dblVal;
    case VT_DATE:
      return date == other.date;
    case VT_CY:
      return cyVal.int64 == other.cyVal.int64;
    case VT_BSTR: {
      const std::uint32_t length = SysStringLen(bstrVal);
      return length == SysStringLen(other.bstrVal) &&
             (length == 0 || std::wmemcmp(bstrVal, other.bstrVal, length) == 0);
    }
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return byref == other.byref;
    default:
      _com_issue_error(E_INVALIDARG);
  }
}

}  // namespace platform
