#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/export.h"
#include "platform/ole_variant.h"

// The port library's settings: a property is a named VARIANT that knows its
// declared type and the values it may take (free, from an option list, or
// within a range). The classes are plain objects without locks, used by one
// thread at a time. Library refusals throw aux_std::CWinException (87
// invalid parameter, 1630 unsupported type); the platform's VARIANT helpers
// throw _com_error.
//
// "Equal" below is _variant_t equality: the same type and content; it throws
// _com_error(E_INVALIDARG) for types it cannot compare (VT_I8, arrays, ...).
// Option lists order and match values with aux_std::CompareVariants.
namespace portlib {

inline constexpr platform::LCID kLocale1033 = 1033;

// Access of a property.
inline constexpr std::uint32_t kFullAccess = 0;
inline constexpr std::uint32_t kReadOnly = 1;

// Kind of a property.
inline constexpr std::uint32_t kFreeValue = 0;
inline constexpr std::uint32_t kOptionValue = 1;
inline constexpr std::uint32_t kRangeValue = 2;

// Flags bit 0: the value is shown and parsed as hexadecimal text.
inline constexpr std::uint32_t kHexFlag = 0x1;

// Throws the library's refusal: CWinException from "Properties", "__func__".
[[noreturn]] SONDREL_API void ThrowPropertyError(int line, std::uint32_t code);

// A text as a BSTR of its whole length, and back (null reads as empty).
SONDREL_API platform::_bstr_t MakeBstr(const std::wstring& text);
SONDREL_API std::wstring BstrText(const platform::_bstr_t& text);

class SONDREL_API IOption {
 public:
  virtual ~IOption();
  virtual platform::_variant_t GetValue() const = 0;
  virtual platform::_bstr_t GetText(platform::LCID locale) const = 0;
  virtual platform::_bstr_t GetText2() const = 0;
  virtual std::uint8_t GetFlag() const = 0;
  virtual bool IsEqual(const IOption& other) const = 0;
};

// An option pointer handed out by a list stays valid until the list changes.
// Enumerations (First, Next, EndEnum) are bookkeeping, not content: they work
// on a const list.
class SONDREL_API IOptionList {
 public:
  virtual ~IOptionList();
  virtual std::uint32_t Count() const = 0;
  virtual platform::VARTYPE GetType() const = 0;
  virtual const IOption* GetAt(std::uint32_t index) const = 0;
  virtual const IOption* First(std::uint32_t& handle) const = 0;
  virtual const IOption* Next(std::uint32_t handle) const = 0;
  virtual bool EndEnum(std::uint32_t handle) const = 0;
  virtual bool IsEqual(const IOptionList& other) const = 0;
  virtual bool Contains(const platform::VARIANT& value) const = 0;
};

// One enumeration of a list, ended on every way out of its scope.
class OptionEnumeration {
 public:
  explicit OptionEnumeration(const IOptionList& list) : list_(list) {}
  ~OptionEnumeration() {
    if (handle_ != 0) list_.EndEnum(handle_);
  }
  OptionEnumeration(const OptionEnumeration&) = delete;
  OptionEnumeration& operator=(const OptionEnumeration&) = delete;

  const IOption* First() { return list_.First(handle_); }
  const IOption* Next() { return list_.Next(handle_); }

 private:
  const IOptionList& list_;
  std::uint32_t handle_ = 0;
};

// One allowed value with its label, a second text and a flag; the second
// text and the flag are carried, never interpreted.
class SONDREL_API COptionItem : public IOption {
 public:
  // A type other than 0 converts the value to it (aux_std::ChangeType, base
  // 0); a value that does not convert throws code 87. A null text is empty.
  COptionItem(const platform::VARIANT& value, platform::VARTYPE type, const wchar_t* text,
              const wchar_t* text2, std::uint8_t flag, platform::LCID locale);

  platform::_variant_t GetValue() const override;
  // The label, or when it is empty the value as text ("???" when it has none).
  platform::_bstr_t GetText(platform::LCID locale) const override;
  platform::_bstr_t GetText2() const override;
  std::uint8_t GetFlag() const override;
  // Equal values and the same GetText(1033).
  bool IsEqual(const IOption& other) const override;

 private:
  friend class COptionList;

  std::wstring m_text;
  std::wstring m_text2;
  platform::_variant_t m_value;
  std::uint8_t m_flag = 0;
};

// The allowed values of one property, all of the list's element type, one
// option per value. Kept in the order they were added (insertion order) or
// ascending by value.
class SONDREL_API COptionList : public IOptionList {
 public:
  COptionList(platform::VARTYPE elementType, bool insertionOrder);

