#include "platform/stored_value.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/data_folder.h"
#include "platform/files.h"
#include "support/bytes.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using qfutils::StoredValueTransform;
using testsupport::ByteVector;

Bytes Pattern(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

Bytes Protected(const Bytes& plain) {
  Bytes b = plain;
  StoredValueTransform* t = StoredValueTransform::Get();
  EXPECT_NE(t, nullptr);
  if (t == nullptr || !t->Protect(b)) {
    ADD_FAILURE() << "Protect failed";
  }
  return b;
}

bool Contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

const std::string kKeyFile = "stored-value.key";

TEST(StoredValueTransform, RevealGivesBackWhatProtectWasGiven) {
  testsupport::ScopedDataFolder data;
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const struct {
    const char* name;
    Bytes plain;
  } cases[] = {
      {"empty", {}},
      {"pin", ByteVector("1234?")},
      {"every byte value", all},
      {"1 KiB", Pattern(1024)},
  };
  StoredValueTransform* t = StoredValueTransform::Get();
  ASSERT_NE(t, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = c.plain;
    ASSERT_TRUE(t->Protect(b));
    if (!c.plain.empty()) {
      EXPECT_FALSE(Contains(b, c.plain)) << "the stored form shows the value";
    }
    ASSERT_TRUE(t->Reveal(b));
    EXPECT_EQ(b, c.plain);
  }
}

TEST(StoredValueTransform, SameValueIsStoredDifferentlyEachTime) {
  testsupport::ScopedDataFolder data;
  const Bytes plain = ByteVector("0000?");
  EXPECT_NE(Protected(plain), Protected(plain));
}

TEST(StoredValueTransform, RefusesEveryAlteredByteAndLeavesTheValue) {
  testsupport::ScopedDataFolder data;
  const Bytes stored = Protected(ByteVector("secret phrase!"));
  StoredValueTransform* t = StoredValueTransform::Get();
  ASSERT_NE(t, nullptr);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    Bytes b = stored;
    b[i] ^= 0x01;
    const Bytes altered = b;
    EXPECT_FALSE(t->Reveal(b)) << "byte " << i;
    EXPECT_EQ(b, altered) << "byte " << i;
  }
}

TEST(StoredValueTransform, RefusesEveryTruncationAndLeavesTheValue) {
  testsupport::ScopedDataFolder data;
  const Bytes stored = Protected(ByteVector("1234?"));
  StoredValueTransform* t = StoredValueTransform::Get();
  ASSERT_NE(t, nullptr);
  for (std::size_t n = 0; n < stored.size(); ++n) {
    Bytes b(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(n));
    const Bytes cut = b;
    EXPECT_FALSE(t->Reveal(b)) << "length " << n;
    EXPECT_EQ(b, cut) << "length " << n;
  }
}

TEST(StoredValueTransform, RefusesValueMadeUnderAnotherFoldersKey) {
  testsupport::TempDir first, second;
  platform::SetDataFolder(first.path());
  const Bytes plain = ByteVector("4321?");
  const Bytes stored = Protected(plain);

  platform::SetDataFolder(second.path());
  StoredValueTransform* other = StoredValueTransform::Get();
  ASSERT_NE(other, nullptr);
  Bytes b = stored;
  EXPECT_FALSE(other->Reveal(b));
  EXPECT_EQ(b, stored);

  // The first folder's transform is still the one used there.
  platform::SetDataFolder(first.path());
  ASSERT_TRUE(StoredValueTransform::Get()->Reveal(b));
  EXPECT_EQ(b, plain);
  platform::SetDataFolder("");
}

