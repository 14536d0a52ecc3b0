#include "platform/registry.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/text_codec.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace platform {
namespace {

using Names = std::vector<std::wstring>;

RegValue Sz(const std::wstring& text) { return {RegType::String, text, 0}; }
RegValue ExpandSz(const std::wstring& text) { return {RegType::ExpandString, text, 0}; }
RegValue Dword(std::uint32_t value) { return {RegType::Dword, {}, value}; }

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { reg.Clear(); }
  void TearDown() override { reg.Clear(); }

  // The value, or a String holding "<missing>" when there is none.
  RegValue Get(RegRoot root, const std::wstring& key, const std::wstring& name) const {
    RegValue out = Sz(L"<missing>");
    reg.GetValue(root, key, name, out);
    return out;
  }

  Registry& reg = Registry::Instance();
};

void ExpectValue(const RegValue& expected, const RegValue& actual) {
  EXPECT_EQ(actual.type, expected.type);
  if (expected.type == RegType::Dword)
    EXPECT_EQ(actual.dword, expected.dword);
  else
    EXPECT_EQ(actual.text, expected.text);
}

TEST_F(RegistryTest, StoresEachValueType) {
  const struct {
    const wchar_t* name;
    RegValue value;
  } rows[] = {
      {L"Text", Sz(L"COM3:")}, {L"Empty", Sz(L"")},          {L"Expand", ExpandSz(L"%HOME%\\bt")},
      {L"Zero", Dword(0)},     {L"Max", Dword(0xFFFFFFFFu)}, {L"", Sz(L"default value")},
  };
  for (const auto& row : rows) reg.SetValue(RegRoot::LocalMachine, L"Drivers\\BT", row.name, row.value);
  for (const auto& row : rows) {
    SCOPED_TRACE(WideToUtf8(row.name));
    ExpectValue(row.value, Get(RegRoot::LocalMachine, L"Drivers\\BT", row.name));
  }
  EXPECT_TRUE(reg.KeyExists(RegRoot::LocalMachine, L"Drivers")) << "parents are created";

  reg.SetValue(RegRoot::LocalMachine, L"Drivers\\BT", L"Text", Dword(7));
  ExpectValue(Dword(7), Get(RegRoot::LocalMachine, L"Drivers\\BT", L"Text"));
}

TEST_F(RegistryTest, NamesMatchWithoutCaseButKeepTheirCase) {
  reg.SetValue(RegRoot::LocalMachine, L"Software\\Maker", L"Port", Sz(L"COM1:"));
  ExpectValue(Sz(L"COM1:"), Get(RegRoot::LocalMachine, L"SOFTWARE\\maker", L"pORT"));

  reg.SetValue(RegRoot::LocalMachine, L"software\\MAKER", L"PORT", Sz(L"COM2:"));
  Names names;
  ASSERT_TRUE(reg.SubKeys(RegRoot::LocalMachine, L"", names));
  EXPECT_EQ(names, Names{L"Software"});
  ASSERT_TRUE(reg.SubKeys(RegRoot::LocalMachine, L"Software", names));
  EXPECT_EQ(names, Names{L"Maker"});
  ASSERT_TRUE(reg.ValueNames(RegRoot::LocalMachine, L"Software\\Maker", names));
  EXPECT_EQ(names, Names{L"Port"});
  ExpectValue(Sz(L"COM2:"), Get(RegRoot::LocalMachine, L"Software\\Maker", L"Port"));

  // Only ASCII letters fold, and roots are separate trees.
  reg.SetValue(RegRoot::LocalMachine, L"\u00C4", L"v", Dword(1));
  EXPECT_FALSE(reg.KeyExists(RegRoot::LocalMachine, L"\u00E4"));
  EXPECT_FALSE(reg.KeyExists(RegRoot::CurrentUser, L"Software"));
}

TEST_F(RegistryTest, IgnoresStrayBackslashesInPaths) {
  reg.SetValue(RegRoot::CurrentUser, L"\\A\\\\B\\", L"v", Dword(5));
  ExpectValue(Dword(5), Get(RegRoot::CurrentUser, L"A\\B", L"v"));
  ExpectValue(Dword(5), Get(RegRoot::CurrentUser, L"\\\\A\\B\\\\", L"v"));
  Names names;
  ASSERT_TRUE(reg.SubKeys(RegRoot::CurrentUser, L"A", names));
  EXPECT_EQ(names, Names{L"B"});
}

