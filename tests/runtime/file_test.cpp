/*
 * Runs CFile on real files in temporary folders through opening, reading, writing, seeking,
 * resizing and closing. A failure arrives as a CWinException with the name of the system call, its
 * code and a fixed source text; Thrown catches it and hands it back for checking. Distances and
 * lengths are given as low and high 32-bit halves, so several tests use values for which one half
 * alone would mislead.
 */
#include "runtime/file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/text_codec.h"
#include "platform/win_error.h"
#include "runtime/exceptions.h"
#include "support/bytes.h"
#include "support/temp_dir.h"
#include "support/thrown.h"

namespace {

using testsupport::Thrown;
using testsupport::Wide;

using aux_std::CFile;
using aux_std::CWinException;
using namespace platform;

const std::wstring kFileSource = L"\"..\\..\\..\\..\\..\\ext\\AuxStd\\File.cpp\"";

TEST(CFile, OpeningAMissingFileThrowsCreateFileWithCode2) {
  testsupport::TempDir dir;
  const CWinException e = Thrown(
      [&] { CFile file(Wide(dir.file("missing.txt")).c_str(), kGenericRead, 0, nullptr, kOpenExisting); });
  EXPECT_EQ(e.GetFunction(), L"CreateFile");
  EXPECT_EQ(e.GetError(), kErrorFileNotFound);
  EXPECT_EQ(e.GetFile(), kFileSource);
  EXPECT_GT(e.GetLine(), 0);

  CFile file;
  EXPECT_FALSE(file.IsValid());
  EXPECT_EQ(file.GetHandle(), kInvalidHandle);
  EXPECT_EQ(Thrown([&] {
              // Here the parent folder "a" is missing as well, which gives a different code than a
              // missing file in an existing folder. The failed Open leaves the object without a
              // handle.
              file.Open(Wide(dir.file("a/b")).c_str(), kGenericRead, 0, nullptr, kOpenExisting);
            }).GetError(),
            kErrorPathNotFound);
  EXPECT_FALSE(file.IsValid());
}

TEST(CFile, WritesReadsSeeksAndSetsLength) {
  testsupport::TempDir dir;
  CFile file(Wide(dir.file("data.bin")).c_str(), kGenericRead | kGenericWrite, 0, nullptr, kCreateAlways);
  std::uint32_t n = 0;
  EXPECT_TRUE(file.Write("abcdefghij", 10, n));
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(file.GetPosition(), 10u);
  EXPECT_EQ(file.Seek(2, 0, kFileBegin), 2u);
  char buf[4] = {};
  // Starts at position 2 and ends at 5, so the seek by -1 that follows arrives at 4.
  EXPECT_TRUE(file.Read(buf, 3, n));
  EXPECT_EQ(std::string(buf, n), "cde");
  EXPECT_EQ(file.Seek(-1, -1, kFileCurrent), 4u);  // a 64-bit distance of -1
  file.SetLength(6, 0);
  EXPECT_EQ(file.GetSize(), 6u);
  file.Flush();
  EXPECT_EQ(file.Seek(0, 0, kFileEnd), 6u);
  // The high half counts units of 2^32 bytes: low 0 and high 1 make 4294967296.
  file.SetLength(0, 1);  // grows sparse past 4 GiB
  EXPECT_EQ(file.GetSize(), 0x100000000ull);
  file.Close();
  EXPECT_FALSE(file.IsValid());
}

TEST(CFile, SeekBeforeTheStartThrowsSetFilePointer) {
  testsupport::TempDir dir;
  CFile file(Wide(dir.file("f")).c_str(), kGenericRead | kGenericWrite, 0, nullptr, kCreateNew);
  // Both halves together form the 64-bit distance -5; a high half of 0 would make it 4294967291, a
  // valid position.
  const CWinException e = Thrown([&] { file.Seek(-5, -1, kFileBegin); });
  EXPECT_EQ(e.GetFunction(), L"SetFilePointer");
  EXPECT_EQ(e.GetError(), kErrorNegativeSeek);
}

TEST(CFile, SizeOfFourGibMinusOneIsNoError) {
  testsupport::TempDir dir;
  const std::string path = dir.file("sparse");
  CFile file(Wide(path).c_str(), kGenericRead | kGenericWrite, 0, nullptr, kCreateNew);
  ASSERT_EQ(::truncate(path.c_str(), 0xFFFFFFFFll), 0);
  // The low half of this size, 0xFFFFFFFF, is also what GetFileSize returns on failure, and the
  // last error tells the two apart. A leftover error is planted here to show that it is not taken
  // for a failure of this call.
  SetLastError(kErrorAccessDenied);
  EXPECT_EQ(file.GetSize(), 0xFFFFFFFFull);
  EXPECT_EQ(file.Seek(0, 0, kFileEnd), 0xFFFFFFFFull);
  EXPECT_EQ(file.GetPosition(), 0xFFFFFFFFull);
}

TEST(CFile, OperationsOnAClosedFileThrowTheirNamesWithCode6) {
  CFile file;
  std::uint32_t n = 7;
  char buf[1];
  // GetPosition and SetLength have no system call of their own name here: both fail in
  // SetFilePointer, so that is the name they report.
  const struct {
    const wchar_t* name;
    std::function<void()> call;
  } rows[] = {
      {L"ReadFile", [&] { file.Read(buf, 1, n); }},
      {L"WriteFile", [&] { file.Write(buf, 1, n); }},
      {L"FlushFileBuffers", [&] { file.Flush(); }},
      {L"SetFilePointer", [&] { file.GetPosition(); }},
      {L"SetFilePointer", [&] { file.Seek(0, 0, kFileBegin); }},
      {L"GetFileSize", [&] { file.GetSize(); }},
      {L"SetFilePointer", [&] { file.SetLength(0, 0); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(platform::WideToUtf8(row.name));
    const CWinException e = Thrown(row.call);
    EXPECT_EQ(e.GetFunction(), row.name);
    EXPECT_EQ(e.GetError(), kErrorInvalidHandle);
    EXPECT_EQ(e.GetFile(), kFileSource);
  }
  EXPECT_EQ(n, 0u);  // the count is stored on failure too
}

TEST(CFile, OpenClosesWhatItHeld) {
  testsupport::TempDir dir;
  CFile file(Wide(dir.file("one")).c_str(), kGenericWrite, 0, nullptr, kCreateNew);
  const HANDLE first = file.GetHandle();
  file.Open(Wide(dir.file("two")).c_str(), kGenericWrite, 0, nullptr, kCreateNew);
  // If both handles had the same value, the CloseHandle below would close the new file instead of
  // failing.
  EXPECT_NE(file.GetHandle(), first);
  EXPECT_FALSE(CloseHandle(first));  // already closed by Open
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

}  // namespace
