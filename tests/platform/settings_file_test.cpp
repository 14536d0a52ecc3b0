#include "platform/settings_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "platform/files.h"
#include "platform/text_codec.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace vrnutils {
namespace {

std::wstring Wide(const std::string& path) { return platform::Utf8ToWide(path); }

SettingsImage Read(const std::string& path, bool& ok) {
  SettingsImage image;
  ReadSettingsFile(ok, Wide(path), image);
  return image;
}

void ExpectSameImage(const SettingsImage& expected, const SettingsImage& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (const auto& [name, section] : expected) {
    const auto it = actual.find(name);
    ASSERT_NE(it, actual.end()) << "missing section [" << platform::WideToUtf8(name) << "]";
    EXPECT_EQ(it->second.name, name);
    EXPECT_EQ(it->second.values, section.values) << "in section [" << platform::WideToUtf8(name) << "]";
  }
}

TEST(SettingsFile, RoundTripKeepsAwkwardTexts) {
  testsupport::TempDir dir;
  const std::string file = dir.file("awkward.ini");
  SettingsImage image;
  image[L""].values = {{L"before any section", L"v"}, {L"", L"empty key"}};
  image[L"Pin"].values = {
      {L"cr", L"a\rb"},
      {L"lf", L"a\nb"},
      {L"crlf\r\n", L"\r\n"},
      {L"a=b", L"c=d"},
      {L"[x]", L"[x]"},
      {L";not a comment", L"#nor this"},
      {L"#hash", L";semi"},
      {L" lead", L"  both  "},
      {L"trail ", L" "},
      {L"\ttab", L"tab\t"},
      {L"back\\slash\\", L"\\"},
      {L"looks escaped", L"\\x41\\n"},
      {L"empty", L""},
      {L"controls", std::wstring{L'a', L'\0', L'\x7F', L'\x07', L'\x1B', L'z'}},
      {L"gr\u00FC\u00DFe \u20AC", L"\u00E9t\u00E9 \U0001F600 \u4E2D"},
  };
  image[L"[x]"].values = {{L"k", L"v"}};
  image[L"a]b"].values = {{L"k", L"v"}};
  image[L" spaced "].values = {{L"k", L"v"}};
  image[L"back\\slash"].values = {{L"k", L"v"}};
  image[L"\U0001F600"];  // a section with no keys survives too

  bool ok = false;
  WriteSettingsFile(ok, Wide(file), image);
  ASSERT_TRUE(ok);
  const SettingsImage back = Read(file, ok);
  ASSERT_TRUE(ok);
  ExpectSameImage(image, back);
}

TEST(SettingsFile, ReadsHandWrittenFile) {
  testsupport::TempDir dir;
  const std::string file = dir.file("hand.ini");
  testsupport::WriteText(file,
                         "\xEF\xBB\xBF"
                         "top = first\r\n"
                         "; a comment\r\n"
                         "# another = not an entry\r\n"
                         "\r\n"
                         "  [ Pin ]  \r\n"
                         "  Key = Value with  inner  spaces  \r\n"
                         "key=lower case is another key\r\n"
                         "Dup = 1\r\n"
                         "Dup = 2\r\n"
                         "\t\r\n"
                         "[Other]\n"
                         "path = C:\\\\dir\\x20\n"
                         "no equals sign here\n"
                         "last=no newline at end");
  testsupport::TraceCapture trace;
  bool ok = false;
  const SettingsImage image = Read(file, ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(trace.contains("line 13")) << "the line without '=' is reported";

  SettingsImage expected;
  expected[L""].values = {{L"top", L"first"}};
  expected[L"Pin"].values = {
      {L"Key", L"Value with  inner  spaces"}, {L"key", L"lower case is another key"}, {L"Dup", L"2"}};
  expected[L"Other"].values = {{L"path", L"C:\\dir "}, {L"last", L"no newline at end"}};
  ExpectSameImage(expected, image);
}

// One line each: how the reader takes escapes, blanks and the key/value split.
TEST(SettingsFile, ReadsEntryLines) {
  struct Row {
    const char* line;
    const wchar_t* key;
    const wchar_t* value;
  };
  const Row rows[] = {
      {"k = v", L"k", L"v"},
      {"\t k \t=\t v \t", L"k", L"v"},
      {"k=a=b", L"k", L"a=b"},
      {"k\\=x = y", L"k=x", L"y"},
      {"k=\\x41\\x7e", L"k", L"A~"},
      {"k=\\x20v\\x09", L"k", L" v\t"},
      {"k=\\q\\[\\\\", L"k", L"q[\\"},
      {"k=\\xZZ", L"k", L"xZZ"},
      {"k=\\x4", L"k", L"x4"},
      {"k=ends with\\", L"k", L"ends with\\"},
      {"k=caf\xE9", L"k", L"caf\u00E9"},  // not UTF-8: read as Latin-1
      {"k=", L"k", L""},
      {"=v", L"", L"v"},
  };
  testsupport::TempDir dir;
  const std::string file = dir.file("line.ini");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    testsupport::WriteText(file, std::string("[s]\n") + row.line + "\n");
    bool ok = false;
    const SettingsImage image = Read(file, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(image.count(L"s"), 1u);
    const auto& values = image.at(L"s").values;
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values.begin()->first, row.key);
    EXPECT_EQ(values.begin()->second, row.value);
  }
}

TEST(SettingsFile, ForgedEntryInTextStaysOneValue) {
  testsupport::TempDir dir;
  const std::string file = dir.file("forge.ini");
  const std::wstring forged = L"My phone\n[Pin]\nAA=BB";
  SettingsImage image;
  image[L"Devices"].values = {{L"Name", forged}, {forged, L"as a key"}};
  image[forged].values = {{L"k", L"as a section"}};

  bool ok = false;
  WriteSettingsFile(ok, Wide(file), image);
  ASSERT_TRUE(ok);
  EXPECT_EQ(testsupport::ReadText(file).find("\n[Pin]"), std::string::npos);
  const SettingsImage back = Read(file, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(back.count(L"Pin"), 0u);
  ExpectSameImage(image, back);
}

TEST(SettingsFile, UnreadableFileReportsFailureAndEmptiesImage) {
  testsupport::TempDir dir;
  const std::string oversized = dir.file("big.ini");
  testsupport::WriteText(oversized, "[s]\n");
  ASSERT_EQ(::truncate(oversized.c_str(), static_cast<off_t>(platform::kMaxWholeFileBytes + 1)), 0);
  const std::string fifo = dir.file("fifo.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* what;
    std::string path;
  } rows[] = {
      {"missing", dir.file("missing.ini")},
      {"a folder", dir.path()},
      {"over the size limit", oversized},
      {"a FIFO with no writer (must not hang)", fifo},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SettingsImage image;
    image[L"old"].values[L"k"] = L"v";
    bool ok = true;
    ReadSettingsFile(ok, Wide(row.path), image);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(image.empty());
  }
}

TEST(SettingsFile, WriteToImpossiblePathFails) {
  testsupport::TempDir dir;
  testsupport::WriteText(dir.file("plain"), "x");
  const std::string paths[] = {dir.file("no/such/folder/s.ini"), dir.file("plain/s.ini")};
  SettingsImage image;
  image[L"s"].values[L"k"] = L"v";
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    bool ok = true;
    WriteSettingsFile(ok, Wide(path), image);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// The write is cut short by the file-size limit, which holds for root too.
TEST(SettingsFile, FailedWriteLeavesOldFileIntact) {
  testsupport::TempDir dir;
  const std::string file = dir.file("s.ini");
  const std::string old = "[s]\nk=old\n";
  testsupport::WriteText(file, old);
  SettingsImage image;
  image[L"s"].values[L"k"] = std::wstring(64 * 1024, L'n');

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 4096;
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool ok = true;
  WriteSettingsFile(ok, Wide(file), image);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  EXPECT_FALSE(ok);
  EXPECT_EQ(testsupport::ReadText(file), old);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "the temporary file was left behind";
}

TEST(SettingsFile, WrittenFileIsPrivate) {
  testsupport::TempDir dir;
  const std::string file = dir.file("s.ini");
  testsupport::WriteText(file, "");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  SettingsImage image;
  image[L"Pin"].values[L"AA"] = L"1234";
  bool ok = false;
  WriteSettingsFile(ok, Wide(file), image);
  ASSERT_TRUE(ok);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SettingsFile, VerbatimReaderKeepsBackslashes) {
  testsupport::TempDir dir;
  const std::string file = dir.file("paths.ini");
  testsupport::WriteText(file, "[HKLM\\Drivers\\x64]\r\nKey = sz:Drivers\\Active\\12\\\r\n");
  bool ok = false;
  SettingsImage image;
  ReadSettingsFileVerbatim(ok, Wide(file), image);
  ASSERT_TRUE(ok);
  SettingsImage expected;
  expected[L"HKLM\\Drivers\\x64"].values = {{L"Key", L"sz:Drivers\\Active\\12\\"}};
  ExpectSameImage(expected, image);
}

}  // namespace
}  // namespace vrnutils
