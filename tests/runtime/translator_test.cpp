/*
 * Feeds CTranslator small language files from a temporary folder and looks up texts to see what
 * its dictionary holds. A valid file is a UTF-16LE mark followed by bracketed lines, source and
 * translation in turn; helpers build those bytes, and TranslationOf turns a lookup into a string
 * that tables can compare. Further tests apply a dictionary to a tree of windows and check window
 * text copying and string resources. The last one asks the process-wide translator from eight
 * threads in child processes, since its single load cannot be repeated within one process.
 */
#include "runtime/translator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/resources.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"
#include "platform/window_tree.h"
#include "runtime/exceptions.h"
#include "support/temp_dir.h"

namespace {

using aux_std::CTranslator;

// Binary mode keeps the line ends under test exactly as given, and truncation lets the table rows
// reuse one path without remains of a longer earlier file.
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The text as a language file: UTF-16LE after the byte order mark FF FE.
void WriteLanguageFile(const std::string& path, const std::wstring& text) {
  std::vector<std::uint8_t> bytes = {0xFF, 0xFE};
  const std::vector<std::uint8_t> body = platform::WideToUtf16Le(text);
  bytes.insert(bytes.end(), body.begin(), body.end());
  WriteBytes(path, bytes);
}

std::wstring Wide(const std::string& text) { return platform::Utf8ToWide(text); }

// What Translate makes of the text, or "-" when it leaves it.
std::string TranslationOf(const CTranslator& translator, const std::wstring& text) {
  // A lookup that returns false must leave its argument alone; if it does not, the result is a
  // sentence that no expected value equals, so the test fails with a readable reason.
  std::wstring out = text;
  if (!translator.Translate(out)) return out == text ? "-" : "changed without a translation";
  return platform::WideToUtf8(out);
}

// One file content with the lookups made on it, each a text and its expected UTF-8 translation,
// where "-" means that none is found.
struct FileRow {
  const char* name;
  std::wstring content;
  std::vector<std::pair<std::wstring, std::string>> lookups;
};

TEST(Translator, ReadsPairsOfBracketedLines) {
  // Lines are taken in twos, so in "unpaired last line" A gives B while C, which has no partner,
  // is ignored. A line that lacks either bracket, a blank one included, empties the whole
  // dictionary, even of pairs that came before it: in "blank line" A is lost as well as C. One
  // final line end is harmless, but a second one makes a blank line. An empty translation counts
  // as none and leaves the other pairs intact.
  const FileRow rows[] = {
      {"CR LF", L"[Cancel]\r\n[Abbrechen]\r\n", {{L"Cancel", "Abbrechen"}, {L"OK", "-"}}},
      {"LF", L"[Cancel]\n[Abbrechen]\n[OK]\n[Gut]", {{L"Cancel", "Abbrechen"}, {L"OK", "Gut"}}},
      {"CR", L"[Cancel]\r[Abbrechen]\r[OK]\r[Gut]\r", {{L"Cancel", "Abbrechen"}, {L"OK", "Gut"}}},
      {"empty translation", L"[Cancel]\r\n[]\r\n[OK]\r\n[Gut]\r\n", {{L"Cancel", "-"}, {L"OK", "Gut"}}},
      {"escapes", L"[First\\nSecond]\r\n[Erste\\r\\nZweite]", {{L"First\nSecond", "Erste\r\nZweite"}}},
      {"unpaired last line", L"[A]\r\n[B]\r\n[C]", {{L"A", "B"}, {L"C", "-"}}},
      {"later pair wins", L"[A]\r\n[B]\r\n[A]\r\n[C]\r\n", {{L"A", "C"}}},
      {"exact match", L"[Cancel]\r\n[Abbrechen]", {{L"cancel", "-"}, {L"Cancel ", "-"}}},
      {"brackets inside", L"[[x]]\r\n[y]", {{L"[x]", "y"}}},
      {"blank line", L"[A]\r\n[B]\r\n\r\n[C]\r\n[D]\r\n", {{L"A", "-"}, {L"C", "-"}}},
      {"two final line ends", L"[A]\r\n[B]\r\n\r\n", {{L"A", "-"}}},
      {"line without brackets", L"[A]\r\n[B]\r\nC\r\n[D]", {{L"A", "-"}}},
      {"line without end bracket", L"[A]\r\n[B\r\n", {{L"A", "-"}}},
      {"one-character line", L"[A]\r\n[B]\r\n[\r\n[D]", {{L"A", "-"}}},
      {"no lines", L"", {{L"", "-"}}},
  };
  testsupport::TempDir dir;
  const std::string path = dir.file("xRU.lng");
  for (const FileRow& row : rows) {
    SCOPED_TRACE(row.name);
    WriteLanguageFile(path, row.content);
    CTranslator translator;
    // True means that the file was found and carried the mark; the rows with malformed lines get
    // it too and differ only in their lookups.
    ASSERT_TRUE(translator.LoadFile(Wide(path)));
    for (const auto& [text, expected] : row.lookups) {
      EXPECT_EQ(TranslationOf(translator, text), expected) << platform::WideToUtf8(text);
    }
  }
}

TEST(Translator, ReadsTextAcrossChunkBoundaries) {
  // The character outside the 16-bit range lies across bytes 510..513 of the file.
  const std::wstring source = std::wstring(253, L'x') + L"\U0001F600";
  // The mark takes 2 bytes, the bracket 2 and the 253 letters 506, so the surrogate pair starts at
  // byte 510 and its two halves lie on either side of byte 512.
  std::wstring content = L"[" + source + L"]\r\n[T\U0001F600]\r\n";
  // Each pair takes at least 36 bytes, so these add over 7200 bytes and the lookups of key0 and
  // key199 test both ends of a long file.
  for (int i = 0; i < 200; ++i)
    content += L"[key" + std::to_wstring(i) + L"]\r\n[value" + std::to_wstring(i) + L"]\r\n";
  testsupport::TempDir dir;
  WriteLanguageFile(dir.file("xRU.lng"), content);
  CTranslator translator;
  ASSERT_TRUE(translator.LoadFile(Wide(dir.file("xRU.lng"))));
  EXPECT_EQ(TranslationOf(translator, source), "T\xF0\x9F\x98\x80");
  EXPECT_EQ(TranslationOf(translator, L"key0"), "value0");
  EXPECT_EQ(TranslationOf(translator, L"key199"), "value199");
}

TEST(Translator, RefusesFilesWithoutTheByteOrderMark) {
  // The single byte 0xFF is only half of the mark. An empty file is refused as well, in contrast
  // to a missing one, for which LoadFile just returns false.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } rows[] = {
      {"UTF-8", {'[', 'C', 'a', 'n', 'c', 'e', 'l', ']', '\r', '\n', '[', 'A', ']', '\r', '\n'}},
      {"big-endian mark", {0xFE, 0xFF, 0, '[', 0, 'A', 0, ']'}},
      {"one byte", {0xFF}},
      {"empty", {}},
  };
  testsupport::TempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteBytes(dir.file("xRU.lng"), row.bytes);
    CTranslator translator;
    try {
      translator.LoadFile(Wide(dir.file("xRU.lng")));
      ADD_FAILURE() << "no exception";
    } catch (const aux_std::CWinException& e) {
      EXPECT_EQ(e.GetError(), platform::kErrorInvalidData);
      EXPECT_EQ(e.GetFunction(), L"__func__");
    }
    // After the exception the translator can still be asked and simply has no entries.
    EXPECT_EQ(TranslationOf(translator, L"Cancel"), "-");
  }
}

