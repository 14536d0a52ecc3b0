// Files reached through an open folder, on real files in a temporary folder:
// links at a name are never followed, errors keep the system's numbers, and
// a rename into the folder flushes the folder.
#include "platform/folder_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/sync_log.h"
#include "support/temp_dir.h"

namespace {

using platform::FileHandle;
using platform::FolderHandle;
using testsupport::ReadText;
using testsupport::SyncCount;
using testsupport::TempDir;
using testsupport::WriteText;

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string ReadRest(FileHandle& file) {
  std::string out;
  std::uint8_t buf[3];
  for (;;) {
    const std::ptrdiff_t n = file.read(buf, sizeof buf);
    EXPECT_GE(n, 0);
    if (n <= 0) return out;
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
}

class FolderHandleTest : public ::testing::Test {
 protected:
  // "in/" is the folder under test; "out/t" lies outside it, and "in/a"
  // is a link to it.
  void SetUp() override {
    std::filesystem::create_directory(in());
    std::filesystem::create_directory(temp.file("out"));
    WriteText(target(), "keep");
    ASSERT_EQ(::symlink(target().c_str(), (in() + "/a").c_str()), 0);
  }
  std::string in() const { return temp.file("in"); }
  std::string target() const { return temp.file("out/t"); }

  TempDir temp;
};

TEST_F(FolderHandleTest, NoCallGoesThroughALinkAtTheName) {
  struct Row {
    const char* call;
    std::function<FileHandle(FolderHandle&)> open;
    int error;
  };
  const Row rows[] = {
      {"openForReading", [](FolderHandle& f) { return f.openForReading("a"); }, ELOOP},
      {"openForWriting", [](FolderHandle& f) { return f.openForWriting("a"); }, ELOOP},
      {"openForAppending", [](FolderHandle& f) { return f.openForAppending("a"); }, ELOOP},
      {"createNew", [](FolderHandle& f) { return f.createNew("a"); }, EEXIST},
  };
  for (const Row& row : rows) {
    FolderHandle folder(in());
    ASSERT_TRUE(folder.isOpen());
    const FileHandle file = row.open(folder);
    EXPECT_FALSE(file.isOpen()) << row.call;
    EXPECT_EQ(file.error(), row.error) << row.call;
    EXPECT_FALSE(file.isMissing()) << row.call;
    EXPECT_EQ(ReadText(target()), "keep") << row.call;
  }

  FolderHandle folder(in());
  // The link's own size, not its target's.
  EXPECT_EQ(folder.sizeOf("a"), target().size());
  // A link is removed itself and renamed over itself; the target stays.
  WriteText(in() + "/new", "fresh");
  EXPECT_TRUE(folder.rename("new", "a"));
  EXPECT_FALSE(std::filesystem::is_symlink(in() + "/a"));
  EXPECT_EQ(ReadText(in() + "/a"), "fresh");
  ASSERT_EQ(::symlink(target().c_str(), (in() + "/b").c_str()), 0);
  EXPECT_TRUE(folder.remove("b"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(in() + "/b")));
  EXPECT_EQ(ReadText(target()), "keep");
}

// A dangling link is still a taken name: a new file is not made at its target.
TEST_F(FolderHandleTest, NewFileIsNotMadeThroughADanglingLink) {
  const std::string elsewhere = temp.file("out/not-yet");
  ASSERT_EQ(::symlink(elsewhere.c_str(), (in() + "/d").c_str()), 0);
  FolderHandle folder(in());
  const FileHandle file = folder.createNew("d");
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(file.error(), EEXIST);
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

TEST_F(FolderHandleTest, FilesAreWrittenAppendedReadAndSoughtWhole) {
  FolderHandle folder(in());
  {
    FileHandle file = folder.createNew("f", 0600);
    ASSERT_TRUE(file.isOpen());
    EXPECT_TRUE(file.writeAll(Bytes("hello").data(), 5));
    EXPECT_TRUE(file.sync());
    EXPECT_TRUE(file.close());
    EXPECT_TRUE(file.close()) << "a second close has nothing to do";
  }
  struct stat st {};
  ASSERT_EQ(::stat((in() + "/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.createNew("f").error(), EEXIST);
  {
    FileHandle file = folder.openForAppending("f");
    EXPECT_TRUE(file.writeAll(Bytes(" world").data(), 6));
  }
  EXPECT_EQ(folder.sizeOf("f"), 11u);

  FileHandle file = folder.openForReading("f");
  EXPECT_EQ(ReadRest(file), "hello world");
  EXPECT_EQ(file.read(nullptr, 0), 0);
  EXPECT_TRUE(file.seekTo(6));
  EXPECT_EQ(ReadRest(file), "world");
  EXPECT_TRUE(file.seekTo(100));
  EXPECT_EQ(ReadRest(file), "") << "past the end is the end";

  // A handle moved from is closed; the one moved to reads on.
  EXPECT_TRUE(file.seekTo(0));
  FileHandle moved = std::move(file);
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(ReadRest(moved), "hello world");
  EXPECT_EQ(FileHandle::openForReading(in() + "/a").isOpen(), true) << "a path's link is followed";
}

TEST_F(FolderHandleTest, FailuresKeepTheSystemsErrorNumber) {
  FolderHandle folder(in());
  const FileHandle missing = folder.openForReading("none");
  EXPECT_FALSE(missing.isOpen());
  EXPECT_EQ(missing.error(), ENOENT);
  EXPECT_TRUE(missing.isMissing());
  EXPECT_TRUE(FileHandle::openForReading(in() + "/none").isMissing());

  EXPECT_EQ(folder.sizeOf("none"), std::nullopt);
  EXPECT_EQ(folder.error(), ENOENT);
  EXPECT_TRUE(folder.remove("none")) << "a name that is not there is gone";
  std::filesystem::create_directory(in() + "/sub");
  EXPECT_FALSE(folder.remove("sub")) << "a folder is not a file";
  EXPECT_EQ(folder.error(), EISDIR);
  EXPECT_TRUE(std::filesystem::is_directory(in() + "/sub"));
  EXPECT_FALSE(folder.rename("none", "x"));
  EXPECT_EQ(folder.error(), ENOENT);

  // Nothing to open, or a file where a folder was asked for.
  FolderHandle absent(temp.file("nowhere"));
  EXPECT_FALSE(absent.isOpen());
  EXPECT_EQ(absent.error(), ENOENT);
  FolderHandle notFolder(target());
  EXPECT_FALSE(notFolder.isOpen());
  EXPECT_EQ(notFolder.error(), ENOTDIR);
  EXPECT_TRUE(FolderHandle("").isOpen()) << "the empty path is the current folder";
}

// A finished file takes its name by a rename; the name lasts only once the
// folder itself is on disk.
TEST_F(FolderHandleTest, RenameIntoTheFolderFlushesTheFolder) {
  struct Row {
    const char* how;
    std::function<bool()> rename;
  };
  const std::string folderPath = in();
  const Row rows[] = {
      {"FolderHandle::rename",
       [&] {
         WriteText(folderPath + "/.part", "done");
         FolderHandle folder(folderPath);
         return folder.rename(".part", "done");
       }},
      {"WriteFileAtomically",
       [&] {
         const std::uint8_t text[] = {'d', 'o', 'n', 'e'};
         return platform::WriteFileAtomically(folderPath + "/done", text, sizeof text);
       }},
  };
  for (const Row& row : rows) {
    const int before = SyncCount(folderPath);
    ASSERT_TRUE(row.rename()) << row.how;
    EXPECT_GT(SyncCount(folderPath), before) << row.how;
    EXPECT_EQ(ReadText(folderPath + "/done"), "done") << row.how;
  }

  // A rename that did not happen has nothing to flush.
  FolderHandle folder(folderPath);
  const int before = SyncCount(folderPath);
  EXPECT_FALSE(folder.rename("none", "x"));
  EXPECT_EQ(SyncCount(folderPath), before);
}

TEST_F(FolderHandleTest, PathsFollowLinksToWhatTheyName) {
  EXPECT_EQ(platform::SizeAtPath(in() + "/a"), 4u);
  EXPECT_TRUE(platform::PathExists(in() + "/a"));
  EXPECT_TRUE(platform::PathExists(in()));
  EXPECT_EQ(platform::SizeAtPath(in() + "/none"), std::nullopt);
  EXPECT_FALSE(platform::PathExists(in() + "/none"));
  ASSERT_EQ(::symlink(temp.file("out/gone").c_str(), (in() + "/d").c_str()), 0);
  EXPECT_FALSE(platform::PathExists(in() + "/d")) << "a dangling link names nothing";
}

}  // namespace
