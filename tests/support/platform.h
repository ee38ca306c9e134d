// What the tests expect to differ between POSIX systems and Windows: the home
// directory's variable, the operating system's texts for the file errors the tests
// provoke, and whether files have mode bits at all.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace testsupport {

#ifdef _WIN32
// A deadline that a few loopback exchanges fit into but a hang meets soon. Under wine
// every socket call goes through the wine server, so a session's first exchanges
// take several times as long as natively.
inline constexpr std::chrono::milliseconds kShortDeadline{2000};
// A deadline for an exchange that works, so that only a hang meets it. Under wine on a
// busy machine a 2 MiB upload through loopback has taken over ten seconds.
inline constexpr std::chrono::milliseconds kPatientDeadline{120'000};
inline constexpr const char* kHomeVariable = "USERPROFILE";
inline constexpr std::string_view kNoHomeText = "%userprofile% is not defined";
// Windows has no permission bits; a file's mode only says whether it is read-only.
inline constexpr bool kHasFileModes = false;
inline constexpr std::string_view kReadDirectoryText = "Access is denied.";
inline constexpr std::string_view kReplaceDirectoryText = "Access is denied.";
inline constexpr std::string_view kCreateBelowFileText =
    "Cannot create a file when that file already exists.";
inline constexpr std::string_view kDirectoryNotEmptyText = "The directory is not empty.";
#else
inline constexpr std::chrono::milliseconds kShortDeadline{200};
inline constexpr std::chrono::milliseconds kPatientDeadline{10'000};
inline constexpr const char* kHomeVariable = "HOME";
inline constexpr std::string_view kNoHomeText = "$HOME is not defined";
inline constexpr bool kHasFileModes = true;
inline constexpr std::string_view kReadDirectoryText = "Is a directory";
inline constexpr std::string_view kReplaceDirectoryText = "Is a directory";
inline constexpr std::string_view kCreateBelowFileText = "Not a directory";
inline constexpr std::string_view kDirectoryNotEmptyText = "Directory not empty";
#endif

// The permission bits of the file or directory at `path` (0755 and the like).
inline unsigned modeOf(const std::filesystem::path& path) {
  return static_cast<unsigned>(std::filesystem::status(path).permissions() &
                               std::filesystem::perms::mask);
}

inline void setMode(const std::filesystem::path& path, unsigned mode) {
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
}

}  // namespace testsupport
