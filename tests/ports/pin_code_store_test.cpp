/*
 * Checks how device PINs are stored in ini files inside the data folder, each value encoded with a
 * key that belongs to that folder. Most tests write through WritePinCode, make the store drop its
 * images with ReadFilesAgain, and then compare ReadPinCode with the raw file. A read has three
 * outcomes that are kept apart here: true with a value, true with an empty optional for an unknown
 * device, and false for an entry that does not decode. The data folder is one setting for the
 * whole process, so each test installs a temporary one before it touches the store.
 */
#include "ports/pin_code_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/conversions.h"
#include "platform/data_folder.h"
#include "platform/settings_file.h"
#include "platform/stored_value.h"
#include "platform/text_codec.h"
#include "ports/ini_file.h"
#include "support/bytes.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace vrn::comm::vrn_ports {
namespace {

using testsupport::Wide;
using Pin = std::optional<std::wstring>;

const char kBtFile[] = "btpincodes.ini";

// Reads the file directly, past the image the store holds. A failed read marks the test as failed
// but does not stop it.
vrnutils::SettingsImage ReadImage(const std::string& path) {
  bool ok = false;
  vrnutils::SettingsImage image;
  vrnutils::ReadSettingsFile(ok, Wide(path), image);
  EXPECT_TRUE(ok) << path;
  return image;
}

// ASSERT_TRUE leaves only this helper when the write fails; the calling test carries on, already
// marked as failed.
void WriteImage(const std::string& path, const vrnutils::SettingsImage& image) {
  bool ok = false;
  vrnutils::WriteSettingsFile(ok, Wide(path), image);
  ASSERT_TRUE(ok) << path;
}

// The store keeps its images while the data folder stays; a visit to
// another folder makes it read the files again on the way back.
void ReadFilesAgain(const std::string& folder) {
  testsupport::TempDir elsewhere;
  platform::SetDataFolder(elsewhere.path());
  Pin pin;
  // One read for each of the two files, so that both images are replaced by those of the other
  // folder.
  ReadPinCode(0, L"X", pin);
  ReadPinCode(1, L"X", pin);
  platform::SetDataFolder(folder);
}

// The data folder, made so that the stored-value transform refuses it.
void MakeFolderSharedWithGroup(const std::string& folder) {
  // Mode 0770 lets the group in. The next line makes sure that the transform is really withheld,
  // as the caller's checks would mean nothing otherwise.
  ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
  ASSERT_EQ(qfutils::StoredValueTransform::Get(), nullptr);
}

std::string HexOf(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (const std::uint8_t b : bytes) {
    // The high digit comes first, so the byte 0x31 becomes the text 31. The second call passes the
    // whole byte and relies on HexDigitChar to look at its low four bits.
    text += vrnutils::HexDigitChar(b >> 4u);
    text += vrnutils::HexDigitChar(b);
  }
  return text;
}

TEST(PinCodeStore, PinReadsBackFromItsFileWithTheAddressInAnyCase) {
  testsupport::ScopedDataFolder data;
  testsupport::TraceCapture trace;
  // Written in lower case on purpose: the file must hold the key in upper case, and that common
  // form is what lets the three spellings below find one entry.
  WritePinCode(1, L"00:0a:3a:fe:dc:b9", L"735919");
  ReadFilesAgain(data.path());
  for (const wchar_t* key : {L"00:0A:3A:FE:DC:B9", L"00:0a:3a:fe:dc:b9", L"00:0A:3a:Fe:dC:b9"}) {
    Pin pin;
    ASSERT_TRUE(ReadPinCode(1, key, pin)) << platform::WideToUtf8(key);
    ASSERT_TRUE(pin.has_value());
    EXPECT_EQ(*pin, L"735919");
  }
  const vrnutils::SettingsImage image = ReadImage(data.file(kBtFile));
  ASSERT_EQ(image.count(L"Pin"), 1u);
  EXPECT_EQ(image.at(L"Pin").values.count(L"00:0A:3A:FE:DC:B9"), 1u);

  // Neither the file nor the trace holds the PIN, in UTF-8 or in UTF-16LE.
  const std::string file = testsupport::ReadText(data.file(kBtFile));
  const std::vector<std::uint8_t> utf16 = platform::WideToUtf16Le(L"735919");
  EXPECT_EQ(file.find("735919"), std::string::npos) << file;
  EXPECT_EQ(file.find(std::string(utf16.begin(), utf16.end())), std::string::npos);
  for (const std::string& line : trace.lines()) EXPECT_EQ(line.find("735919"), std::string::npos) << line;

  struct stat st {};
  ASSERT_EQ(::stat(data.file(kBtFile).c_str(), &st), 0);
  // Read and write for the owner, nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PinCodeStore, PinsOfEveryKindOfTextReadBackUnchanged) {
  // Texts that a plain ini line could lose or alter: an empty one, an equals sign, blanks at the
  // ends, a line break and letters outside ASCII. The last one holds characters above U+FFFF,
  // which take two units each in UTF-16.
  const wchar_t* pins[] = {L"",
                           L"0000",
                           L"?",
                           L"!",
                           L"a=b",
                           L" padded ",
                           L"line\nbreak",
                           L"gr\u00FC\u00DF",
                           L"\U0001F600\U00010348x"};
  testsupport::ScopedDataFolder data;
  int n = 0;
  for (const wchar_t* pin : pins) WritePinCode(1, L"DEV" + std::to_wstring(n++), pin);
  ReadFilesAgain(data.path());
  n = 0;
  for (const wchar_t* expected : pins) {
    Pin pin;
    ASSERT_TRUE(ReadPinCode(1, L"dev" + std::to_wstring(n++), pin)) << platform::WideToUtf8(expected);
    // An empty PIN is still a PIN: the optional must be set and hold an empty text, unlike the
    // result for an unknown device.
    ASSERT_TRUE(pin.has_value()) << platform::WideToUtf8(expected);
    EXPECT_EQ(*pin, expected);
  }
}

TEST(PinCodeStore, DeviceNeverStoredHasNoPin) {
  testsupport::ScopedDataFolder data;
  WritePinCode(1, L"AA", L"1");
  // Kind 1 has a file that lacks this key, while kinds 0 and 2 have no file yet. Both cases count
  // as no PIN and not as an error.
  for (const int kind : {0, 1, 2}) {
    // Starts with a value, to show that the read clears the result instead of leaving it as it
    // was.
    Pin pin = L"stale";
    EXPECT_TRUE(ReadPinCode(kind, L"BB", pin)) << kind;
    EXPECT_FALSE(pin.has_value()) << kind;
  }
}

// A missing entry is no PIN, but an entry that does not decode is an error:
// the caller must not take it for a device without a PIN.
TEST(PinCodeStore, StoredValueThatDoesNotDecodeMakesTheReadFail) {
  testsupport::ScopedDataFolder data;
  WritePinCode(1, L"GOOD", L"1234");
  const std::wstring good = ReadImage(data.file(kBtFile)).at(L"Pin").values.at(L"GOOD");
  // The rows below cut two characters off and replace the one at index 3, so the stored text must
  // be long enough for that.
  ASSERT_GT(good.size(), 20u);

  std::wstring foreign;
  {
    // A second data folder has a key of its own. The text made here is well formed and would
    // decode there, but not in the first folder.
    testsupport::ScopedDataFolder other;
    ASSERT_TRUE(EncodeStoredValue(L"1234", foreign));
  }
  // The transform fetched below must be the one of the first folder, so that the missing marker is
  // the only thing wrong with that row.
  platform::SetDataFolder(data.path());
  std::vector<std::uint8_t> unmarked = platform::WideToUtf16Le(L"1234");
  ASSERT_TRUE(qfutils::StoredValueTransform::Get()->Protect(unmarked));

  // Works on a copy, so each row differs from the good text in just the one place named.
  auto changed = [&](std::size_t at, wchar_t c) {
    std::wstring s = good;
    s[at] = c;
    return s;
  };
  // The new digit has to differ from the old one or nothing would be damaged: 0 becomes 1, and
  // anything else becomes 0.
  const wchar_t middle = good[good.size() / 2];
  // The description serves as the entry's key and as the failure message. Two hex digits make one
  // byte, so dropping one character gives an odd length and dropping two removes a whole byte.
  const struct {
    const char* what;
    std::wstring stored;
  } rows[] = {
      {"one digit changed in the middle", changed(good.size() / 2, middle == L'0' ? L'1' : L'0')},
      {"last digit changed", changed(good.size() - 1, good.back() == L'0' ? L'1' : L'0')},
      {"odd length", good.substr(0, good.size() - 1)},
      {"one byte cut off", good.substr(0, good.size() - 2)},
      {"a character that is no hex digit", changed(3, L'G')},
      {"empty text", L""},
      {"another installation's key", foreign},
      {"no final marker", Wide(HexOf(unmarked))},
  };
  vrnutils::SettingsImage image = ReadImage(data.file(kBtFile));
  // Stored as the store keeps its keys: upper-cased.
  for (const auto& row : rows) image[L"Pin"].values[UpperCaseKey(Wide(row.what))] = row.stored;
  WriteImage(data.file(kBtFile), image);
  // The store still has the image it wrote, with GOOD alone in it, and would not notice the edited
  // file without this.
  ReadFilesAgain(data.path());
  for (const auto& row : rows) {
    Pin pin;
    EXPECT_FALSE(ReadPinCode(1, Wide(row.what), pin)) << row.what;
  }
  Pin pin;
  // Eight broken neighbours do not keep an intact entry from being read.
  ASSERT_TRUE(ReadPinCode(1, L"GOOD", pin));
  EXPECT_EQ(pin, Pin(L"1234"));
  // The entries stay in the file.
  EXPECT_EQ(ReadImage(data.file(kBtFile)).at(L"Pin").values.size(), std::size(rows) + 1);
}

TEST(PinCodeStore, KindChoosesFileAndSection) {
  // Kinds 2 and -1 share a file with kind 0 but use another section; kind 1 has a file to itself.
  const struct {
    int kind;
    const char* file;
    const wchar_t* section;
  } rows[] = {
      {1, "btpincodes.ini", L"Pin"},
      {0, "wifipincodes.ini", L"Wlan"},
      {2, "wifipincodes.ini", L""},
      {-1, "wifipincodes.ini", L""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    testsupport::ScopedDataFolder data;
    WritePinCode(row.kind, L"key", L"9");
    const vrnutils::SettingsImage image = ReadImage(data.file(row.file));
    ASSERT_EQ(image.size(), 1u);
    ASSERT_EQ(image.count(row.section), 1u);
    EXPECT_EQ(image.at(row.section).values.count(L"KEY"), 1u);
    // The file of the other group must not be created as a side effect.
    EXPECT_FALSE(std::filesystem::exists(data.file(row.kind == 1 ? "wifipincodes.ini" : "btpincodes.ini")));
  }
  // Kinds 0 and 2 share the file, not the entry.
  testsupport::ScopedDataFolder data;
  // Same key, same file, different kinds: if the section were ignored, the second write would
  // replace the first.
  WritePinCode(0, L"K", L"zero");
  WritePinCode(2, L"K", L"two");
  ReadFilesAgain(data.path());
  Pin zero;
  Pin two;
  ASSERT_TRUE(ReadPinCode(0, L"K", zero));
  ASSERT_TRUE(ReadPinCode(2, L"K", two));
  EXPECT_EQ(zero, Pin(L"zero"));
  EXPECT_EQ(two, Pin(L"two"));
}

TEST(PinCodeStore, EmptyKeyStoresNothing) {
  testsupport::ScopedDataFolder data;
  WritePinCode(1, L"", L"1234");
  // The write is dropped so early that not even an empty file appears.
  EXPECT_FALSE(std::filesystem::exists(data.file(kBtFile)));
}

// Without a usable transform nothing is stored, least of all in the clear.
TEST(PinCodeStore, PinThatCannotBeEncodedIsNotStored) {
  testsupport::ScopedDataFolder data;
  // Stored while the transform still works, so that there is a file whose text can be compared
  // afterwards.
  WritePinCode(1, L"OLD", L"1111");
  const std::string before = testsupport::ReadText(data.file(kBtFile));
  MakeFolderSharedWithGroup(data.path());
  testsupport::TraceCapture trace;
  WritePinCode(1, L"NEW", L"secret-735919");
  EXPECT_EQ(testsupport::ReadText(data.file(kBtFile)), before);
  Pin pin;
  // The read reports no PIN and no error, so the refused write left nothing in the store's own
  // image either.
  EXPECT_TRUE(ReadPinCode(1, L"NEW", pin));
  EXPECT_FALSE(pin.has_value());
  // The trace names the device whose PIN was refused, but must not show the PIN.
  EXPECT_TRUE(trace.contains("NEW"));
  for (const std::string& line : trace.lines()) EXPECT_EQ(line.find("735919"), std::string::npos) << line;
}

TEST(PinCodeStore, EachDataFolderHasItsOwnPins) {
  testsupport::ScopedDataFolder first;
  WritePinCode(1, L"AA", L"first");
  {
    testsupport::ScopedDataFolder second;
    Pin pin;
    ASSERT_TRUE(ReadPinCode(1, L"AA", pin));
    EXPECT_FALSE(pin.has_value());
    // Same key and kind as in the first folder, so a store that kept its image across folders
    // would overwrite the first PIN.
    WritePinCode(1, L"AA", L"second");
  }
  platform::SetDataFolder(first.path());
  Pin pin;
  ASSERT_TRUE(ReadPinCode(1, L"AA", pin));
  EXPECT_EQ(pin, Pin(L"first"));
}

TEST(PinCodeStore, ThreadsWritingDifferentDevicesAllLand) {
  testsupport::ScopedDataFolder data;
  constexpr int kPerThread = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // Each thread has 25 keys of its own; thread 2 writes 2007 under T2D7, for example. No key
      // is written twice, so all 100 entries must survive whatever the order of the threads.
      for (int i = 0; i < kPerThread; ++i)
        WritePinCode(1, L"T" + std::to_wstring(t) + L"D" + std::to_wstring(i), std::to_wstring(t * 1000 + i));
    });
  for (auto& thread : threads) thread.join();
  ReadFilesAgain(data.path());
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < kPerThread; ++i) {
      Pin pin;
      ASSERT_TRUE(ReadPinCode(1, L"t" + std::to_wstring(t) + L"d" + std::to_wstring(i), pin));
      EXPECT_EQ(pin, Pin(std::to_wstring(t * 1000 + i))) << t << " " << i;
    }
}

