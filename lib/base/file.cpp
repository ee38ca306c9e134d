/*
 * Reads whole files, creates directories and replaces files through POSIX calls, turning errno
 * into an Error at the point of failure. A replacement goes through PendingFile: create() opens a
 * temporary file, write() fills it, and commit() renames it over the target. Until commit()
 * succeeds the target keeps its old content, and destroying the object removes the temporary file.
 */
#include "lib/base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace base {
namespace {

Error osError(int err) {
  // ENOTDIR means that a parent in the path is not a directory, so the file cannot exist there
  // either.
  const bool missing = err == ENOENT || err == ENOTDIR;
  return Error(std::generic_category().message(err),
               missing ? ErrorKind::notFound : ErrorKind::other);
}

// Reads errno, so it has to be called straight after the failing call, before another call can
// overwrite it.
std::unexpected<Error> lastOsError() { return std::unexpected(osError(errno)); }

// Closes the descriptor when it goes out of scope.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path without its last element: "/" for an element at the root, "" for a
// relative path of one element.
std::string parentOf(const std::string& path) {
  const std::size_t last = path.find_last_of('/');
  if (last == std::string::npos) return "";
  return last == 0 ? "/" : path.substr(0, last);
}

}  // namespace

Result<std::string> readFile(const std::string& path, std::size_t maxBytes) {
  const ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return lastOsError();

  std::string content;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A signal arrived before any data was read; nothing is lost by trying again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastOsError();
    if (n == 0) return content;
    // content never grows beyond maxBytes, so the subtraction cannot wrap. With a limit of 10 and
    // 8 bytes held, a read of 3 fails because 3 > 2, while a read of 2 still fits.
    if (static_cast<std::size_t>(n) > maxBytes - content.size()) {
      return std::unexpected(Error("larger than " + std::to_string(maxBytes) + " bytes"));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

Status makeDirectories(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(osError(ENOTDIR));
  }
  // Recurses up to the nearest existing ancestor and creates downwards from there: for "a/b/c"
  // with only "a" present, "a/b" is made first. The parent of "/" is "/" itself, and the
  // comparison stops the recursion there.
  if (const std::string parent = parentOf(path); !parent.empty() && parent != path) {
    if (auto made = makeDirectories(parent); !made) return made;
  }
  if (::mkdir(path.c_str(), 0700) != 0) {
    // Someone else may have created it in the meantime; that is as good.
    if (errno == EEXIST && isDirectory(path)) return {};
    return lastOsError();
  }
  return {};
}

Status removePath(const std::string& path) {
  if (std::remove(path.c_str()) != 0) return lastOsError();
  return {};
}

Result<PendingFile> PendingFile::create(std::string path) {
  // The temporary file sits beside the target because rename() cannot move a file between file
  // systems. mkostemp replaces the X's in place, so temp then holds the real name.
  std::string temp = path + ".tmp-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return lastOsError();
  return PendingFile(std::move(path), std::move(temp), fd);
}

PendingFile::PendingFile(std::string path, std::string tempPath, int fd)
    : path_(std::move(path)), tempPath_(std::move(tempPath)), fd_(fd) {}

// The source is left with no descriptor and no temporary name, so its destructor neither closes
// nor deletes what now belongs to this object.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : path_(std::move(other.path_)),
      tempPath_(std::exchange(other.tempPath_, "")),
      fd_(std::exchange(other.fd_, -1)) {}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
}

Status PendingFile::write(std::string_view bytes) {
  // write() may take only part of the bytes; the loop goes on with the rest.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastOsError();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status PendingFile::restrictToOwner() {
  if (::fchmod(fd_, 0600) != 0) return lastOsError();
  return {};
}

Status PendingFile::commit() {
  // The data has to reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd_) != 0) return lastOsError();
  // fd_ is given up before the result is known, so the destructor does not close the descriptor
  // again even when close() fails.
  const int closed = ::close(std::exchange(fd_, -1));
  if (closed != 0) return lastOsError();
  if (::rename(tempPath_.c_str(), path_.c_str()) != 0) return lastOsError();
  // The temporary name no longer exists; clearing it keeps the destructor from unlinking it.
  tempPath_.clear();
  return {};
}

}  // namespace base
