// What a pending file does the same way on every system; its system calls are in
// file_posix.cpp and file_windows.cpp.
#include "lib/os/file.h"

#include <utility>

namespace os {

PendingFile::PendingFile(std::string path, std::string tempPath, std::intptr_t file)
    : path_(std::move(path)), tempPath_(std::move(tempPath)), file_(file) {}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : path_(std::move(other.path_)),
      tempPath_(std::exchange(other.tempPath_, "")),
      file_(std::exchange(other.file_, -1)) {}

PendingFile::~PendingFile() {
  if (file_ != -1) closeFile(file_);
  // A destructor has no one to tell that the temporary file could not be removed.
  if (!tempPath_.empty()) static_cast<void>(removePath(tempPath_));
}

}  // namespace os
