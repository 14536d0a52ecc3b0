#pragma once

#include <cstdint>

#include "platform/export.h"

// The OLE Automation values of the original system: VARIANT, BSTR, a minimal
// SAFEARRAY, the platform's type conversion and the COM support classes
// _bstr_t, _variant_t and _com_error. Every text form is that of locale 1033
// ("." decimal point, no grouping), whatever locale a caller names and
// whatever the process locale is.
namespace platform {

using HRESULT = std::int32_t;
using LCID = std::uint32_t;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using SCODE = std::int32_t;
using DATE = double;
using OLECHAR = wchar_t;
// A counted text: the characters are preceded by their length and followed
// by a 0. Null is a valid, empty text.
using BSTR = OLECHAR*;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R4 = 4;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_CY = 6;
inline constexpr VARTYPE VT_DATE = 7;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_VARIANT = 12;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_DECIMAL = 14;
inline constexpr VARTYPE VT_I1 = 16;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_INT = 22;
inline constexpr VARTYPE VT_UINT = 23;
inline constexpr VARTYPE VT_VOID = 24;
inline constexpr VARTYPE VT_HRESULT = 25;
inline constexpr VARTYPE VT_PTR = 26;
inline constexpr VARTYPE VT_LPSTR = 30;
inline constexpr VARTYPE VT_LPWSTR = 31;
inline constexpr VARTYPE VT_FILETIME = 64;
inline constexpr VARTYPE VT_BLOB = 65;
inline constexpr VARTYPE VT_CF = 71;
inline constexpr VARTYPE VT_CLSID = 72;
inline constexpr VARTYPE VT_ARRAY = 0x2000;
inline constexpr VARTYPE VT_BYREF = 0x4000;

// VariantChangeType flag: a boolean becomes "True" or "False" instead of
// "-1" or "0".
inline constexpr std::uint16_t VARIANT_ALPHABOOL = 0x2;

struct CY {
  std::int64_t int64;
};

struct SAFEARRAY;

struct VARIANT {
  VARTYPE vt;
  std::uint16_t wReserved1;
  std::uint16_t wReserved2;
  std::uint16_t wReserved3;
  union {
    std::int64_t llVal;
    std::uint64_t ullVal;
    std::int32_t lVal;
    std::uint8_t bVal;
    std::int16_t iVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    BSTR bstrVal;
    SAFEARRAY* parray;
    std::int8_t cVal;
    std::uint16_t uiVal;
    std::uint32_t ulVal;
    std::int32_t intVal;
    std::uint32_t uintVal;
    void* byref;
  };
};

// ---- BSTR ----
// Null for a null text (SysAllocString) or when memory is short.
SONDREL_API BSTR SysAllocString(const OLECHAR* text);
// length characters of text, or length zeros when text is null.
SONDREL_API BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length);
SONDREL_API void SysFreeString(BSTR text);
// 0 for null.
SONDREL_API std::uint32_t SysStringLen(BSTR text);

// ---- SAFEARRAY ----
// Arrays of the fixed-size types (VT_I1 .. VT_UINT, VT_I2, VT_I4, VT_R4,
// VT_R8, VT_BOOL, VT_ERROR, VT_CY, VT_DATE), zero-filled at creation.
struct SAFEARRAYBOUND {
  std::uint32_t cElements;
  std::int32_t lLbound;
};

// Null for another element type, no dimension, or more than 64 MiB of data.
SONDREL_API SAFEARRAY* SafeArrayCreate(VARTYPE type, std::uint32_t dimensions, const SAFEARRAYBOUND* bounds);
SONDREL_API SAFEARRAY* SafeArrayCreateVector(VARTYPE type, std::int32_t lowerBound, std::uint32_t count);
SONDREL_API HRESULT SafeArrayDestroy(SAFEARRAY* array);
SONDREL_API HRESULT SafeArrayCopy(const SAFEARRAY* array, SAFEARRAY** copy);
SONDREL_API std::uint32_t SafeArrayGetDim(const SAFEARRAY* array);
SONDREL_API std::uint32_t SafeArrayGetElemsize(const SAFEARRAY* array);
SONDREL_API HRESULT SafeArrayGetVartype(const SAFEARRAY* array, VARTYPE* type);
// dimension counts from 1, in the order the bounds were given.
SONDREL_API HRESULT SafeArrayGetLBound(const SAFEARRAY* array, std::uint32_t dimension, std::int32_t* bound);
SONDREL_API HRESULT SafeArrayGetUBound(const SAFEARRAY* array, std::uint32_t dimension, std::int32_t* bound);
SONDREL_API HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
SONDREL_API HRESULT SafeArrayUnaccessData(SAFEARRAY* array);

