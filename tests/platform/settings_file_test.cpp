#include "platform/settings_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "platform/files.h"
#include "platform/text_codec.h"
#include "support/bytes.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace vrnutils {
namespace {

using testsupport::Wide;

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
  EXPECT_TRUE(trace.contains("line 14 has no line end")) << "the cut last line is reported";

  SettingsImage expected;
  expected[L""].values = {{L"top", L"first"}};
  expected[L"Pin"].values = {
      {L"Key", L"Value with  inner  spaces"}, {L"key", L"lower case is another key"}, {L"Dup", L"2"}};
  expected[L"Other"].values = {{L"path", L"C:\\dir "}};
  ExpectSameImage(expected, image);
}

// Bytes in memory read as the same bytes in a file do, in both syntaxes, and
// the text writer gives the bytes the file writer stores.
TEST(SettingsFile, TextAndFileReadAlike) {
  testsupport::TempDir dir;
  const std::string file = dir.file("same.ini");
  const std::string text = "top = 1\n[C:\\dir\\x41]\nkey\\x3D = a\\nb\r\nbad line\n[e]\ncut=short";
  testsupport::WriteText(file, text);
  for (const bool verbatim : {false, true}) {
    bool fromFile = false;
    bool fromText = false;
    SettingsImage a;
    SettingsImage b;
    if (verbatim) {
      ReadSettingsFileVerbatim(fromFile, Wide(file), a);
      ReadSettingsTextVerbatim(fromText, text, b);
    } else {
      ReadSettingsFile(fromFile, Wide(file), a);
      ReadSettingsText(fromText, text, b);
    }
    ASSERT_TRUE(fromFile);
    ASSERT_TRUE(fromText);
    ExpectSameImage(a, b);
    EXPECT_EQ(b.size(), 3u) << "verbatim " << verbatim;
  }
  bool ok = false;
  SettingsImage image = Read(file, ok);
  std::string written;
  WriteSettingsText(ok, image, written);
  ASSERT_TRUE(ok);
  WriteSettingsFile(ok, Wide(file), image);
  ASSERT_TRUE(ok);
  EXPECT_EQ(testsupport::ReadText(file), written);

  image[L"big"].values[L"k"] = std::wstring(kMaxSettingsLineBytes + 1, L'v');
  WriteSettingsText(ok, image, written);
  EXPECT_FALSE(ok) << "a line the reader would refuse";
  EXPECT_TRUE(written.empty());
}

// A file whose last line has no line end was cut short while written: the
// cut line may be a value missing its end, so it is not read.
TEST(SettingsFile, LastLineWithoutLineEndIsNotRead) {
  const struct {
    const char* text;
    bool readsK;
  } rows[] = {
      {"[s]\na=1\nk=12", false},
      {"[s]\na=1\nk=12\r", false},
      {"[s]\na=1\nk=12\r\n", true},
      {"[s]\na=1\nk=12\n[t", true},
  };
  testsupport::TempDir dir;
  const std::string file = dir.file("cut.ini");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    testsupport::WriteText(file, row.text);
    bool ok = false;
    const SettingsImage image = Read(file, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(image.size(), 1u) << "no section [t]";
    const auto& values = image.at(L"s").values;
    EXPECT_EQ(values.count(L"a"), 1u);
    EXPECT_EQ(values.count(L"k"), row.readsK ? 1u : 0u);
  }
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

std::string Sections(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "[s" + std::to_string(i) + "]\n";
  return text;
}

// count keys spread over sections of at most perSection keys each.
std::string Keys(std::size_t count, std::size_t perSection) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i % perSection == 0) text += "[s" + std::to_string(i / perSection) + "]\n";
    text += "k" + std::to_string(i) + "=v\n";
  }
  return text;
}

std::string LongLine(std::size_t bytes) { return "[s]\nk=" + std::string(bytes - 2, 'v') + "\r\n"; }

std::size_t KeyCount(const SettingsImage& image) {
  std::size_t keys = 0;
  for (const auto& entry : image) keys += entry.second.values.size();
  return keys;
}

