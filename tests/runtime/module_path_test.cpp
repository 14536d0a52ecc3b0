/*
 * Checks the helpers that split a path, join parts into one and name the file of a loaded module.
 * Splitting and joining turn slashes into backslashes, while GetModulePath keeps the platform's
 * own spelling. Results come back in strings passed by reference, which are filled with junk
 * beforehand where a part left untouched would otherwise go unnoticed.
 */
#include "runtime/module_path.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/module.h"
#include "platform/text_codec.h"
#include "runtime/exceptions.h"

namespace {

TEST(SplitPath, SplitsDriveFolderNameAndExtension) {
  // The folder runs to the last slash and keeps it; the extension starts at the last dot after
  // that. "C:/a/b.c.txt" gives the folder "\a\", the name "b.c" and ".txt", while ".profile" is
  // all extension and has no name.
  const struct {
    const wchar_t* path;
    const wchar_t *drive, *folder, *name, *extension;
  } rows[] = {
      {L"C:/a/b.c.txt", L"C:", L"\\a\\", L"b.c", L".txt"},
      {L"name", L"", L"", L"name", L""},
      {L"\\Windows\\x.dll", L"", L"\\Windows\\", L"x", L".dll"},
      {L"\\dir.d\\file", L"", L"\\dir.d\\", L"file", L""},  // a dot followed by a backslash is no extension
      {L"a:b:c.e", L"a:", L"", L"b:c", L".e"},              // the drive ends at the first colon
      {L"folder/", L"", L"folder\\", L"", L""},
      {L".profile", L"", L"", L"", L".profile"},
      {L"", L"", L"", L"", L""},
      {L"/usr/lib/libsondrel.so", L"", L"\\usr\\lib\\", L"libsondrel", L".so"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(platform::WideToUtf8(row.path));
    std::wstring drive = L"x", folder = L"x", name = L"x", extension = L"x";
    aux_std::SplitPath(row.path, drive, folder, name, extension);
    EXPECT_EQ(drive, row.drive);
    EXPECT_EQ(folder, row.folder);
    EXPECT_EQ(name, row.name);
    EXPECT_EQ(extension, row.extension);
  }
}

TEST(MakePath, JoinsGivenPartsAndRemovesDoubledBackslashes) {
  const struct {
    const wchar_t *drive, *folder, *name, *extension;
    const wchar_t* path;
  } rows[] = {
      {nullptr, L"\\Windows\\", L"DATA\\Win32Errors.txt", nullptr, L"\\Windows\\DATA\\Win32Errors.txt"},
      {L"", L"\\Windows\\", L"DATA\\Win32Errors.txt", L"", L"\\Windows\\DATA\\Win32Errors.txt"},
      {L"C:", L"a", L"b", L"txt", L"C:\\a\\b.txt"},
      {L"C:", L"a", L"b", L".txt", L"C:\\a\\b.txt"},
      {nullptr, nullptr, L"b", L"txt", L"b.txt"},
      {nullptr, L"/usr/lib/", L"x", nullptr, L"\\usr\\lib\\x"},
      {nullptr, L"a\\\\\\", L"\\\\b", nullptr, L"a\\b"},
      {nullptr, nullptr, nullptr, nullptr, L""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(platform::WideToUtf8(row.path));
    std::wstring path = L"junk";
    aux_std::MakePath(path, row.drive, row.folder, row.name, row.extension);
    EXPECT_EQ(path, row.path);
  }
}

// This program runs the library's code from libsondrel.so, as an application
// does, so the library's module is that file and not the program.
TEST(GetModulePath, GivesTheLibraryPathOrItsBareName) {
  std::string expected;
  // Asked from the platform, so the test works wherever the build puts the library.
  ASSERT_TRUE(platform::ModuleFileName(platform::LibraryModule(), expected));
  std::wstring text;
  aux_std::GetModulePath(platform::LibraryModule(), text, true);
  EXPECT_EQ(platform::WideToUtf8(text), expected);
  aux_std::GetModulePath(platform::LibraryModule(), text, false);
  // The file name without its last extension: libsondrel.so.0.1.0 gives libsondrel.so.0.1.
  const std::string file = expected.substr(expected.rfind('/') + 1);
  EXPECT_EQ(platform::WideToUtf8(text), file.substr(0, file.rfind('.')));
  // A search that may start only at index 0 is a test for the prefix.
  EXPECT_EQ(text.rfind(L"libsondrel", 0), 0u);
  // Null stands for the program itself, whose file name has no extension to lose.
  aux_std::GetModulePath(nullptr, text, false);
  EXPECT_EQ(text, L"runtime_module_path_tests");
}

TEST(GetModulePath, UnknownModuleEmptiesTheTextAndThrowsGetModuleFileName) {
  // The address of a local variable belongs to no module's handle, so the lookup has to fail.
  int notAModule = 0;
  std::wstring text = L"junk";
  try {
    aux_std::GetModulePath(&notAModule, text, true);
    ADD_FAILURE() << "no exception";
  } catch (const aux_std::CWinException& e) {
    EXPECT_EQ(e.GetFunction(), L"GetModuleFileName");
    EXPECT_NE(e.GetError(), 0u);
  }
  // The text is emptied before the exception leaves, so a caller who catches it does not keep the
  // old path.
  EXPECT_TRUE(text.empty());
}

}  // namespace
