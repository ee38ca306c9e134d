// The few file-system operations the program needs, with errors as values. This is
// the seam where the platform shows: file_posix.cpp and file_windows.cpp (with what
// both share in file.cpp). An error's text is the operating system's description of the
// failure ("No such file or directory"; on Windows a fixed English text per error code,
// "The system cannot find the file specified.", since the system's own texts are
// translated); callers add the operation and the path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace os {

// The error text of readFile for a path that names neither a regular file nor a
// directory: a FIFO, a device, a socket.
inline constexpr std::string_view kNotRegularFileText = "not a regular file";

// The whole content of the regular file at `path` (a symbolic link to one is followed).
// Errors are of kind notFound when the file, or a directory on its path, does not exist;
// anything that is not a regular file fails with kNotRegularFileText without blocking
// (a directory with the system's text for reading one); a file longer than `maxBytes`
// fails, naming the limit.
base::Result<std::string> readFile(const std::string& path, std::size_t maxBytes);

// What other users could have done to a file or directory that holds this user's secret,
// judged as ssh judges its key files: one that belongs to another user (neither this user
// nor the administrator), or whose mode lets its group or everyone write to it, may have
// been planted or changed by someone else. Windows files have no such owner and modes:
// there nothing is ever exposed.
struct Exposure {
  std::optional<std::uint32_t> foreignOwner;  // the owner's user id, when it is another user
  std::optional<std::uint32_t> writableMode;  // the permission bits, when others may write
  bool exposed() const { return foreignOwner || writableMode; }
};

// A file read by readSecretFile.
struct SecretFile {
  std::string content;
  Exposure exposure;
};

// readFile, together with the Exposure of the file read: that of the open file itself, so
// that a file swapped in between a look and the read cannot slip through.
base::Result<SecretFile> readSecretFile(const std::string& path, std::size_t maxBytes);

// The Exposure of the directory or file at `path` (a symbolic link is followed). Errors
// as readFile's: of kind notFound when there is nothing of that name. On Windows it
// neither looks nor fails.
base::Result<Exposure> exposureOf(const std::string& path);

// Creates the directory `path` and every missing directory above it, each with access
// for its owner only (mode 0700; on Windows, where modes do not exist, the directory
// inherits its parent's access rules). Directories that exist are left as they are.
base::Status makeDirectories(const std::string& path);

// Removes the file, or empty directory, at `path`. The error is of kind notFound when
// there is nothing of that name or a directory on its path does not exist.
base::Status removePath(const std::string& path);

// A new content for the file at `path`, written to a temporary file in the same
// directory and renamed over `path` by commit(), so that the file always holds either
// its old content or all of the new one. Until commit() succeeds, destroying the
// object removes the temporary file.
class PendingFile {
 public:
  // Creates the temporary file, readable and writable by its owner only.
  static base::Result<PendingFile> create(std::string path);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile();

  // Appends `bytes` to the content.
  base::Status write(std::string_view bytes);
  // Sets the mode to exactly 0600, whatever the process's file-creation mask. On
  // Windows that means only that the file is not read-only.
  base::Status restrictToOwner();
  // Flushes the content to the disk, closes the file and renames it to `path`,
  // replacing any file there.
  // REQUIRES: called at most once.
  base::Status commit();

 private:
  PendingFile(std::string path, std::string tempPath, std::intptr_t file);
  // Closes the platform's file; false with the system's error left to be read.
  static bool closeFile(std::intptr_t file);

  std::string path_;
  std::string tempPath_;  // "" once renamed or handed to another object
  // The open temporary file: a descriptor on POSIX, a HANDLE on Windows; -1 (which is
  // also INVALID_HANDLE_VALUE) once closed.
  std::intptr_t file_ = -1;
};

}  // namespace os
