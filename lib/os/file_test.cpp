/*
 * Runs the file operations against real files in a temporary directory. The fixture writes and
 * lists files through the standard library, so the functions under test are not used to set up
 * their own cases. Expected system texts and mode support come from the platform helpers, which
 * lets the same tests run on POSIX and Windows. The pending-file tests also list the directory
 * afterwards to show that no temporary file stays behind.
 */
#include "lib/os/file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/platform.h"
#include "tests/support/temp_dir.h"

namespace os {
namespace {

namespace fs = std::filesystem;
using testsupport::kHasFileModes;
using testsupport::modeOf;
using testsupport::setMode;

class FileTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void writeText(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  // Directory iteration has no set order, so comparing the result with a list is dependable only
  // for a single name.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    return names;
  }

  // Must stay declared before dir_, which is bound to this object's path during construction.
  testsupport::TempDir tempDir_{"file_test"};
  const fs::path& dir_ = tempDir_.path();
};

TEST_F(FileTest, ReadFileReportsMissingPathsAsNotFound) {
  writeText("plain", "x");
  // On POSIX "plain/below" fails with ENOTDIR rather than ENOENT, as "plain" is a file; both must
  // map to notFound.
  for (const std::string& missing : {path("absent"), path("no/such/file"), path("plain/below")}) {
    auto content = readFile(missing, 100);
    ASSERT_FALSE(content) << missing;
    EXPECT_TRUE(content.error().is(base::ErrorKind::notFound)) << missing;
  }
  auto directory = readFile(dir_.string(), 100);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), testsupport::kReadDirectoryText);
  EXPECT_FALSE(directory.error().is(base::ErrorKind::notFound));
}

TEST_F(FileTest, ReadFileRefusesFilesOverTheLimit) {
  writeText("small", std::string(8, 'x'));
  // A file of exactly the limit is accepted; only a byte beyond it fails.
  EXPECT_EQ(readFile(path("small"), 8).value(), std::string(8, 'x'));
  // Larger than the 65536-byte read buffer, so the limit is checked against a running total: after
  // three full reads (196608 bytes) 3391 are still allowed and 3392 remain.
  writeText("big", std::string(200000, 'x'));
  auto big = readFile(path("big"), 199999);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "larger than 199999 bytes");
}

// A FIFO would wait for a writer that never comes, a device may never end: the read
// is refused at once instead, and a link to a plain file still reads as the file.
TEST_F(FileTest, ReadFileRefusesWhatIsNotARegularFile) {
  std::vector<std::string> notFiles;
#ifdef _WIN32
  const std::string pipeName =
      "\\\\.\\pipe\\brindlecove-file-test-" + std::to_string(::GetCurrentProcessId());
  // Outbound means the server writes and the client reads, which matches the read access readFile
  // asks for.
  const HANDLE pipe = ::CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1,
                                         0, 0, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  notFiles = {pipeName, "NUL"};
#else
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_symlink(path("fifo"), path("link-to-fifo"));
  writeText("plain", "content");
  fs::create_symlink(path("plain"), path("link-to-plain"));
  EXPECT_EQ(readFile(path("link-to-plain"), 100).value(), "content");
  notFiles = {path("fifo"), path("link-to-fifo"), "/dev/null"};
#endif
  for (const std::string& notFile : notFiles) {
    // If opening or reading waited for data, the test would hang here instead of failing.
    auto content = readFile(notFile, 100);
    ASSERT_FALSE(content) << notFile;
    EXPECT_EQ(content.error().message(), kNotRegularFileText) << notFile;
    EXPECT_FALSE(content.error().is(base::ErrorKind::notFound)) << notFile;
  }
#ifdef _WIN32
  ::CloseHandle(pipe);
#endif
}

TEST_F(FileTest, MakeDirectoriesCreatesOwnerOnlyAndKeepsExisting) {
  // A mode other than 0700, so the check below can tell an untouched directory from one that was
  // reset.
  setMode(dir_, 0755);
  ASSERT_TRUE(makeDirectories(path("a/b/c")));
  EXPECT_TRUE(fs::is_directory(path("a/b/c")));
  if (kHasFileModes) {
    EXPECT_EQ(modeOf(path("a")), 0700u);
    EXPECT_EQ(modeOf(path("a/b/c")), 0700u);
    EXPECT_EQ(modeOf(dir_), 0755u);
  }
  EXPECT_TRUE(makeDirectories(path("a/b")));

  writeText("file", "x");
  // The recursion reaches "file", finds that it exists but is no directory, and stops before
  // anything is created.
  auto blocked = makeDirectories(path("file/sub"));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), testsupport::kCreateBelowFileText);
}

TEST_F(FileTest, RemovePathTakesFilesAndEmptyDirectories) {
  writeText("file", "x");
  fs::create_directories(dir_ / "empty");
  fs::create_directories(dir_ / "full/inner");
  EXPECT_TRUE(removePath(path("file")));
  EXPECT_TRUE(removePath(path("empty")));
  EXPECT_TRUE(removePath(path("file")).error().is(base::ErrorKind::notFound));
  EXPECT_EQ(removePath(path("full")).error().message(), testsupport::kDirectoryNotEmptyText);
}

TEST_F(FileTest, PendingFileReplacesOnCommitOnly) {
  writeText("target", "old");
  // Read-only: where modes do not exist (Windows), that is what 0600 undoes.
  setMode(path("target"), 0444);
  {
    // Leaving this scope without commit() runs the destructor, which has to close and remove the
    // temporary file.
    auto abandoned = PendingFile::create(path("target"));
    ASSERT_TRUE(abandoned);
    ASSERT_TRUE(abandoned->write("never seen"));
  }
  EXPECT_EQ(readFile(path("target"), 100).value(), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"target"});

  auto pending = PendingFile::create(path("target"));
  ASSERT_TRUE(pending);
  ASSERT_TRUE(pending->write("new"));
  ASSERT_TRUE(pending->restrictToOwner());
  // The target is still read-only here: POSIX rename() does not need write access to the file it
  // replaces, while Windows needs the attribute cleared first.
  ASSERT_TRUE(pending->commit());
  EXPECT_EQ(readFile(path("target"), 100).value(), "new");
  if (kHasFileModes) {
    EXPECT_EQ(modeOf(path("target")), 0600u);
  }
  EXPECT_NE(fs::status(path("target")).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_EQ(entries(), std::vector<std::string>{"target"});
}

TEST_F(FileTest, PendingFileCommitOverADirectoryFailsAndCleansUp) {
  fs::create_directories(dir_ / "target");
  {
    auto pending = PendingFile::create(path("target"));
    ASSERT_TRUE(pending);
    // The rename fails after the file was closed, so the destructor must skip a second close yet
    // still remove the temporary file.
    auto committed = pending->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().message(), testsupport::kReplaceDirectoryText);
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"target"});
}

}  // namespace
}  // namespace os