// ---- VARIANT ----
SONDREL_API void VariantInit(VARIANT* value);
// Frees the text or array held and leaves VT_EMPTY.
SONDREL_API HRESULT VariantClear(VARIANT* value);
// Clears destination, then copies source deeply (texts and arrays).
SONDREL_API HRESULT VariantCopy(VARIANT* destination, const VARIANT* source);

// Converts between VT_EMPTY, VT_NULL, VT_I1, VT_I2, VT_I4, VT_INT, VT_UI1,
// VT_UI2, VT_UI4, VT_UINT, VT_R4, VT_R8, VT_BOOL and VT_BSTR; a value of any
// type converts to its own type as a copy. Destination and source may be the
// same variant; on failure the destination is left as it was.
// - Floating point to integer rounds half to even; a result outside the
//   target's range, NaN or an infinity is DISP_E_OVERFLOW.
// - A boolean is the number it holds (VARIANT_TRUE is -1) and becomes "-1"
//   or "0" ("True" or "False" with VARIANT_ALPHABOOL); a number becomes
//   VARIANT_TRUE when it is not 0.
// - Texts are read as [spaces][sign]digits[.digits][e[sign]digits][spaces]
//   (a boolean also as "True" or "False", in any case) and written in
//   decimal, floating point with 7 (VT_R4) or 15 (VT_R8) significant digits.
// - VT_EMPTY is 0, false and ""; VT_NULL converts only to VT_NULL and to
//   VT_EMPTY, which any value converts to.
// Anything else is DISP_E_TYPEMISMATCH.
SONDREL_API HRESULT VariantChangeType(VARIANT* destination, const VARIANT* source, std::uint16_t flags,
                                      VARTYPE type);
// The same; every locale is treated as 1033.
SONDREL_API HRESULT VariantChangeTypeEx(VARIANT* destination, const VARIANT* source, LCID locale,
                                        std::uint16_t flags, VARTYPE type);

// ---- COM support classes ----

// The failure of a COM call, as the support classes throw it.
class SONDREL_API _com_error {
 public:
  explicit _com_error(HRESULT result) noexcept : result_(result) {}
  HRESULT Error() const noexcept { return result_; }

 private:
  HRESULT result_;
};

[[noreturn]] SONDREL_API void _com_issue_error(HRESULT result);

// An owned BSTR. An empty _bstr_t holds no text at all: it reads as null.
class SONDREL_API _bstr_t {
 public:
  _bstr_t() noexcept = default;
  // Copies the text; null gives an empty _bstr_t.
  _bstr_t(const wchar_t* text);  // NOLINT(google-explicit-constructor)
  // Takes the text over (copy false) or copies it.
  _bstr_t(BSTR text, bool copy);
  _bstr_t(const _bstr_t& other);
  _bstr_t(_bstr_t&& other) noexcept;
  _bstr_t& operator=(const _bstr_t& other);
  _bstr_t& operator=(_bstr_t&& other) noexcept;
  _bstr_t& operator=(const wchar_t* text);
  ~_bstr_t();

  operator const wchar_t*() const noexcept { return text_; }  // NOLINT(google-explicit-constructor)
  bool operator!() const noexcept { return text_ == nullptr; }
  std::uint32_t length() const noexcept { return SysStringLen(text_); }
  BSTR GetBSTR() const noexcept { return text_; }
  // Frees the text held and gives the place for a new one.
  BSTR* GetAddress();
  // A new BSTR for the caller to free.
  BSTR copy() const;
  void Attach(BSTR text);
  BSTR Detach() noexcept;

  _bstr_t& operator+=(const _bstr_t& other);
  _bstr_t operator+(const _bstr_t& other) const;

