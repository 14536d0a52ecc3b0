#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/export.h"
#include "platform/ole_variant.h"
#include "runtime/properties.h"

// A port's settings, and the parameters of its named operations, as an
// ordered set of properties found by name (exactly, case-sensitively). The
// text form is described in property_text.h.
namespace portlib {

class SONDREL_API IPropertySet {
 public:
  virtual ~IPropertySet();
  virtual std::uint32_t Count() const = 0;
  virtual void Clear() = 0;
  virtual bool Add(const std::shared_ptr<IProperty>& property) = 0;
  virtual std::shared_ptr<IProperty> GetAt(std::uint32_t index) const = 0;
  virtual std::shared_ptr<IProperty> Find(const wchar_t* name) const = 0;
  virtual bool SetValueAt(std::uint32_t index, const platform::VARIANT& value) = 0;
  virtual bool SetValue(const wchar_t* name, const platform::VARIANT& value) = 0;
  virtual bool IsEqual(const IPropertySet& other, bool compareValues) const = 0;
  virtual std::shared_ptr<IPropertySet> Clone() const = 0;
  virtual void FromText(const wchar_t* text) = 0;
  virtual platform::_bstr_t ToText() const = 0;
};

// A copy shares the property objects; Clone copies them.
class SONDREL_API CPropertySet : public IPropertySet {
 public:
  CPropertySet() = default;

  std::uint32_t Count() const override;
  void Clear() override;
  // False, changing nothing, for a name already present (or no property).
  bool Add(const std::shared_ptr<IProperty>& property) override;
  // Empty when index is not below Count().
  std::shared_ptr<IProperty> GetAt(std::uint32_t index) const override;
  std::shared_ptr<IProperty> Find(const wchar_t* name) const override;
  // False without such a property; else its SetValue(value, 1033).
  bool SetValueAt(std::uint32_t index, const platform::VARIANT& value) override;
  bool SetValue(const wchar_t* name, const platform::VARIANT& value) override;
  // Equal counts and, position by position, equal properties.
  bool IsEqual(const IPropertySet& other, bool compareValues) const override;
  std::shared_ptr<IPropertySet> Clone() const override;
  // Replaces the contents by the properties read from the text; a repeated
  // name is dropped. A piece that does not parse throws, and the properties
  // read before it stay.
  void FromText(const wchar_t* text) override;
  platform::_bstr_t ToText() const override;

  bool AddCopy(const IProperty& property);

 private:
  struct NameLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
  };
  std::map<std::wstring, std::uint32_t, NameLess> m_index;
  std::vector<std::shared_ptr<IProperty>> m_properties;
};

// The descriptor of a named operation of a port; the operations derive from
// it and give their own parameter sets.
class SONDREL_API CPortFunction {
 public:
  CPortFunction(const wchar_t* name, std::uint8_t flag);
  virtual ~CPortFunction();
  virtual std::wstring GetName() const;
  virtual std::uint8_t GetFlag() const;
  // A new, empty set.
  virtual std::shared_ptr<IPropertySet> CreateParameters() const;

 private:
  std::wstring m_name;
  std::uint8_t m_flag;
};

}  // namespace portlib