TEST(Translator, AMissingFileOrFolderIsQuiet) {
  testsupport::TempDir dir;
  CTranslator translator;
  EXPECT_FALSE(translator.LoadFile(Wide(dir.file("xRU.lng"))));
  // Here the folder is absent too, and that counts as a missing file.
  EXPECT_FALSE(translator.LoadFile(Wide(dir.file("none/xRU.lng"))));
  // Reading a folder is a failure of another kind.
  EXPECT_THROW(translator.LoadFile(Wide(dir.path())), aux_std::CWinException);
}

TEST(Translator, ALoadReplacesTheEarlierDictionary) {
  testsupport::TempDir dir;
  const std::string path = dir.file("xRU.lng");
  CTranslator translator;
  WriteLanguageFile(path, L"[Cancel]\r\n[Abbrechen]\r\n");
  ASSERT_TRUE(translator.LoadFile(Wide(path)));
  // The last line has no brackets, so this file yields no pairs at all. The load still succeeds,
  // and the lookups below show that the earlier pairs do not survive it.
  WriteLanguageFile(path, L"[OK]\r\n[Gut]\r\nbroken\r\n");
  ASSERT_TRUE(translator.LoadFile(Wide(path)));
  EXPECT_EQ(TranslationOf(translator, L"Cancel"), "-");
  EXPECT_EQ(TranslationOf(translator, L"OK"), "-");
}