TEST(StoredValueTransform, KeyFileIsPrivateAndIsReadByALaterFirstUse) {
  testsupport::ScopedDataFolder data;
  const Bytes plain = ByteVector("pass phrase");
  const Bytes stored = Protected(plain);
  EXPECT_EQ(StoredValueTransform::Get(), StoredValueTransform::Get());

  struct stat st {};
  ASSERT_EQ(::stat(data.file(kKeyFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  // Another folder holding the same key file stands for the next process start.
  testsupport::TempDir later;
  Bytes key;
  ASSERT_TRUE(platform::ReadWholeFile(data.file(kKeyFile), key));
  ASSERT_TRUE(platform::WriteFileAtomically(later.file(kKeyFile), key.data(), key.size()));
  platform::SetDataFolder(later.path());
  StoredValueTransform* t = StoredValueTransform::Get();
  ASSERT_NE(t, nullptr);
  Bytes b = stored;
  ASSERT_TRUE(t->Reveal(b));
  EXPECT_EQ(b, plain);
  Bytes keyAfter;
  ASSERT_TRUE(platform::ReadWholeFile(later.file(kKeyFile), keyAfter));
  EXPECT_EQ(keyAfter, key);
}

TEST(StoredValueTransform, ThreadsOfOneProcessShareOneTransform) {
  testsupport::ScopedDataFolder data;
  StoredValueTransform* seen[8] = {};
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = StoredValueTransform::Get(); });
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (auto* s : seen) EXPECT_EQ(s, seen[0]);
}

// Processes that make the key at the same moment must end up using one key:
// each child protects a value, and the parent must reveal every one. A race
// lost shows only now and then, hence several rounds in fresh folders.
TEST(StoredValueTransform, ProcessesRacingToMakeTheKeyAllUseTheSameKey) {
  constexpr int kRounds = 10;
  constexpr int kChildren = 8;
  const Bytes plain = ByteVector("raced");
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    testsupport::ScopedDataFolder data;
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(start[1]);
        char c;
        while (::read(start[0], &c, 1) > 0) {
        }
        Bytes b = plain;
        StoredValueTransform* t = StoredValueTransform::Get();
        const bool ok =
            t != nullptr && t->Protect(b) &&
            platform::WriteFileAtomically(data.file("child" + std::to_string(i)), b.data(), b.size());
        ::_exit(ok ? 0 : 1);
      }
      children.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);  // releases all children at once
    for (const pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    StoredValueTransform* t = StoredValueTransform::Get();
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < kChildren; ++i) {
      Bytes b;
      ASSERT_TRUE(platform::ReadWholeFile(data.file("child" + std::to_string(i)), b));
      EXPECT_TRUE(t->Reveal(b)) << "child " << i;
      EXPECT_EQ(b, plain) << "child " << i;
    }
  }
}

TEST(StoredValueTransform, KeyFileOfWrongSizeMakesTransformUnavailableAndIsKept) {
  for (const std::size_t size : {0u, 16u, 31u, 33u, 64u}) {
    SCOPED_TRACE(size);
    testsupport::ScopedDataFolder data;
    const Bytes key = Pattern(size);
    ASSERT_TRUE(platform::WriteFileAtomically(data.file(kKeyFile), key.data(), key.size()));
    testsupport::TraceCapture trace;
    EXPECT_EQ(StoredValueTransform::Get(), nullptr);
    EXPECT_TRUE(trace.contains("stored-value.key"));
    Bytes after;
    ASSERT_TRUE(platform::ReadWholeFile(data.file(kKeyFile), after));
    EXPECT_EQ(after, key);
  }
}

