#include "runtime/registry_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/text_codec.h"

namespace {

using platform::RegRoot;
using platform::RegType;
using platform::RegValue;

// A key of its own under HKLM, removed afterwards.
class RegistryHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override { reg().CreateKey(RegRoot::LocalMachine, kKey); }
  void TearDown() override { reg().DeleteKey(RegRoot::LocalMachine, kKey); }
  static platform::Registry& reg() { return platform::Registry::Instance(); }
  static void set(const wchar_t* name, RegValue value) {
    reg().SetValue(RegRoot::LocalMachine, kKey, name, value);
  }

  static constexpr const wchar_t* kKey = L"Software\\HelperTest";
};

TEST_F(RegistryHelpersTest, ReadsTextValuesAndKeepsTheDefaultOtherwise) {
  set(L"Plain", {RegType::String, L"hello", 0});
  set(L"Expand", {RegType::ExpandString, L"%TEMP%\\x", 0});
  set(L"Number", {RegType::Dword, L"", 26});
  set(L"Embedded", {RegType::String, std::wstring(L"ab\0cd", 5), 0});
  set(L"", {RegType::String, L"default value", 0});
  const struct {
    const wchar_t* key;
    const wchar_t* name;
    const wchar_t* def;
    bool ok;
    const wchar_t* text;
  } rows[] = {
      {kKey, L"Plain", L"dflt", true, L"hello"},
      {kKey, L"Expand", nullptr, true, L"%TEMP%\\x"},  // not expanded
      {kKey, L"Number", L"dflt", false, L"dflt"},
      {kKey, L"Missing", L"dflt", false, L"dflt"},
      {kKey, L"Missing", nullptr, false, L""},
      {kKey, L"Embedded", nullptr, true, L"ab"},
      {kKey, nullptr, nullptr, true, L"default value"},
      {L"Software\\NoSuchKeyForHelpers", L"Plain", L"dflt", false, L"dflt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(platform::WideToUtf8(row.name ? row.name : L"(default)"));
    std::wstring text = L"junk";
    EXPECT_EQ(aux_std::ReadRegString(RegRoot::LocalMachine, row.key, row.name, text, row.def), row.ok);
    EXPECT_EQ(text, row.text);
  }
}

TEST_F(RegistryHelpersTest, ListsSubkeysInOrderAndAnEmptyListForAKeyWithout) {
  std::vector<std::wstring> names{L"junk"};
  EXPECT_TRUE(aux_std::EnumRegSubkeys(RegRoot::LocalMachine, kKey, names));
  EXPECT_TRUE(names.empty());

  reg().CreateKey(RegRoot::LocalMachine, std::wstring(kKey) + L"\\Beta");
  reg().CreateKey(RegRoot::LocalMachine, std::wstring(kKey) + L"\\Alpha");
  reg().CreateKey(RegRoot::LocalMachine, std::wstring(kKey) + L"\\Alpha\\Deeper");
  EXPECT_TRUE(aux_std::EnumRegSubkeys(RegRoot::LocalMachine, kKey, names));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Beta", L"Alpha"}));

  names = {L"junk"};
  EXPECT_FALSE(aux_std::EnumRegSubkeys(RegRoot::LocalMachine, L"Software\\NoSuchKeyForHelpers", names));
  EXPECT_TRUE(names.empty());
}

TEST_F(RegistryHelpersTest, ListingStopsAtANameTooLongForTheBuffer) {
  reg().CreateKey(RegRoot::LocalMachine, std::wstring(kKey) + L"\\First");
  reg().CreateKey(RegRoot::LocalMachine, std::wstring(kKey) + L"\\" + std::wstring(256, L'n'));
  reg().CreateKey(RegRoot::LocalMachine, std::wstring(kKey) + L"\\Third");
  std::vector<std::wstring> names;
  EXPECT_TRUE(aux_std::EnumRegSubkeys(RegRoot::LocalMachine, kKey, names));
  EXPECT_EQ(names, std::vector<std::wstring>{L"First"});
}

}  // namespace
