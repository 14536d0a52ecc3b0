/*
 * Looks error codes up in small UTF-16 files of "code,text" lines and checks which text comes
 * back. Each table row is written as raw bytes into a temporary folder, the static path override
 * of CErrorTextFile is pointed at it, and a new object searches it for one code. The override
 * outlives a test, so the fixture puts it back after each one. One table holds the rules of the
 * format, another lays a line across the edge of the first read, and the rest covers paths that
 * give no text and the default path.
 */
#include "runtime/error_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/module.h"
#include "platform/text_codec.h"
#include "support/temp_dir.h"

namespace {

using aux_std::CErrorTextFile;

// Little-endian byte order mark. Neither byte is zero, so the conversion from a C string keeps
// both.
const std::string kBom = "\xFF\xFE";

// Every second byte of ASCII text is zero in UTF-16 ("5" is 35 00), so the string is built from a
// range; a C string would end at the first zero.
std::string Utf16(const std::wstring& text) {
  const auto bytes = platform::WideToUtf16Le(text);
  return std::string(bytes.begin(), bytes.end());
}

class ErrorTextFile : public testing::Test {
 protected:
  void TearDown() override { CErrorTextFile::SetPathForTest(""); }

  // Writes the bytes as the error-text file and looks the code up.
  bool find(const std::string& bytes, std::uint32_t code, std::wstring& text) {
    const std::string path = dir_.file("Win32Errors.txt");
    testsupport::WriteText(path, bytes);
    CErrorTextFile::SetPathForTest(path);
    return CErrorTextFile().Find(code, text);
  }