  // Character order, a proper prefix first; null equals "".
  int compare(const _bstr_t& other) const noexcept;
  bool operator==(const _bstr_t& other) const noexcept { return compare(other) == 0; }
  bool operator!=(const _bstr_t& other) const noexcept { return compare(other) != 0; }
  bool operator<(const _bstr_t& other) const noexcept { return compare(other) < 0; }

 private:
  BSTR text_ = nullptr;
};

// An owned VARIANT. Failures of the platform's functions throw _com_error.
// The original's long is 32-bit: long and unsigned long give VT_I4 and
// VT_UI4 and throw DISP_E_OVERFLOW for a value outside 32 bits.
class SONDREL_API _variant_t : public VARIANT {
 public:
  _variant_t() noexcept;
  _variant_t(const VARIANT& value);  // NOLINT(google-explicit-constructor)
  _variant_t(const VARIANT* value);  // NOLINT(google-explicit-constructor)
  // Takes the value over (copy false, the source becomes VT_EMPTY) or copies it.
  _variant_t(VARIANT& value, bool copy);
  _variant_t(const _variant_t& other);
  _variant_t(_variant_t&& other) noexcept;
  // VT_I2, or VT_BOOL.
  _variant_t(short value, VARTYPE type = VT_I2);  // NOLINT(google-explicit-constructor)
  // VT_I4, or VT_ERROR.
  _variant_t(long value, VARTYPE type = VT_I4);  // NOLINT(google-explicit-constructor)
  _variant_t(float value);                       // NOLINT(google-explicit-constructor)
  // VT_R8, or VT_DATE.
  _variant_t(double value, VARTYPE type = VT_R8);  // NOLINT(google-explicit-constructor)
  _variant_t(const _bstr_t& value);                // NOLINT(google-explicit-constructor)
  _variant_t(const wchar_t* value);                // NOLINT(google-explicit-constructor)
  _variant_t(bool value);                          // NOLINT(google-explicit-constructor)
  _variant_t(char value);                          // NOLINT(google-explicit-constructor)
  _variant_t(signed char value);                   // NOLINT(google-explicit-constructor)
  _variant_t(unsigned char value);                 // NOLINT(google-explicit-constructor)
  _variant_t(unsigned short value);                // NOLINT(google-explicit-constructor)
  _variant_t(unsigned long value);                 // NOLINT(google-explicit-constructor)
  _variant_t(int value);                           // NOLINT(google-explicit-constructor)
  _variant_t(unsigned int value);                  // NOLINT(google-explicit-constructor)
  ~_variant_t();

  _variant_t& operator=(const VARIANT& value);
  _variant_t& operator=(const _variant_t& other);
  _variant_t& operator=(_variant_t&& other) noexcept;

  // The value as the type; throws the conversion's _com_error.
  operator short() const;           // NOLINT(google-explicit-constructor)
  operator long() const;            // NOLINT(google-explicit-constructor)
  operator float() const;           // NOLINT(google-explicit-constructor)
  operator double() const;          // NOLINT(google-explicit-constructor)
  operator bool() const;            // NOLINT(google-explicit-constructor)
  operator char() const;            // NOLINT(google-explicit-constructor)
  operator unsigned char() const;   // NOLINT(google-explicit-constructor)
  operator unsigned short() const;  // NOLINT(google-explicit-constructor)
  operator unsigned long() const;   // NOLINT(google-explicit-constructor)
  operator int() const;             // NOLINT(google-explicit-constructor)
  operator unsigned int() const;    // NOLINT(google-explicit-constructor)
  operator _bstr_t() const;         // NOLINT(google-explicit-constructor)

  void Clear();
  // Converts this value, or a copy of source, to the type in place.
  void ChangeType(VARTYPE type, const _variant_t* source = nullptr);
  // Takes the value over; the source becomes VT_EMPTY.
  void Attach(VARIANT& value);
  VARIANT Detach() noexcept;

  // The same type and content: VT_EMPTY and VT_NULL always; numbers, booleans,
  // errors, dates and currency by value (floating point by ==); texts by
  // length and characters; VT_DISPATCH and VT_UNKNOWN by pointer. Any other
  // type throws _com_error(E_INVALIDARG).
  bool operator==(const VARIANT& other) const;
  bool operator!=(const VARIANT& other) const { return !(*this == other); }
};

}  // namespace platform