  std::uint32_t Count() const override;
  platform::VARTYPE GetType() const override;
  // Null when index is not below Count().
  const IOption* GetAt(std::uint32_t index) const override;
  // Null for an empty list, leaving handle untouched; otherwise opens an
  // enumeration under a new handle (never 0) and returns the first option.
  const IOption* First(std::uint32_t& handle) const override;
  // Null for an unknown handle or at the end; the handle stays open.
  const IOption* Next(std::uint32_t handle) const override;
  // True when the handle was open.
  bool EndEnum(std::uint32_t handle) const override;
  // The same element type and count, and pairwise equal options.
  bool IsEqual(const IOptionList& other) const override;
  bool Contains(const platform::VARIANT& value) const override;

  bool InsertionOrder() const { return m_insertionOrder; }
  // Removes the options and their enumerations; VT_NULL keeps the element
  // type. Handles are not reused.
  void Clear(platform::VARTYPE elementType);
  // Adds a copy converted to the element type; false when it does not
  // convert or its value is already present.
  bool Add(const COptionItem& option, platform::LCID locale);
  // Builds COptionItem(value, element type, ...) (throws code 87) and adds it.
  bool AddValue(const platform::VARIANT& value, const wchar_t* text, const wchar_t* text2, std::uint8_t flag,
                platform::LCID locale);
  // Takes the other list's options and order, converting them to this
  // list's element type when it differs; handles start again at 1.
  void Assign(const COptionList& other);

 private:
  struct ValueLess {
    bool operator()(const COptionItem& a, const COptionItem& b) const;
  };
  using Enumerations = std::map<std::uint32_t, std::uint32_t>;

  const COptionItem* At(std::uint32_t index) const;
  Enumerations& CurrentEnumerations() const;

  platform::VARTYPE m_elementType;
  bool m_insertionOrder;
  std::set<COptionItem, ValueLess> m_sorted;
  std::vector<COptionItem> m_inserted;
  // Handle -> index of the option an enumeration stands on, per storage.
  mutable std::uint32_t m_nextHandle = 1;
  mutable Enumerations m_sortedEnumerations;
  mutable Enumerations m_insertedEnumerations;
};

struct SONDREL_API VariantLess {
  bool operator()(const platform::_variant_t& a, const platform::_variant_t& b) const;
};

// The values a property may take while another property has one value.
class SONDREL_API CConstraintRule {
 public:
  using ValueSet = std::set<platform::_variant_t, VariantLess>;
  CConstraintRule(const platform::VARIANT& value, ValueSet allowed);
  virtual ~CConstraintRule();
  virtual platform::_variant_t GetValue() const;
  virtual const ValueSet& GetAllowed() const;
  // False for an empty set.
  virtual bool Contains(const platform::VARIANT& candidate) const;

 private:
  platform::_variant_t m_value;
  ValueSet m_allowed;
};

// The rules of this property per value of another property.
class SONDREL_API CConstraint {
 public:
  CConstraint(const wchar_t* name, const std::vector<CConstraintRule>& rules);
  virtual ~CConstraint();
  virtual platform::_bstr_t GetName() const;
  virtual std::uint32_t Count() const;
  // True when no rule names otherValue.
  virtual bool Allows(const platform::VARIANT& otherValue, const platform::VARIANT& candidate) const;

 private:
  std::wstring m_name;
  std::map<platform::_variant_t, CConstraintRule, VariantLess> m_rules;
};

// Constraints by the other property's name. Nothing in the library fills a
// property's table; it travels with copies and clones.
class SONDREL_API CConstraintTable {
 public:
  CConstraintTable() = default;
  explicit CConstraintTable(const std::vector<CConstraint>& constraints);
  virtual ~CConstraintTable();
  virtual std::uint32_t Count() const;
  // Copies; empty when absent.
  virtual std::shared_ptr<CConstraint> Find(const wchar_t* name) const;
  virtual std::shared_ptr<CConstraint> GetAt(std::uint32_t index) const;

 private:
  struct NameLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
  };
  std::map<std::wstring, CConstraint, NameLess> m_constraints;
};

