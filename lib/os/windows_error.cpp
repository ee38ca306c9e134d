/*
 * Turns a Windows error code into a base::Error with an English text and a kind. The text comes
 * from a fixed table searched from the top, and a code that is not in it is worded by its number,
 * so no call into Windows is made. The kind is settled apart from the text, by comparing the code
 * itself.
 */
#include "lib/os/windows_error.h"

#include <string>
#include <string_view>

namespace os {
namespace {

// Windows words its error messages in the system's language, and the program's
// messages are English: each error these operations can meet has its text here.
struct ErrorText {
  DWORD code;
  // A view of a string literal, which lives as long as the program.
  std::string_view text;
};
constexpr ErrorText kErrorTexts[] = {
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_WRITE_PROTECT, "The media is write protected."},
    {ERROR_NOT_READY, "The device is not ready."},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of the "
     "file."},
    {ERROR_HANDLE_DISK_FULL, "The disk is full."},
    {ERROR_BAD_NETPATH, "The network path was not found."},
    {ERROR_BAD_NET_NAME, "The network name cannot be found."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_DIRECTORY, "The directory name is invalid."},
    {ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ERROR_NO_DATA, "The pipe is being closed."},
};

}  // namespace

base::Error osError(DWORD code) {
  // Decided from the code and not the text, so rewording an entry can't change the kind.
  const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  const base::ErrorKind kind = missing ? base::ErrorKind::notFound : base::ErrorKind::other;
  for (const ErrorText& known : kErrorTexts) {
    // The text is copied, so the error owns its message.
    if (known.code == code) return base::Error(std::string(known.text), kind);
  }
  // A code with no entry still gives a usable message: 1460 reads "Windows error 1460".
  return base::Error("Windows error " + std::to_string(code), kind);
}

}  // namespace os
