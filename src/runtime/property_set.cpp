#include "runtime/property_set.h"

#include <cwchar>

#include "platform/win_error.h"
#include "runtime/strings.h"

namespace portlib {

using platform::_bstr_t;
using platform::VARIANT;

namespace {

std::wstring TextOf(const wchar_t* text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

}  // namespace

IPropertySet::~IPropertySet() = default;

bool CPropertySet::NameLess::operator()(const std::wstring& a, const std::wstring& b) const {
  return aux_std::Less(a, b);
}

std::uint32_t CPropertySet::Count() const { return static_cast<std::uint32_t>(m_properties.size()); }

void CPropertySet::Clear() {
  m_index.clear();
  m_properties.clear();
}

bool CPropertySet::Add(const std::shared_ptr<IProperty>& property) {
  if (property == nullptr) return false;
  if (!m_index.emplace(BstrText(property->GetName()), Count()).second) return false;
  m_properties.push_back(property);
  return true;
}

bool CPropertySet::AddCopy(const IProperty& property) { return Add(property.Clone()); }

std::shared_ptr<IProperty> CPropertySet::GetAt(std::uint32_t index) const {
  return index < m_properties.size() ? m_properties[index] : nullptr;
}

std::shared_ptr<IProperty> CPropertySet::Find(const wchar_t* name) const {
  const auto it = m_index.find(TextOf(name));
  return it != m_index.end() ? m_properties[it->second] : nullptr;
}

bool CPropertySet::SetValueAt(std::uint32_t index, const VARIANT& value) {
  const std::shared_ptr<IProperty> property = GetAt(index);
  return property != nullptr && property->SetValue(value, kLocale1033);
}

bool CPropertySet::SetValue(const wchar_t* name, const VARIANT& value) {
  const std::shared_ptr<IProperty> property = Find(name);
  return property != nullptr && property->SetValue(value, kLocale1033);
}

bool CPropertySet::IsEqual(const IPropertySet& other, bool compareValues) const {
  if (Count() != other.Count()) return false;
  for (std::uint32_t i = 0; i < Count(); ++i) {
    const std::shared_ptr<IProperty> theirs = other.GetAt(i);
    if (m_properties[i] == nullptr || theirs == nullptr)
      ThrowPropertyError(__LINE__, platform::kErrorInternalError);
    if (!m_properties[i]->IsEqual(*theirs, compareValues)) return false;
  }
  return true;
}

std::shared_ptr<IPropertySet> CPropertySet::Clone() const {
  auto copy = std::make_shared<CPropertySet>();
  copy->m_index = m_index;
  copy->m_properties.reserve(m_properties.size());
  for (const std::shared_ptr<IProperty>& property : m_properties)
    copy->m_properties.push_back(property->Clone());
  return copy;
}

_bstr_t CPropertySet::ToText() const {
  std::wstring text;
  for (const std::shared_ptr<IProperty>& property : m_properties) text += BstrText(property->ToText()) + L";";
  return MakeBstr(text);
}

void CPropertySet::FromText(const wchar_t* text) {
  Clear();
  std::vector<std::wstring> pieces;
  aux_std::Split(TextOf(text), L';', pieces, false);
  for (const std::wstring& piece : pieces) {
    CProperty property(L"", kFullAccess, platform::VT_EMPTY, 0, 0, platform::_variant_t());
    property.FromText(piece.c_str());
    AddCopy(property);
  }
}

// ---- CPortFunction ----

CPortFunction::CPortFunction(const wchar_t* name, std::uint8_t flag) : m_name(TextOf(name)), m_flag(flag) {}

CPortFunction::~CPortFunction() = default;

std::wstring CPortFunction::GetName() const { return m_name; }

std::uint8_t CPortFunction::GetFlag() const { return m_flag; }

std::shared_ptr<IPropertySet> CPortFunction::CreateParameters() const {
  return std::make_shared<CPropertySet>();
}

}  // namespace portlib