TEST_F(RegistryTest, EnumeratesSubKeysInCreationOrder) {
  for (const wchar_t* name : {L"Zeta", L"Alpha", L"Mid"})
    ASSERT_TRUE(reg.CreateKey(RegRoot::LocalMachine, std::wstring(L"Drivers\\Active\\") + name));
  reg.CreateKey(RegRoot::LocalMachine, L"Drivers\\Active\\Alpha\\Child");
  reg.CreateKey(RegRoot::LocalMachine, L"Drivers\\Active\\ALPHA");  // already there

  Names names;
  ASSERT_TRUE(vrnutils::RegEnumSubKeys(RegRoot::LocalMachine, L"Drivers\\Active", names));
  EXPECT_EQ(names, (Names{L"Zeta", L"Alpha", L"Mid"}));

  ASSERT_TRUE(reg.CreateKey(RegRoot::LocalMachine, L"Drivers\\Empty"));
  names = {L"stale"};
  EXPECT_TRUE(vrnutils::RegEnumSubKeys(RegRoot::LocalMachine, L"Drivers\\Empty", names));
  EXPECT_TRUE(names.empty());
}

TEST_F(RegistryTest, MissingKeyOrValueReportsFalse) {
  reg.SetValue(RegRoot::LocalMachine, L"Present", L"v", Dword(1));
  RegValue out = Sz(L"untouched");
  Names names{L"stale"};
  EXPECT_FALSE(reg.GetValue(RegRoot::LocalMachine, L"Absent", L"v", out));
  EXPECT_FALSE(reg.GetValue(RegRoot::LocalMachine, L"Present", L"other", out));
  EXPECT_FALSE(reg.GetValue(RegRoot::Users, L"Present", L"v", out));
  ExpectValue(Sz(L"untouched"), out);
  EXPECT_FALSE(reg.KeyExists(RegRoot::LocalMachine, L"Present\\Absent"));
  EXPECT_FALSE(reg.SubKeys(RegRoot::LocalMachine, L"Absent", names));
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(reg.ValueNames(RegRoot::LocalMachine, L"Absent", names));
  EXPECT_FALSE(vrnutils::RegEnumSubKeys(RegRoot::LocalMachine, L"Absent", names));
  EXPECT_FALSE(reg.DeleteKey(RegRoot::LocalMachine, L"Absent"));
  EXPECT_FALSE(reg.DeleteKey(RegRoot::LocalMachine, L"Absent\\Present"));
  EXPECT_FALSE(reg.DeleteValue(RegRoot::LocalMachine, L"Present", L"other"));
  EXPECT_FALSE(reg.DeleteKey(RegRoot::LocalMachine, L"")) << "a root cannot be deleted";
  EXPECT_TRUE(reg.KeyExists(RegRoot::LocalMachine, L"Present"));
}

TEST_F(RegistryTest, DeleteKeyTakesItsSubKeys) {
  reg.SetValue(RegRoot::LocalMachine, L"A\\B\\C", L"deep", Dword(3));
  reg.SetValue(RegRoot::LocalMachine, L"A\\B", L"mid", Dword(2));
  reg.SetValue(RegRoot::LocalMachine, L"A\\Sibling", L"kept", Dword(1));

  ASSERT_TRUE(reg.DeleteKey(RegRoot::LocalMachine, L"a\\b"));
  EXPECT_FALSE(reg.KeyExists(RegRoot::LocalMachine, L"A\\B"));
  EXPECT_FALSE(reg.KeyExists(RegRoot::LocalMachine, L"A\\B\\C"));
  ExpectValue(Dword(1), Get(RegRoot::LocalMachine, L"A\\Sibling", L"kept"));
  Names names;
  ASSERT_TRUE(reg.SubKeys(RegRoot::LocalMachine, L"A", names));
  EXPECT_EQ(names, Names{L"Sibling"});

  ASSERT_TRUE(reg.CreateKey(RegRoot::LocalMachine, L"A\\B"));
  EXPECT_FALSE(reg.KeyExists(RegRoot::LocalMachine, L"A\\B\\C")) << "a re-created key starts empty";
  ASSERT_TRUE(reg.ValueNames(RegRoot::LocalMachine, L"A\\B", names));
  EXPECT_TRUE(names.empty());

  ASSERT_TRUE(reg.DeleteValue(RegRoot::LocalMachine, L"A\\Sibling", L"KEPT"));
  RegValue out;
  EXPECT_FALSE(reg.GetValue(RegRoot::LocalMachine, L"A\\Sibling", L"kept", out));
}

