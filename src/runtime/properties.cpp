#include "runtime/properties.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "platform/win_error.h"
#include "runtime/exceptions.h"
#include "runtime/strings.h"
#include "runtime/translator.h"
#include "runtime/variant_conversion.h"

namespace portlib {

using platform::_bstr_t;
using platform::_variant_t;
using platform::LCID;
using platform::VARIANT;
using platform::VARTYPE;

namespace {

const std::wstring& Source() {
  static const std::wstring source = aux_std::SourceText(L"UniPortAux", L"Properties.cpp");
  return source;
}

std::wstring TextOf(const wchar_t* text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

// The value as text through the runtime's conversion; false when it has none.
bool ValueText(LCID locale, const VARIANT& value, int base, _bstr_t& out) {
  _variant_t copy(value);
  if (!aux_std::ChangeType(locale, platform::VT_BSTR, copy, base, false)) return false;
  out = _bstr_t(copy.Detach().bstrVal, false);
  return true;
}

template <class T>
int ThreeWay(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// What RangeCompare gives when a side is not a number.
constexpr int kUnordered = 2;

template <class T>
int RealCompare(T a, T b) {
  return std::isnan(a) || std::isnan(b) ? kUnordered : ThreeWay(a, b);
}

// Orders two values by the first one's type; both sides go through the
// platform's conversion to it.
int RangeCompare(const VARIANT& a, const VARIANT& b) {
  const _variant_t x(a);
  const _variant_t y(b);
  switch (a.vt) {
    case platform::VT_I2:
      return ThreeWay(static_cast<short>(x), static_cast<short>(y));
    case platform::VT_I4:
      return ThreeWay(static_cast<long>(x), static_cast<long>(y));
    case platform::VT_INT:
      return ThreeWay(static_cast<int>(x), static_cast<int>(y));
    case platform::VT_I1:
      return ThreeWay(static_cast<signed char>(static_cast<char>(x)),
                      static_cast<signed char>(static_cast<char>(y)));
    case platform::VT_UI1:
      return ThreeWay(static_cast<unsigned char>(x), static_cast<unsigned char>(y));
    case platform::VT_UI2:
      return ThreeWay(static_cast<unsigned short>(x), static_cast<unsigned short>(y));
    case platform::VT_UI4:
      return ThreeWay(static_cast<unsigned long>(x), static_cast<unsigned long>(y));
    case platform::VT_UINT:
      return ThreeWay(static_cast<unsigned int>(x), static_cast<unsigned int>(y));
    case platform::VT_BOOL:
      return ThreeWay(static_cast<bool>(x), static_cast<bool>(y));
    case platform::VT_R4:
      return RealCompare(static_cast<float>(x), static_cast<float>(y));
    case platform::VT_R8:
      return RealCompare(static_cast<double>(x), static_cast<double>(y));
    default:
      ThrowPropertyError(__LINE__, platform::kErrorUnsupportedType);
  }
}

// _variant_t equality, named once: both sides as _variant_t would leave C++20
// a choice between the operator and its reversed form.
bool Same(const _variant_t& a, const VARIANT& b) { return a == b; }

}  // namespace

void ThrowPropertyError(int line, std::uint32_t code) {
  throw aux_std::CWinException(line, Source().c_str(), L"__func__", code);
}

_bstr_t MakeBstr(const std::wstring& text) {
  platform::BSTR copy = platform::SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
  if (copy == nullptr) platform::_com_issue_error(platform::E_OUTOFMEMORY);
  return _bstr_t(copy, false);
}

std::wstring BstrText(const _bstr_t& text) {
  const wchar_t* chars = text;
  return chars != nullptr ? std::wstring(chars, text.length()) : std::wstring();
}

IOption::~IOption() = default;
IOptionList::~IOptionList() = default;
IProperty::~IProperty() = default;

// ---- COptionItem ----

COptionItem::COptionItem(const VARIANT& value, VARTYPE type, const wchar_t* text, const wchar_t* text2,
                         std::uint8_t flag, LCID locale)
    : m_text(TextOf(text)), m_text2(TextOf(text2)), m_value(value), m_flag(flag) {
  if (type != platform::VT_EMPTY && m_value.vt != type &&
      !aux_std::ChangeType(locale, type, m_value, 0, false))
    ThrowPropertyError(__LINE__, platform::kErrorInvalidParameter);
}

_variant_t COptionItem::GetValue() const { return m_value; }

_bstr_t COptionItem::GetText(LCID locale) const {
  if (!m_text.empty()) return MakeBstr(m_text);
  _bstr_t text;
  return ValueText(locale, m_value, 0, text) ? text : _bstr_t(L"???");
}

_bstr_t COptionItem::GetText2() const { return MakeBstr(m_text2); }

std::uint8_t COptionItem::GetFlag() const { return m_flag; }

bool COptionItem::IsEqual(const IOption& other) const {
  return Same(m_value, other.GetValue()) && GetText(kLocale1033) == other.GetText(kLocale1033);
}

// ---- COptionList ----

bool COptionList::ValueLess::operator()(const COptionItem& a, const COptionItem& b) const {
  return aux_std::CompareVariants(a.m_value, b.m_value) < 0;
}

COptionList::COptionList(VARTYPE elementType, bool insertionOrder)
    : m_elementType(elementType), m_insertionOrder(insertionOrder) {}

std::uint32_t COptionList::Count() const {
  return static_cast<std::uint32_t>(m_insertionOrder ? m_inserted.size() : m_sorted.size());
}

VARTYPE COptionList::GetType() const { return m_elementType; }

const COptionItem* COptionList::At(std::uint32_t index) const {
  if (index >= Count()) return nullptr;
  if (m_insertionOrder) return &m_inserted[index];
  return &*std::next(m_sorted.begin(), index);
}

COptionList::Enumerations& COptionList::CurrentEnumerations() const {
  return m_insertionOrder ? m_insertedEnumerations : m_sortedEnumerations;
}

const IOption* COptionList::GetAt(std::uint32_t index) const { return At(index); }

const IOption* COptionList::First(std::uint32_t& handle) const {
  if (Count() == 0) return nullptr;
  const std::uint32_t opened = m_nextHandle++;
  if (m_nextHandle == 0) m_nextHandle = 1;
  CurrentEnumerations()[opened] = 0;
  handle = opened;
  return At(0);
}

const IOption* COptionList::Next(std::uint32_t handle) const {
  Enumerations& enumerations = CurrentEnumerations();
  const auto it = enumerations.find(handle);
  if (it == enumerations.end()) return nullptr;
  const std::uint32_t count = Count();
  it->second = it->second + 1 < count ? it->second + 1 : count;
  return At(it->second);
}

bool COptionList::EndEnum(std::uint32_t handle) const { return CurrentEnumerations().erase(handle) != 0; }

bool COptionList::IsEqual(const IOptionList& other) const {
  if (GetType() != other.GetType() || Count() != other.Count()) return false;
  if (Count() == 0) return true;
  OptionEnumeration mine(*this);
  OptionEnumeration theirs(other);
  const IOption* a = mine.First();
  const IOption* b = theirs.First();
  for (; a != nullptr && b != nullptr; a = mine.Next(), b = theirs.Next()) {
    if (!a->IsEqual(*b)) return false;
  }
  return a == nullptr && b == nullptr;
}

bool COptionList::Contains(const VARIANT& value) const {
  const auto same = [&value](const COptionItem& option) {
    return aux_std::CompareVariants(option.m_value, value) == 0;
  };
  return m_insertionOrder ? std::any_of(m_inserted.begin(), m_inserted.end(), same)
                          : std::any_of(m_sorted.begin(), m_sorted.end(), same);
}

void COptionList::Clear(VARTYPE elementType) {
  if (m_insertionOrder) {
    m_inserted.clear();
  } else {
    m_sorted.clear();
  }
  CurrentEnumerations().clear();
  if (elementType != platform::VT_NULL) m_elementType = elementType;
}

bool COptionList::Add(const COptionItem& option, LCID locale) {
  COptionItem copy(option);
  if (!aux_std::ChangeType(locale, m_elementType, copy.m_value, 0, false)) return false;
  if (!m_insertionOrder) return m_sorted.insert(std::move(copy)).second;
  for (const COptionItem& present : m_inserted) {
    if (aux_std::CompareVariants(present.m_value, copy.m_value) == 0) return false;
  }
  m_inserted.push_back(std::move(copy));
  return true;
}

bool COptionList::AddValue(const VARIANT& value, const wchar_t* text, const wchar_t* text2, std::uint8_t flag,
                           LCID locale) {
  const COptionItem option(value, m_elementType, text, text2, flag, locale);
  if (option.m_value.vt != m_elementType) return false;
  return Add(option, locale);
}

void COptionList::Assign(const COptionList& other) {
  if (&other == this) {
    // The copy is the source while this list is cleared.
    const COptionList copy(other);  // NOLINT(performance-unnecessary-copy-initialization)
    Assign(copy);
    return;
  }
  Clear(platform::VT_NULL);
  m_sorted.clear();
  m_inserted.clear();
  m_insertionOrder = other.m_insertionOrder;
  m_nextHandle = 1;
  m_sortedEnumerations.clear();
  m_insertedEnumerations.clear();
  if (m_elementType == other.m_elementType) {
    m_sorted = other.m_sorted;
    m_inserted = other.m_inserted;
    return;
  }
  OptionEnumeration options(other);
  for (const IOption* option = options.First(); option != nullptr; option = options.Next()) {
    AddValue(option->GetValue(), option->GetText(kLocale1033), option->GetText2(), option->GetFlag(),
             kLocale1033);
  }
}

// ---- Constraints ----

bool VariantLess::operator()(const _variant_t& a, const _variant_t& b) const {
  return aux_std::CompareVariants(a, b) < 0;
}

CConstraintRule::CConstraintRule(const VARIANT& value, ValueSet allowed)
    : m_value(value), m_allowed(std::move(allowed)) {}

CConstraintRule::~CConstraintRule() = default;

_variant_t CConstraintRule::GetValue() const { return m_value; }

const CConstraintRule::ValueSet& CConstraintRule::GetAllowed() const { return m_allowed; }

bool CConstraintRule::Contains(const VARIANT& candidate) const {
  return std::any_of(m_allowed.begin(), m_allowed.end(), [&candidate](const _variant_t& allowed) {
    return aux_std::CompareVariants(allowed, candidate) == 0;
  });
}

CConstraint::CConstraint(const wchar_t* name, const std::vector<CConstraintRule>& rules)
    : m_name(TextOf(name)) {
  for (const CConstraintRule& rule : rules) m_rules.emplace(rule.GetValue(), rule);
}

CConstraint::~CConstraint() = default;

_bstr_t CConstraint::GetName() const { return MakeBstr(m_name); }

std::uint32_t CConstraint::Count() const { return static_cast<std::uint32_t>(m_rules.size()); }

bool CConstraint::Allows(const VARIANT& otherValue, const VARIANT& candidate) const {
  const auto rule = std::find_if(m_rules.begin(), m_rules.end(), [&otherValue](const auto& entry) {
    return aux_std::CompareVariants(entry.first, otherValue) == 0;
  });
  return rule == m_rules.end() || rule->second.Contains(candidate);
}

bool CConstraintTable::NameLess::operator()(const std::wstring& a, const std::wstring& b) const {
  return aux_std::Less(a, b);
}

CConstraintTable::CConstraintTable(const std::vector<CConstraint>& constraints) {
  for (const CConstraint& constraint : constraints) {
    m_constraints.emplace(BstrText(constraint.GetName()), constraint);
  }
}

CConstraintTable::~CConstraintTable() = default;

std::uint32_t CConstraintTable::Count() const { return static_cast<std::uint32_t>(m_constraints.size()); }

std::shared_ptr<CConstraint> CConstraintTable::Find(const wchar_t* name) const {
  const auto it = m_constraints.find(TextOf(name));
  return it != m_constraints.end() ? std::make_shared<CConstraint>(it->second) : nullptr;
}

std::shared_ptr<CConstraint> CConstraintTable::GetAt(std::uint32_t index) const {
  if (index >= m_constraints.size()) return nullptr;
  return std::make_shared<CConstraint>(std::next(m_constraints.begin(), index)->second);
}

// ---- CProperty ----

CProperty::CProperty(const wchar_t* name, std::uint32_t access, VARTYPE type, std::uint32_t flags,
                     std::uint8_t pl, const VARIANT& value)
    : m_name(TextOf(name)),
      m_access(access),
      m_kind(kFreeValue),
      m_type(type),
      m_flags(flags),
      m_pl(pl),
      m_options(type, false) {
  ForceSetValue(value);
  if (m_type == platform::VT_BOOL) MakeBoolean();
}

CProperty::CProperty(const wchar_t* name, std::uint32_t access, VARTYPE type, std::uint32_t flags,
                     std::uint8_t pl, const VARIANT& value, const VARIANT& minimum, const VARIANT& maximum)
    : m_name(TextOf(name)),
      m_access(access),
      m_kind(kRangeValue),
      m_type(type),
      m_flags(flags),
      m_pl(pl),
      m_minimum(minimum),
      m_maximum(maximum),
      m_options(type, false) {
  ForceSetValue(value);
  if (m_type == platform::VT_BOOL) MakeBoolean();
}

CProperty::CProperty(const wchar_t* name, std::uint32_t access, VARTYPE type, std::uint32_t flags,
                     std::uint8_t pl, const VARIANT& value, const COptionList& options)
    : m_name(TextOf(name)),
      m_access(access),
      m_kind(kOptionValue),
      m_type(type),
      m_flags(flags),
      m_pl(pl),
      m_options(type, false) {
  m_options.Assign(options);
  ForceSetValue(value);
}

CProperty::CProperty(const wchar_t* text)
    : CProperty(L"", kFullAccess, platform::VT_EMPTY, 0, 0, _variant_t()) {
  FromText(text);
}

// The bounds of a boolean range go: an options property has none, and its
// text could not carry them.
void CProperty::MakeBoolean() {
  m_minimum.Clear();
  m_maximum.Clear();
  m_options.Clear(platform::VT_BOOL);
  m_options.AddValue(_variant_t(false), nullptr, nullptr, 0, kLocale1033);
  m_options.AddValue(_variant_t(true), nullptr, nullptr, 0, kLocale1033);
  m_kind = kOptionValue;
}

_bstr_t CProperty::GetName() const { return MakeBstr(m_name); }
std::uint32_t CProperty::GetAccess() const { return m_access; }
std::uint32_t CProperty::GetKind() const { return m_kind; }
VARTYPE CProperty::GetType() const { return m_type; }
std::uint32_t CProperty::GetFlags() const { return m_flags; }
std::uint8_t CProperty::GetPL() const { return m_pl; }
_variant_t CProperty::GetValue() const { return m_value; }
_variant_t CProperty::GetMin() const { return m_minimum; }
_variant_t CProperty::GetMax() const { return m_maximum; }
_bstr_t CProperty::GetText1() const { return MakeBstr(m_text1); }
_bstr_t CProperty::GetText2() const { return MakeBstr(m_text2); }
void CProperty::SetText1(const wchar_t* text) { m_text1 = TextOf(text); }
void CProperty::SetText2(const wchar_t* text) { m_text2 = TextOf(text); }
const COptionList& CProperty::GetOptions() const { return m_options; }
COptionList& CProperty::GetOptions() { return m_options; }

_bstr_t CProperty::GetValueText(LCID locale) const {
  if (m_value.vt == platform::VT_EMPTY) return _bstr_t(L"");
  if ((m_value.vt & platform::VT_ARRAY) != 0) {
    const platform::SAFEARRAY* array = (m_value.vt & platform::VT_BYREF) != 0
                                           ? *static_cast<platform::SAFEARRAY**>(m_value.byref)
                                           : m_value.parray;
    // The product of the extents: a sum would miscount every array of more
    // than one dimension.
    const std::uint32_t dimensions = platform::SafeArrayGetDim(array);
    long long elements = dimensions != 0 ? 1 : 0;
    for (std::uint32_t dimension = 1; dimension <= dimensions; ++dimension) {
      std::int32_t lower = 0;
      std::int32_t upper = -1;
      platform::SafeArrayGetLBound(array, dimension, &lower);
      platform::SafeArrayGetUBound(array, dimension, &upper);
      elements *= static_cast<long long>(upper) - lower + 1;
    }
    std::wstring blob = L"BLOB";
    std::wstring bytes = L"Bytes";
    aux_std::GetTranslator().Translate(blob);
    aux_std::GetTranslator().Translate(bytes);
    std::wstring text;
    aux_std::Format(text, L"%ls: %I64d %ls", blob.c_str(),
                    elements * static_cast<long long>(platform::SafeArrayGetElemsize(array)), bytes.c_str());
    return MakeBstr(text);
  }
  _bstr_t text;
  const int base = (m_flags & kHexFlag) != 0 ? 16 : 0;
  return ValueText(locale, m_value, base, text) ? text : _bstr_t(L"???");
}

_bstr_t CProperty::GetDisplayText(LCID locale) const {
  if (m_kind == kOptionValue) {
    OptionEnumeration options(m_options);
    for (const IOption* option = options.First(); option != nullptr; option = options.Next()) {
      if (Same(option->GetValue(), m_value)) return option->GetText(locale);
    }
  }
  return GetValueText(locale);
}

bool CProperty::SetValue(const VARIANT& value, LCID locale) {
  const int base = (m_flags & kHexFlag) != 0 ? 16 : 0;
  _variant_t candidate(value);
  if (m_access == kReadOnly) {
    return aux_std::ChangeType(locale, m_type, candidate, base, false) && Same(candidate, m_value);
  }
  if (value.vt == platform::VT_EMPTY || value.vt == platform::VT_NULL) {
    m_value = std::move(candidate);
    return true;
  }
  if (!aux_std::ChangeType(locale, m_type, candidate, base, false)) return false;

  if (m_kind == kOptionValue) {
    OptionEnumeration options(m_options);
    const _bstr_t candidateText = m_type == platform::VT_BSTR ? static_cast<_bstr_t>(candidate) : _bstr_t();
    for (const IOption* option = options.First(); option != nullptr; option = options.Next()) {
      const _variant_t optionValue = option->GetValue();
      // Texts match whole: one that differs only past a NUL is another text.
      const bool match = m_type == platform::VT_BSTR ? candidateText == static_cast<_bstr_t>(optionValue)
                                                     : Same(optionValue, candidate);
      if (match) {
        m_value = optionValue;
        return true;
      }
    }
    return false;
  }
  if (m_kind == kRangeValue) {
    bool inside = false;
    if (m_type == platform::VT_BSTR) {
      const std::uint32_t length = platform::SysStringLen(candidate.bstrVal);
      inside =
          length >= static_cast<unsigned int>(m_minimum) && length <= static_cast<unsigned int>(m_maximum);
    } else {
      // NaN lies inside no range: it orders against neither bound.
      const int low = RangeCompare(candidate, m_minimum);
      const int high = RangeCompare(candidate, m_maximum);
      inside = low != kUnordered && high != kUnordered && low >= 0 && high <= 0;
    }
    if (!inside) return false;
  }
  m_value = std::move(candidate);
  return true;
}

bool CProperty::ForceSetValue(const VARIANT& value) {
  struct RestoreAccess {
    std::uint32_t& access;
    std::uint32_t saved;
    ~RestoreAccess() { access = saved; }
  } restore{m_access, m_access};
  m_access = kFullAccess;
  return SetValue(value, kLocale1033);
}

std::shared_ptr<CConstraintTable> CProperty::GetConstraints() const {
  return m_constraints.Count() != 0 ? std::make_shared<CConstraintTable>(m_constraints) : nullptr;
}

bool CProperty::IsEqual(const IProperty& other, bool compareValues) const {
  if (compareValues &&
      (!Same(m_value, other.GetValue()) || GetValueText(kLocale1033) != other.GetValueText(kLocale1033))) {
    return false;
  }
  if (GetName() != other.GetName() || m_access != other.GetAccess() || m_kind != other.GetKind() ||
      m_type != other.GetType()) {
    return false;
  }
  if (!Same(m_minimum, other.GetMin()) || !Same(m_maximum, other.GetMax())) return false;
  const IOptionList& theirs = other.GetOptions();
  if (m_options.Count() == 0 && theirs.Count() == 0) return true;
  return m_options.IsEqual(theirs);
}

std::shared_ptr<IProperty> CProperty::Clone() const { return std::make_shared<CProperty>(*this); }

}  // namespace portlib