// Whoever may change the folder or the key file could put in a key they know:
// such a folder or key is refused, and neither used nor replaced.
TEST(StoredValueTransform, FolderOrKeyThatOthersMayChangeIsRefused) {
  enum class Key { None, Plain, Link };
  struct Row {
    const char* what;
    unsigned folderMode;
    Key key;
    unsigned keyMode;
    bool chownFolder, chownKey;  // to another user
    const char* refusal;         // null: accepted
  };
  std::vector<Row> rows = {
      {"private folder, no key yet", 0700, Key::None, 0, false, false, nullptr},
      {"private folder and key", 0700, Key::Plain, 0600, false, false, nullptr},
      {"folder writable by all", 0777, Key::None, 0, false, false, "writable by group or others"},
      {"folder writable by its group", 0770, Key::Plain, 0600, false, false, "writable by group or others"},
      {"key writable by all", 0700, Key::Plain, 0666, false, false, "writable by group or others"},
      {"key writable by its group", 0700, Key::Plain, 0620, false, false, "writable by group or others"},
      {"key is a symbolic link", 0700, Key::Link, 0600, false, false, "symbolic link"},
  };
  if (::geteuid() == 0) {  // only root can give a file to another user
    rows.push_back({"folder of another user", 0700, Key::None, 0, true, false, "not owned by this user"});
    rows.push_back({"key of another user", 0700, Key::Plain, 0600, false, true, "not owned by this user"});
  }
  const Bytes key = Pattern(32);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::ScopedDataFolder data;
    testsupport::TempDir elsewhere;
    const std::string keyFile = data.file(kKeyFile);
    if (row.key == Key::Plain) {
      ASSERT_TRUE(platform::WriteFileAtomically(keyFile, key.data(), key.size()));
    } else if (row.key == Key::Link) {
      ASSERT_TRUE(platform::WriteFileAtomically(elsewhere.file("key"), key.data(), key.size()));
      ASSERT_EQ(::symlink(elsewhere.file("key").c_str(), keyFile.c_str()), 0);
    }
    if (row.key != Key::None) {
      ASSERT_EQ(::chmod(keyFile.c_str(), row.keyMode), 0);
    }
    ASSERT_EQ(::chmod(data.path().c_str(), row.folderMode), 0);
    if (row.chownFolder) {
      ASSERT_EQ(::chown(data.path().c_str(), 65534, 65534), 0);
    }
    if (row.chownKey) {
      ASSERT_EQ(::chown(keyFile.c_str(), 65534, 65534), 0);
    }

    testsupport::TraceCapture trace;
    StoredValueTransform* t = StoredValueTransform::Get();
    if (row.refusal == nullptr) {
      ASSERT_NE(t, nullptr);
      EXPECT_FALSE(trace.contains("refused"));
      Bytes b = ByteVector("1234?");
      EXPECT_TRUE(t->Protect(b) && t->Reveal(b));
      continue;
    }
    EXPECT_EQ(t, nullptr);
    EXPECT_TRUE(trace.contains(std::string(row.refusal) + "; refused")) << "the refusal is traced";
    struct stat st {};
    if (row.key == Key::None) {
      EXPECT_NE(::lstat(keyFile.c_str(), &st), 0) << "no key was made";
    } else {
      Bytes after;
      ASSERT_TRUE(platform::ReadWholeFile(row.key == Key::Link ? elsewhere.file("key") : keyFile, after));
      EXPECT_EQ(after, key) << "the key was not replaced";
    }
  }
}

// Values stored under a key that went missing cannot be revealed under the
// new one: making it is traced, never done without a word.
TEST(StoredValueTransform, MissingKeyWithStoredValuesIsTraced) {
  const Bytes plain = ByteVector("4711?");
  Bytes stored;
  {
    testsupport::ScopedDataFolder before;
    stored = Protected(plain);
  }
  // A folder without the key stands for the same folder after the key was lost.
  testsupport::ScopedDataFolder data;
  testsupport::TraceCapture trace;
  StoredValueTransform* t = StoredValueTransform::Get();
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(trace.contains("no key file " + data.file(kKeyFile)));
  EXPECT_TRUE(trace.contains("cannot be revealed"));
  EXPECT_FALSE(t->Reveal(stored));
}

TEST(StoredValueTransform, UnavailableWhenTheKeyCannotBeMade) {
  testsupport::TempDir dir;
  testsupport::WriteText(dir.file("plain"), "x");
  platform::SetDataFolder(dir.file("plain") + "/data");
  testsupport::TraceCapture trace;
  EXPECT_EQ(StoredValueTransform::Get(), nullptr);
  EXPECT_TRUE(trace.contains("stored-value.key"));
  platform::SetDataFolder("");
}

}  // namespace