// Two processes keep images of their own; whichever writes last wins, but
// the file is always one whole file of values that decode.
TEST(PinCodeStore, TwoProcessesWritingOneFileLeaveOneWholeFile) {
  testsupport::ScopedDataFolder data;
  WritePinCode(1, L"SHARED", L"0");  // the stored-value key is made before the fork
  constexpr int kWrites = 40;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so that neither the rest of the test nor a destructor such as
  // that of the data folder runs a second time.
  if (child == 0) {
    for (int i = 0; i < kWrites; ++i) WritePinCode(1, L"CHILD", L"c" + std::to_wstring(i));
    ::_exit(0);
  }
  for (int i = 0; i < kWrites; ++i) WritePinCode(1, L"PARENT", L"p" + std::to_wstring(i));
  int status = 0;
  // The file is examined only after the child has ended, when no writer is left.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const vrnutils::SettingsImage image = ReadImage(data.file(kBtFile));
  ASSERT_EQ(image.count(L"Pin"), 1u);
  const auto& values = image.at(L"Pin").values;
  // Written before the fork, so both processes have it in their images and neither can lose it.
  EXPECT_EQ(values.count(L"SHARED"), 1u);
  // One of the two names may be missing, because each process writes out its own image and need
  // not know the other's entry.
  EXPECT_TRUE(values.count(L"CHILD") + values.count(L"PARENT") >= 1u);
  for (const auto& [key, stored] : values) {
    Pin pin;
    EXPECT_TRUE(DecodeStoredValue(stored, pin)) << platform::WideToUtf8(key);
  }
  // No temporary file is left beside it.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data.path()))
    files += entry.path().filename().string().starts_with(kBtFile) ? 1 : 0;
  // A leftover whose name merely begins with that of the PIN file would raise the count above 1.
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace vrn::comm::vrn_ports