TEST(Translator, TranslatesAWindowTreeButNotANumberBox) {
  testsupport::TempDir dir;
  WriteLanguageFile(dir.file("xRU.lng"), L"[Cancel]\r\n[Abbrechen]\r\n[Title]\r\n[Titel]\r\n");
  CTranslator translator;
  ASSERT_TRUE(translator.LoadFile(Wide(dir.file("xRU.lng"))));

  using platform::CreateWindowExW;
  const platform::HWND dialog = CreateWindowExW(0, L"#32770", L"Title", 0, nullptr, 0);
  const platform::HWND label = CreateWindowExW(0, L"Static", L"Cancel", 0, dialog, 1);
  const platform::HWND button = CreateWindowExW(0, L"Button", L"Cancel", 0, dialog, 2);
  const platform::HWND other = CreateWindowExW(0, L"Button", L"OK", 0, dialog, 3);
  // The one exempt kind is an edit box with the number style; it keeps its text although the
  // dictionary has an entry for it.
  const platform::HWND number = CreateWindowExW(0, L"Edit", L"Cancel", platform::ES_NUMBER, dialog, 4);
  // The class name is matched without regard to case, and the style is tested as a bit, so other
  // bits beside it make no difference.
  const platform::HWND upper = CreateWindowExW(0, L"EDIT", L"Cancel", platform::ES_NUMBER | 0x1, dialog, 5);
  const platform::HWND edit = CreateWindowExW(0, L"Edit", L"Cancel", 0x1, dialog, 6);
  const platform::HWND group = CreateWindowExW(0, L"Button", L"Title", 0x7, dialog, 7);
  // A grandchild of the dialog, which shows that the translation goes below the direct children.
  const platform::HWND nested = CreateWindowExW(0, L"Button", L"Cancel", 0, group, 8);
  // The same style bit on a button does not exempt it, because the class has to match too.
  const platform::HWND numberButton =
      CreateWindowExW(0, L"Button", L"Cancel", platform::ES_NUMBER, dialog, 9);
  ASSERT_NE(nested, nullptr);

  translator.TranslateWindow(dialog);

  auto text = [](platform::HWND window) {
    wchar_t buffer[64] = {};
    platform::GetWindowTextW(window, buffer, 64);
    return platform::WideToUtf8(buffer);
  };
  EXPECT_EQ(text(dialog), "Titel");
  EXPECT_EQ(text(label), "Abbrechen");
  EXPECT_EQ(text(button), "Abbrechen");
  EXPECT_EQ(text(other), "OK");
  EXPECT_EQ(text(number), "Cancel");
  EXPECT_EQ(text(upper), "Cancel");
  EXPECT_EQ(text(edit), "Abbrechen");
  EXPECT_EQ(text(group), "Titel");
  EXPECT_EQ(text(nested), "Abbrechen");
  EXPECT_EQ(text(numberButton), "Abbrechen");

  // Destroying the dialog takes its descendants with it, down to the nested button.
  ASSERT_TRUE(platform::DestroyWindow(dialog));
  EXPECT_FALSE(platform::IsWindow(nested));
  // A length of 0 could also mean an empty text, so the last error, read before any other call can
  // replace it, tells that the handle is invalid.
  EXPECT_EQ(platform::GetWindowTextLengthW(button), 0);
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidWindowHandle);
  translator.TranslateWindow(dialog);  // a stale handle is harmless
}