TEST_F(RegistryTest, RegReadStringReadsTextValuesOnly) {
  reg.SetValue(RegRoot::LocalMachine, L"K", L"Sz", Sz(L"text"));
  reg.SetValue(RegRoot::LocalMachine, L"K", L"Expand", ExpandSz(L"%HOME%\\x"));
  reg.SetValue(RegRoot::LocalMachine, L"K", L"Num", Dword(26));
  reg.SetValue(RegRoot::LocalMachine, L"K", L"", Sz(L"default"));

  std::wstring out;
  EXPECT_TRUE(vrnutils::RegReadString(RegRoot::LocalMachine, L"k", L"sz", out));
  EXPECT_EQ(out, L"text");
  EXPECT_TRUE(vrnutils::RegReadString(RegRoot::LocalMachine, L"K", L"Expand", out));
  EXPECT_EQ(out, L"%HOME%\\x") << "returned unexpanded";
  EXPECT_TRUE(vrnutils::RegReadString(RegRoot::LocalMachine, L"K", nullptr, out));
  EXPECT_EQ(out, L"default");

  out = L"untouched";
  EXPECT_FALSE(vrnutils::RegReadString(RegRoot::LocalMachine, L"K", L"Num", out));
  EXPECT_FALSE(vrnutils::RegReadString(RegRoot::LocalMachine, L"K", L"Absent", out));
  EXPECT_FALSE(vrnutils::RegReadString(RegRoot::LocalMachine, L"Absent", L"Sz", out));
  EXPECT_EQ(out, L"untouched");
}

TEST_F(RegistryTest, LoadFileReadsRootsAndValueKinds) {
  testsupport::TempDir dir;
  const std::string file = dir.file("registry.ini");
  testsupport::WriteText(file,
                         "; seeded store\r\n"
                         "[HKEY_LOCAL_MACHINE\\Drivers\\Active\\12]\r\n"
                         "Key = sz:Drivers\\BuiltIn\\Serial\r\n"
                         "Name = sz:COM3:\r\n"
                         "Hnd = dword:0x1A\r\n"
                         "Index = dword:26\r\n"
                         "@ = sz:the default\r\n"
                         "Broken = dword:twelve\r\n"
                         "Untyped = just text\r\n"
                         "[HKLM\\Drivers\\Active\\13]\r\n"
                         "Name = sz:COM4:\r\n"
                         "[HKCU\\Software]\r\n"
                         "Path = expand_sz:%HOME%\\data\r\n"
                         "[HKEY_CURRENT_USER\\Software\\Empty]\r\n"
                         "[hkcr\\.txt]\r\n"
                         "@ = sz:txtfile\r\n"
                         "[HKEY_CLASSES_ROOT\\txtfile]\r\n"
                         "[HKU\\S-1]\r\n"
                         "N = dword:1\r\n"
                         "[HKEY_USERS\\S-2]\r\n"
                         "[HKEY_NOWHERE\\X]\r\n"
                         "Lost = sz:never\r\n");
  reg.SetValue(RegRoot::LocalMachine, L"Before", L"v", Dword(1));

  testsupport::TraceCapture trace;
  ASSERT_TRUE(reg.LoadFile(Utf8ToWide(file)));

  EXPECT_FALSE(reg.KeyExists(RegRoot::LocalMachine, L"Before")) << "the store is replaced";
  const std::wstring active12 = L"Drivers\\Active\\12";
  ExpectValue(Sz(L"Drivers\\BuiltIn\\Serial"), Get(RegRoot::LocalMachine, active12, L"Key"));
  ExpectValue(Sz(L"COM3:"), Get(RegRoot::LocalMachine, active12, L"Name"));
  ExpectValue(Dword(0x1A), Get(RegRoot::LocalMachine, active12, L"Hnd"));
  ExpectValue(Dword(26), Get(RegRoot::LocalMachine, active12, L"Index"));
  ExpectValue(Sz(L"the default"), Get(RegRoot::LocalMachine, active12, L""));
  ExpectValue(Sz(L"COM4:"), Get(RegRoot::LocalMachine, L"Drivers\\Active\\13", L"Name"));
  ExpectValue(ExpandSz(L"%HOME%\\data"), Get(RegRoot::CurrentUser, L"Software", L"Path"));
  EXPECT_TRUE(reg.KeyExists(RegRoot::CurrentUser, L"Software\\Empty"));
  ExpectValue(Sz(L"txtfile"), Get(RegRoot::ClassesRoot, L".txt", L""));
  EXPECT_TRUE(reg.KeyExists(RegRoot::ClassesRoot, L"txtfile"));
  ExpectValue(Dword(1), Get(RegRoot::Users, L"S-1", L"N"));
  EXPECT_TRUE(reg.KeyExists(RegRoot::Users, L"S-2"));

  Names names;
  ASSERT_TRUE(reg.SubKeys(RegRoot::LocalMachine, L"Drivers\\Active", names));
  EXPECT_EQ(names, (Names{L"12", L"13"}));
  ASSERT_TRUE(reg.ValueNames(RegRoot::LocalMachine, active12, names));
  EXPECT_EQ(names.size(), 5u) << "the malformed values are skipped";
  EXPECT_TRUE(trace.contains("Broken"));
  EXPECT_TRUE(trace.contains("Untyped"));
  EXPECT_TRUE(trace.contains("HKEY_NOWHERE"));
}