// The reader refuses a file past any of its limits whole, and reads one at them.
TEST(SettingsFile, FilePastALimitIsRefused) {
  const std::size_t perSection = kMaxSettingsKeysPerSection;
  const struct {
    const char* what;
    std::string text;
    const char* refusal;  // null: read
    std::size_t sections;
    std::size_t keys;
  } rows[] = {
      {"longest line", LongLine(kMaxSettingsLineBytes), nullptr, 1, 1},
      {"line too long", LongLine(kMaxSettingsLineBytes + 1), "line too long", 0, 0},
      {"most sections", Sections(kMaxSettingsSections), nullptr, kMaxSettingsSections, 0},
      {"a section too many", Sections(kMaxSettingsSections + 1), "too many sections", 0, 0},
      {"a key before the sections, one too many", "k=v\n" + Sections(kMaxSettingsSections),
       "too many sections", 0, 0},
      {"fullest section", Keys(perSection, perSection), nullptr, 1, perSection},
      {"fullest section, a key written twice", Keys(perSection, perSection) + "k0=again\n", nullptr, 1,
       perSection},
      {"a key too many in a section", Keys(perSection + 1, perSection + 1), "too many keys in a section", 0,
       0},
      {"most keys", Keys(kMaxSettingsKeys, perSection), nullptr, kMaxSettingsKeys / perSection,
       kMaxSettingsKeys},
      {"a key too many", Keys(kMaxSettingsKeys + 1, perSection), "too many keys", 0, 0},
  };
  testsupport::TempDir dir;
  const std::string file = dir.file("big.ini");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::WriteText(file, row.text);
    testsupport::TraceCapture trace;
    bool ok = row.refusal != nullptr;
    const SettingsImage image = Read(file, ok);
    EXPECT_EQ(ok, !row.refusal);
    EXPECT_EQ(image.size(), row.sections);
    EXPECT_EQ(KeyCount(image), row.keys);
    if (row.refusal) {
      EXPECT_TRUE(trace.contains(std::string(row.refusal) + "; file refused"));
      EXPECT_TRUE(trace.contains("big.ini"));
    }
  }
}

SettingsImage ImageOfSections(std::size_t count) {
  SettingsImage image;
  for (std::size_t i = 0; i < count; ++i) image[L"s" + std::to_wstring(i)];
  return image;
}

// As Keys: count keys over sections of at most perSection keys each.
SettingsImage ImageOfKeys(std::size_t count, std::size_t perSection) {
  SettingsImage image;
  for (std::size_t i = 0; i < count; ++i)
    image[L"s" + std::to_wstring(i / perSection)].values[L"k" + std::to_wstring(i)] = L"v";
  return image;
}

SettingsImage ImageOfValue(std::wstring value) {
  SettingsImage image;
  image[L"s"].values[L"k"] = std::move(value);
  return image;
}

// What the reader would refuse is not written: the old file stays readable.
TEST(SettingsFile, ImagePastALimitIsNotWritten) {
  const std::size_t perSection = kMaxSettingsKeysPerSection;
  const struct {
    const char* what;
    SettingsImage image;
    bool written;
  } rows[] = {
      {"longest line", ImageOfValue(std::wstring(kMaxSettingsLineBytes - 2, L'v')), true},
      {"line too long", ImageOfValue(std::wstring(kMaxSettingsLineBytes - 1, L'v')), false},
      {"line made too long by escapes", ImageOfValue(std::wstring(kMaxSettingsLineBytes / 4, L'\t')), false},
      {"most sections", ImageOfSections(kMaxSettingsSections), true},
      {"a section too many", ImageOfSections(kMaxSettingsSections + 1), false},
      {"a key too many in a section", ImageOfKeys(perSection + 1, perSection + 1), false},
      {"most keys", ImageOfKeys(kMaxSettingsKeys, perSection), true},
      {"a key too many", ImageOfKeys(kMaxSettingsKeys + 1, perSection), false},
  };
  testsupport::TempDir dir;
  const std::string file = dir.file("s.ini");
  const std::string old = "[s]\nk=old\n";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::WriteText(file, old);
    bool ok = !row.written;
    WriteSettingsFile(ok, Wide(file), row.image);
    EXPECT_EQ(ok, row.written);
    if (!row.written) {
      EXPECT_EQ(testsupport::ReadText(file), old);
      continue;
    }
    const SettingsImage back = Read(file, ok);
    ASSERT_TRUE(ok);
    ExpectSameImage(row.image, back);
  }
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