TEST(WindowTree, CopiesTextsWithinTheBuffer) {
  const platform::HWND window = platform::CreateWindowExW(0, L"Static", L"Abbrechen", 0, nullptr, 0);
  // Filled with letters so that a missing terminator would show. Four places hold three characters
  // and the NUL, and the returned count leaves the NUL out: "Abbrechen" gives "Abb" and 3.
  wchar_t buffer[4] = {L'x', L'x', L'x', L'x'};
  EXPECT_EQ(platform::GetWindowTextW(window, buffer, 4), 3);
  EXPECT_EQ(std::wstring(buffer), L"Abb");
  EXPECT_EQ(platform::GetClassNameW(window, buffer, 4), 3);
  EXPECT_EQ(std::wstring(buffer), L"Sta");
  // A parent handle that names no window makes the creation fail.
  EXPECT_EQ(platform::CreateWindowExW(0, L"Static", L"", 0, reinterpret_cast<platform::HWND>(~0ull), 0),
            nullptr);
  platform::DestroyWindow(window);
}

TEST(Translator, LoadTranslatedStringReportsAMissingResource) {
  platform::SetStringResourceForTest(4711, L"Resource text 4711");
  // The old content must be replaced on success and cleared on failure, so a caller that ignores
  // the result sees an empty text and not the previous one.
  std::wstring out = L"junk";
  EXPECT_TRUE(aux_std::LoadTranslatedString(out, platform::LibraryModule(), 4711));
  EXPECT_EQ(out, L"Resource text 4711");
  EXPECT_FALSE(aux_std::LoadTranslatedString(out, platform::LibraryModule(), 4712));
  EXPECT_EQ(out, L"");
  platform::ResetStringResourcesForTest();
}

// The language file beside this test program; each scenario runs in a
// fresh process, where the translator has not been asked yet.
std::string LanguageFileBesideProgram() {
  // The path comes from the running program's own link in /proc, so it does not depend on the
  // working directory.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "xRU.lng").string();
}

// Asks the process's translator from several threads at once and exits with
// 0 when every caller saw the same instance translate Cancel as expected.
[[noreturn]] void AskFromThreads(const std::vector<std::uint8_t>& file, const std::string& expected) {
  const std::string path = LanguageFileBesideProgram();
  // No bytes stands for no file. Any file left there is removed, or it would be read in this
  // scenario.
  if (file.empty()) {
    std::filesystem::remove(path);
  } else {
    WriteBytes(path, file);
  }
  // Each thread writes only the elements at its own index and the vectors keep their size, so no
  // lock is needed; the joins make the results visible to this thread.
  std::vector<std::string> seen(8);
  std::vector<const CTranslator*> instances(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      const CTranslator& translator = aux_std::GetTranslator();
      instances[i] = &translator;
      seen[i] = TranslationOf(translator, L"Cancel");
    });
  }
  for (std::thread& t : threads) t.join();
  // Tried once: a file that appears or changes later is not read.
  WriteLanguageFile(path, L"[Cancel]\r\n[Later]\r\n");
  const std::string later = TranslationOf(aux_std::GetTranslator(), L"Cancel");
  // Removed before the exit, so that no later process finds this file beside the program.
  std::filesystem::remove(path);
  bool ok = later == expected;
  for (std::size_t i = 0; i < seen.size(); ++i)
    ok = ok && seen[i] == expected && instances[i] == instances[0];
  // The exit code is the only result that reaches the parent test, so all the checks are folded
  // into it.
  std::exit(ok ? 0 : 1);
}

std::vector<std::uint8_t> Utf16File(const std::wstring& text) {
  std::vector<std::uint8_t> bytes = {0xFF, 0xFE};
  const std::vector<std::uint8_t> body = platform::WideToUtf16Le(text);
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

TEST(Translator, TheLanguageFileBesideTheProgramIsReadOncePerProcess) {
  // This style starts the program anew for each death test instead of only forking it, so the
  // child's translator has not been loaded by an earlier test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(AskFromThreads(Utf16File(L"[Cancel]\r\n[Abbrechen]\r\n"), "Abbrechen"),
              ::testing::ExitedWithCode(0), "");
  // The same pairs without the mark: LoadFile throws for such a file, but callers of GetTranslator
  // just get a translator that finds nothing.
  const std::string utf8 = "[Cancel]\r\n[Abbrechen]\r\n";
  EXPECT_EXIT(AskFromThreads(std::vector<std::uint8_t>(utf8.begin(), utf8.end()), "-"),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(AskFromThreads({}, "-"), ::testing::ExitedWithCode(0), "");
}

}  // namespace