TEST_F(RegistryTest, LoadFileParsesDwordsStrictly) {
  const struct {
    const char* text;
    bool ok;
    std::uint32_t value;
  } rows[] = {
      {"0", true, 0},
      {"26", true, 26},
      {"0x1A", true, 0x1A},
      {"0X1a", true, 0x1A},
      {"4294967295", true, 0xFFFFFFFFu},
      {"0xFFFFFFFF", true, 0xFFFFFFFFu},
      {"4294967296", false, 0},
      {"0x100000000", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {"1a", false, 0},
      {"0x", false, 0},
      {"0x 1", false, 0},
      {" 1", false, 0},
      {"1,000", false, 0},
      {"", false, 0},
  };
  testsupport::TempDir dir;
  const std::string file = dir.file("registry.ini");
  std::string text = "[HKLM\\Numbers]\n";
  for (std::size_t i = 0; i < std::size(rows); ++i)
    text += "v" + std::to_string(i) + "=dword:" + rows[i].text + "\n";
  testsupport::WriteText(file, text);
  ASSERT_TRUE(reg.LoadFile(Utf8ToWide(file)));

  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].text);
    RegValue out;
    const bool found = reg.GetValue(RegRoot::LocalMachine, L"Numbers", L"v" + std::to_wstring(i), out);
    EXPECT_EQ(found, rows[i].ok);
    if (found) ExpectValue(Dword(rows[i].value), out);
  }
}

TEST_F(RegistryTest, UnreadableFileLeavesStoreAsItWas) {
  testsupport::TempDir dir;
  reg.SetValue(RegRoot::LocalMachine, L"Kept", L"v", Dword(9));
  testsupport::TraceCapture trace;
  EXPECT_FALSE(reg.LoadFile(Utf8ToWide(dir.file("missing.ini"))));
  EXPECT_FALSE(reg.LoadFile(Utf8ToWide(dir.path())));
  ExpectValue(Dword(9), Get(RegRoot::LocalMachine, L"Kept", L"v"));
  EXPECT_TRUE(trace.contains("missing.ini"));
}

TEST_F(RegistryTest, ConcurrentWritersAndReadersKeepEveryValue) {
  constexpr int kThreads = 4;
  constexpr std::uint32_t kRounds = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      const std::wstring own = L"Threads\\T" + std::to_wstring(t);
      for (std::uint32_t i = 0; i < kRounds; ++i) {
        reg.SetValue(RegRoot::LocalMachine, own, L"v" + std::to_wstring(i), Dword(i));
        reg.SetValue(RegRoot::LocalMachine, L"Shared", L"last", Dword(i));
        RegValue out;
        if (!reg.GetValue(RegRoot::LocalMachine, own, L"v" + std::to_wstring(i), out) || out.dword != i)
          ADD_FAILURE() << "thread " << t << " lost value " << i;
        reg.GetValue(RegRoot::LocalMachine, L"Shared", L"last", out);
        Names names;
        reg.SubKeys(RegRoot::LocalMachine, L"Threads", names);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  Names names;
  ASSERT_TRUE(reg.SubKeys(RegRoot::LocalMachine, L"Threads", names));
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kThreads));
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_TRUE(reg.ValueNames(RegRoot::LocalMachine, L"Threads\\T" + std::to_wstring(t), names));
    EXPECT_EQ(names.size(), kRounds);
  }
  EXPECT_TRUE(reg.KeyExists(RegRoot::LocalMachine, L"Shared"));
}

}  // namespace
}  // namespace platform
