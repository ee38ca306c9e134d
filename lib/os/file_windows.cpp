// The file operations on Windows, through the wide-character API so that a profile
// directory with any name works.
#include <windows.h>

#include <string_view>
#include <utility>

#include "lib/base/path.h"
#include "lib/os/file.h"
#include "lib/os/windows_error.h"
#include "lib/os/windows_text.h"

namespace os {
namespace {

std::unexpected<base::Error> lastOsError() { return std::unexpected(osError(::GetLastError())); }

HANDLE handleOf(std::intptr_t file) { return reinterpret_cast<HANDLE>(file); }

// Closes the handle when it goes out of scope.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The path as the wide-character file functions take it at any length. Beyond MAX_PATH
// (the limit of CreateDirectoryW is 12 characters lower) they accept only the "\\?\"
// form, unless the system's LongPathsEnabled policy is on, so a long path is made
// absolute and cleaned (that form takes every character literally, "." and ".." and
// '/' included) and then prefixed.
std::wstring fileApiPath(const std::string& path) {
  std::wstring wide = toWide(path);
  constexpr std::size_t kShortEnough = MAX_PATH - 12;
  if (wide.size() < kShortEnough || wide.starts_with(LR"(\\?\)")) return wide;
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;  // the call that uses it reports the problem
  std::wstring full(size, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return wide;
  full.resize(length);
  if (full.starts_with(LR"(\\.\)")) return full;  // a device such as \\.\pipe\name
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);  // \\server\share
  return LR"(\\?\)" + full;
}

DWORD attributesOf(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()); }

bool isDirectory(const std::wstring& path) {
  const DWORD attributes = attributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A name for the temporary file that no other save is likely to pick at the same time.
std::string temporaryName(const std::string& path, unsigned attempt) {
  LARGE_INTEGER ticks;
  ::QueryPerformanceCounter(&ticks);
  return path + ".tmp-" + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(static_cast<unsigned long long>(ticks.QuadPart) + attempt);
}

}  // namespace

base::Result<std::string> readFile(const std::string& path, std::size_t maxBytes) {
  const ScopedHandle file(::CreateFileW(fileApiPath(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return lastOsError();
  // A pipe or a device (a link to \\.\pipe\..., NUL, CON) could block the read or never
  // end it. A directory does not get here: it cannot be opened without backup semantics.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    return std::unexpected(base::Error(std::string(kNotRegularFileText)));
  }

  std::string content;
  char buffer[1 << 16];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return lastOsError();
    if (n == 0) return content;
    if (n > maxBytes - content.size()) {
      return std::unexpected(base::Error("larger than " + std::to_string(maxBytes) + " bytes"));
    }
    content.append(buffer, n);
  }
}

// Windows decides who may change a file by its access rules, not by an owner and mode
// bits of this kind; the saved login is guarded as it always was.
base::Result<SecretFile> readSecretFile(const std::string& path, std::size_t maxBytes) {
  auto content = readFile(path, maxBytes);
  if (!content) return std::unexpected(std::move(content.error()));
  return SecretFile{.content = *std::move(content), .exposure = {}};
}

base::Result<Exposure> exposureOf(const std::string&) { return Exposure{}; }

base::Status makeDirectories(const std::string& path) {
  const std::wstring wide = fileApiPath(path);
  if (isDirectory(wide)) return {};
  if (const std::string parent = base::parentPath(path); !parent.empty() && parent != path) {
    if (auto made = makeDirectories(parent); !made) return made;
  }
  if (!::CreateDirectoryW(wide.c_str(), nullptr)) {
    const DWORD code = ::GetLastError();
    // Someone else may have created it in the meantime; that is as good.
    if (code == ERROR_ALREADY_EXISTS && isDirectory(wide)) return {};
    return std::unexpected(osError(code));
  }
  return {};
}

base::Status removePath(const std::string& path) {
  const std::wstring wide = fileApiPath(path);
  if (::DeleteFileW(wide.c_str())) return {};
  const DWORD code = ::GetLastError();
  // Like POSIX remove(), an empty directory of that name goes too.
  if (code == ERROR_ACCESS_DENIED && isDirectory(wide)) {
    if (::RemoveDirectoryW(wide.c_str())) return {};
    return lastOsError();
  }
  return std::unexpected(osError(code));
}

base::Result<PendingFile> PendingFile::create(std::string path) {
  for (unsigned attempt = 0;; ++attempt) {
    std::string temp = temporaryName(path, attempt);
    const HANDLE file = ::CreateFileW(fileApiPath(temp).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      return PendingFile(std::move(path), std::move(temp), reinterpret_cast<std::intptr_t>(file));
    }
    if (::GetLastError() != ERROR_FILE_EXISTS || attempt == 100) return lastOsError();
  }
}

bool PendingFile::closeFile(std::intptr_t file) { return ::CloseHandle(handleOf(file)); }

base::Status PendingFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
    DWORD n = 0;
    if (!::WriteFile(handleOf(file_), bytes.data(), chunk, &n, nullptr)) return lastOsError();
    bytes.remove_prefix(n);
  }
  return {};
}

base::Status PendingFile::restrictToOwner() {
  // Windows has no mode bits; the one thing 0600 can mean is "writable".
  const std::wstring temp = fileApiPath(tempPath_);
  const DWORD attributes = attributesOf(temp);
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastOsError();
  if ((attributes & FILE_ATTRIBUTE_READONLY) &&
      !::SetFileAttributesW(temp.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    return lastOsError();
  }
  return {};
}

base::Status PendingFile::commit() {
  if (!::FlushFileBuffers(handleOf(file_))) return lastOsError();
  if (!closeFile(std::exchange(file_, -1))) return lastOsError();
  // A read-only file in the way would refuse the replacement, where POSIX rename()
  // replaces it all the same.
  const std::wstring target = fileApiPath(path_);
  if (const DWORD attributes = attributesOf(target);
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    ::SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  // The C runtime's rename() refuses an existing target, so a second save would fail.
  if (!::MoveFileExW(fileApiPath(tempPath_).c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return lastOsError();
  }
  tempPath_.clear();
  return {};
}

}  // namespace os