  testsupport::TempDir dir_;
};

TEST_F(ErrorTextFile, FindsTextsByEveryRuleOfTheFormat) {
  struct Row {
    const char* name;
    std::string bytes;
    std::uint32_t code;
    const wchar_t* expected;  // null: not found
  };
  // 0x4D2 is 4*256 + 13*16 + 2 = 1234, so the decimal and hex rows ask for the same code. A line
  // counts once its LF is read, which is why the last two rows find nothing.
  const Row rows[] = {
      {"hex code, spaces, quoted two-line text",
       kBom + Utf16(L"  0x000004D2 , \"First line\\nSecond\"  \r\n"), 1234, L"First line\nSecond"},
      {"LF line ends", kBom + Utf16(L"5,five\n1234,found\n"), 1234, L"found"},
      {"CR LF line ends", kBom + Utf16(L"5,five\r\n1234,found\r\n"), 1234, L"found"},
      {"blank lines skipped", kBom + Utf16(L"\n\r\n\n5,five\r\n\r\n\n\r\n1234,found\n\n"), 1234, L"found"},
      {"CR anywhere ignored", kBom + Utf16(L"12\r34,fo\rund\r\r\n"), 1234, L"found"},
      {"upper-case hex prefix", kBom + Utf16(L"0X4d2,found\n"), 1234, L"found"},
      {"earlier line matches first", kBom + Utf16(L"1234,first\n1234,second\n"), 1234, L"first"},
      {"decimal parse stops at the first non-digit", kBom + Utf16(L"1234abc,found\n"), 1234, L"found"},
      {"hex parse stops at the first non-digit", kBom + Utf16(L"0x4D2G7,found\n"), 1234, L"found"},
      {"no digits read as 0", kBom + Utf16(L"none,zero\n"), 0, L"zero"},
      {"code compared unsigned", kBom + Utf16(L"0x80070005,denied\n"), 0x80070005u, L"denied"},
      {"largest code in decimal", kBom + Utf16(L"4294967295,last\n"), 0xFFFFFFFFu, L"last"},
      {"only spaces are trimmed", kBom + Utf16(L"1234,\t text \t\n"), 1234, L"\t text \t"},
      {"escapes", kBom + Utf16(L"1234,a\\rb\\nc\\\"d\n"), 1234, L"a\rb\nc\"d"},
      {"all quotes at both ends go", kBom + Utf16(L"1234,\"\"say \\\"hi\\\"\"\n"), 1234, L"say \"hi"},
      {"text after the first comma", kBom + Utf16(L"1234, a, b \n"), 1234, L"a, b"},
      {"empty text", kBom + Utf16(L"1234,\n"), 1234, L""},
      {"odd trailing byte dropped", kBom + Utf16(L"1234,found\n") + "x", 1234, L"found"},
      {"characters past 16 bits", kBom + Utf16(L"1234,\U0001F600\n"), 1234, L"\U0001F600"},
      {"code not in the file", kBom + Utf16(L"5,five\n"), 1234, nullptr},
      {"no byte order mark", Utf16(L"1234,found\n"), 1234, nullptr},
      {"big-endian mark", "\xFE\xFF" + Utf16(L"1234,found\n"), 1234, nullptr},
      {"empty file", "", 1234, nullptr},
      {"one byte", "\xFF", 1234, nullptr},
      {"only the mark", kBom, 1234, nullptr},
      {"last line without LF", kBom + Utf16(L"5,five\n1234,found"), 1234, nullptr},
      {"last line without LF, CR only", kBom + Utf16(L"1234,found\r"), 1234, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Preset so that a hit has to overwrite it, even when the text found is empty. After a miss
    // the text is left unchecked.
    std::wstring text = L"stale";
    const bool found = find(row.bytes, row.code, text);
    ASSERT_EQ(found, row.expected != nullptr);
    if (found) {
      EXPECT_EQ(text, row.expected);
    }
  }
}

TEST_F(ErrorTextFile, FindsTextsAcrossReadBoundaries) {
  // The first read takes bytes 2..513: units 0..255 after the mark.
  struct Row {
    const char* name;
    std::size_t fillerUnits;  // units before the line looked for
    std::wstring text;
    const wchar_t* lineEnd = L"\n";
  };
  const std::wstring pair = L"\U0001F600";
  // Code and comma take 5 units. With 254 units of filler "12" ends the first read and "34,"
  // starts the second; with 251 the comma is unit 255, the last of the read; with 250 the pair
  // falls on units 255 and 256; with 245 the CR is unit 255 and the LF unit 256.
  const Row rows[] = {
      {"text crosses the boundary", 240, L"spans the first read and the second"},
      {"code crosses the boundary", 254, L"x"},
      {"comma at the boundary", 251, L"after"},
      {"surrogate pair split by the boundary", 250, pair + L"!"},
      {"text longer than several reads", 10, std::wstring(1500, L't')},
      {"CR and LF split by the boundary", 245, L"abcde", L"\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Filler line "9,xxx...\n" of exactly fillerUnits units.
    const std::wstring filler = L"9," + std::wstring(row.fillerUnits - 3, L'x') + L"\n";
    ASSERT_EQ(filler.size(), row.fillerUnits);
    std::wstring text;
    ASSERT_TRUE(find(kBom + Utf16(filler + L"1234," + row.text + row.lineEnd), 1234, text));
    EXPECT_EQ(text, row.text);
  }
}

TEST_F(ErrorTextFile, MissingOrUnusableFilesFindNothing) {
  std::wstring text;
  CErrorTextFile::SetPathForTest(dir_.file("absent.txt"));
  EXPECT_FALSE(CErrorTextFile().Find(1234, text));
  CErrorTextFile::SetPathForTest(dir_.path());  // a folder
  EXPECT_FALSE(CErrorTextFile().Find(1234, text));
  // A FIFO in the file's place must not block the lookup.
  const std::string fifo = dir_.file("fifo.txt");
  // Opening a FIFO for reading normally waits for a writer, and this one has none, so a plain open
  // would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  CErrorTextFile::SetPathForTest(fifo);
  EXPECT_FALSE(CErrorTextFile().Find(1234, text));
}

TEST_F(ErrorTextFile, LivesInTheDataFolderBesideTheLibrary) {
  // Holds only while no override is set, so it depends on the TearDown of the tests before it.
  EXPECT_EQ(CErrorTextFile::Path(), platform::LibraryFolder() + "/DATA/Win32Errors.txt");
  CErrorTextFile::SetPathForTest("/elsewhere/x.txt");
  EXPECT_EQ(CErrorTextFile::Path(), "/elsewhere/x.txt");
}

}  // namespace
