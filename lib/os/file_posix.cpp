// The file operations on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "lib/base/path.h"
#include "lib/os/errno_error.h"
#include "lib/os/file.h"

namespace os {
namespace {

std::unexpected<base::Error> lastOsError() { return std::unexpected(errnoError(errno)); }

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

int descriptor(std::intptr_t file) { return static_cast<int>(file); }

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reading anything but a regular file could block (a FIFO, a terminal, a device) or
// never end. A directory keeps the system's own description, as reading it would give.
base::Status checkRegularFile(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return std::unexpected(errnoError(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(base::Error(std::string(kNotRegularFileText)));
  return {};
}

Exposure exposureFrom(const struct stat& st) {
  Exposure exposure;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) exposure.foreignOwner = st.st_uid;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) exposure.writableMode = st.st_mode & 07777;
  return exposure;
}

// The whole regular file at `path`, and what fstat says of it.
base::Result<std::string> readRegularFile(const std::string& path, std::size_t maxBytes,
                                          struct stat& st) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come; with it,
  // the open returns at once and the check below refuses what is not a plain file. For a
  // regular file the flag changes nothing. O_NOCTTY: a terminal in its place must not
  // become ours.
  const ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return lastOsError();
  if (::fstat(fd.get(), &st) != 0) return lastOsError();
  if (auto regular = checkRegularFile(st); !regular) return std::unexpected(regular.error());

  std::string content;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastOsError();
    if (n == 0) return content;
    if (static_cast<std::size_t>(n) > maxBytes - content.size()) {
      return std::unexpected(base::Error("larger than " + std::to_string(maxBytes) + " bytes"));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

base::Result<std::string> readFile(const std::string& path, std::size_t maxBytes) {
  struct stat st;
  return readRegularFile(path, maxBytes, st);
}

base::Result<SecretFile> readSecretFile(const std::string& path, std::size_t maxBytes) {
  struct stat st;
  auto content = readRegularFile(path, maxBytes, st);
  if (!content) return std::unexpected(std::move(content.error()));
  return SecretFile{.content = *std::move(content), .exposure = exposureFrom(st)};
}

base::Result<Exposure> exposureOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return lastOsError();
  return exposureFrom(st);
}

base::Status makeDirectories(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(errnoError(ENOTDIR));
  }
  if (const std::string parent = base::parentPath(path); !parent.empty() && parent != path) {
    if (auto made = makeDirectories(parent); !made) return made;
  }
  if (::mkdir(path.c_str(), 0700) != 0) {
    // Someone else may have created it in the meantime; that is as good.
    if (errno == EEXIST && isDirectory(path)) return {};
    return lastOsError();
  }
  return {};
}

base::Status removePath(const std::string& path) {
  if (std::remove(path.c_str()) != 0) return lastOsError();
  return {};
}

base::Result<PendingFile> PendingFile::create(std::string path) {
  std::string temp = path + ".tmp-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return lastOsError();
  return PendingFile(std::move(path), std::move(temp), fd);
}

bool PendingFile::closeFile(std::intptr_t file) { return ::close(descriptor(file)) == 0; }

base::Status PendingFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(descriptor(file_), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastOsError();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

base::Status PendingFile::restrictToOwner() {
  if (::fchmod(descriptor(file_), 0600) != 0) return lastOsError();
  return {};
}

base::Status PendingFile::commit() {
  if (::fsync(descriptor(file_)) != 0) return lastOsError();
  if (!closeFile(std::exchange(file_, -1))) return lastOsError();
  if (::rename(tempPath_.c_str(), path_.c_str()) != 0) return lastOsError();
  tempPath_.clear();
  return {};
}

}  // namespace os