class SONDREL_API IProperty {
 public:
  virtual ~IProperty();
  virtual platform::_bstr_t GetName() const = 0;
  virtual std::uint32_t GetAccess() const = 0;
  virtual std::uint32_t GetKind() const = 0;
  virtual platform::VARTYPE GetType() const = 0;
  virtual std::uint32_t GetFlags() const = 0;
  virtual std::uint8_t GetPL() const = 0;
  virtual platform::_variant_t GetValue() const = 0;
  virtual platform::_variant_t GetMin() const = 0;
  virtual platform::_variant_t GetMax() const = 0;
  virtual platform::_bstr_t GetValueText(platform::LCID locale) const = 0;
  virtual platform::_bstr_t GetDisplayText(platform::LCID locale) const = 0;
  virtual bool SetValue(const platform::VARIANT& value, platform::LCID locale) = 0;
  virtual const IOptionList& GetOptions() const = 0;
  virtual std::shared_ptr<CConstraintTable> GetConstraints() const = 0;
  virtual bool IsEqual(const IProperty& other, bool compareValues) const = 0;
  virtual platform::_bstr_t GetText1() const = 0;
  virtual platform::_bstr_t GetText2() const = 0;
  virtual std::shared_ptr<IProperty> Clone() const = 0;
  // The text form (property_text.h). A text that does not parse throws and
  // leaves the property as it was.
  virtual void FromText(const wchar_t* text) = 0;
  virtual platform::_bstr_t ToText() const = 0;
};

class SONDREL_API CProperty : public IProperty {
 public:
  // The value is assigned as SetValue(value, 1033) with full access; a value
  // that is refused leaves the property empty. A free or range property of
  // type VT_BOOL becomes an options property with the options false, true
  // (and no bounds).
  CProperty(const wchar_t* name, std::uint32_t access, platform::VARTYPE type, std::uint32_t flags,
            std::uint8_t pl, const platform::VARIANT& value);
  // Range: minimum and maximum are kept as given.
  CProperty(const wchar_t* name, std::uint32_t access, platform::VARTYPE type, std::uint32_t flags,
            std::uint8_t pl, const platform::VARIANT& value, const platform::VARIANT& minimum,
            const platform::VARIANT& maximum);
  // Options: the list is taken with COptionList::Assign.
  CProperty(const wchar_t* name, std::uint32_t access, platform::VARTYPE type, std::uint32_t flags,
            std::uint8_t pl, const platform::VARIANT& value, const COptionList& options);
  // An empty free property of type VT_EMPTY, then FromText(text).
  explicit CProperty(const wchar_t* text);

  platform::_bstr_t GetName() const override;
  std::uint32_t GetAccess() const override;
  std::uint32_t GetKind() const override;
  platform::VARTYPE GetType() const override;
  std::uint32_t GetFlags() const override;
  std::uint8_t GetPL() const override;
  platform::_variant_t GetValue() const override;
  platform::_variant_t GetMin() const override;
  platform::_variant_t GetMax() const override;
  // Empty for an empty value, "BLOB: n Bytes" (words translated) for an
  // array, else the value as text (hexadecimal with kHexFlag); "???" when it
  // has none.
  platform::_bstr_t GetValueText(platform::LCID locale) const override;
  // GetValueText, or the text of the option equal to the value.
  platform::_bstr_t GetDisplayText(platform::LCID locale) const override;
  // Converts to the declared type (base 16 with kHexFlag). Read-only: only
  // answers whether the converted value equals the current one. VT_EMPTY
  // and VT_NULL clear the value. Options match by equality (texts whole,
  // character by character), ranges include their bounds (texts by their
  // length) and hold no NaN. False leaves the value as it was.
  bool SetValue(const platform::VARIANT& value, platform::LCID locale) override;
  const COptionList& GetOptions() const override;
  // Empty unless the table holds an entry.
  std::shared_ptr<CConstraintTable> GetConstraints() const override;
  // Names, access, kind, type, bounds and options; with compareValues also
  // the values and their texts. Flags, PL and the free texts do not count.
  bool IsEqual(const IProperty& other, bool compareValues) const override;
  platform::_bstr_t GetText1() const override;
  platform::_bstr_t GetText2() const override;
  std::shared_ptr<IProperty> Clone() const override;
  void FromText(const wchar_t* text) override;
  platform::_bstr_t ToText() const override;

  void SetText1(const wchar_t* text);
  void SetText2(const wchar_t* text);
  // The list itself, for changing it.
  COptionList& GetOptions();
  // SetValue(value, 1033) as if the access were full.
  bool ForceSetValue(const platform::VARIANT& value);

 private:
  void MakeBoolean();

  std::wstring m_name;
  std::uint32_t m_access = kFullAccess;
  std::uint32_t m_kind = kFreeValue;
  platform::VARTYPE m_type = platform::VT_EMPTY;
  std::uint32_t m_flags = 0;
  std::uint8_t m_pl = 0;
  platform::_variant_t m_value;
  platform::_variant_t m_minimum;
  platform::_variant_t m_maximum;
  COptionList m_options;
  CConstraintTable m_constraints;
  std::wstring m_text1;
  std::wstring m_text2;
};

}  // namespace portlib
