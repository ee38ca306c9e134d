// A fresh directory under the system's temporary directory, removed with everything in
// it when the object goes away. Tests use it as a home directory of their own.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace testsupport {

class TempDir {
 public:
  // `prefix` names the directory so that a leftover one says which test made it.
  explicit TempDir(std::string_view prefix,
                   const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    // create_directory() fails on a name that exists, so a taken name is simply retried,
    // as mkdtemp() does (which Windows lacks).
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0;; ++attempt) {
      std::filesystem::path candidate =
          parent / (std::string(prefix) + "." + std::to_string(random() % 1000000000));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) {
        // Owner only, like mkdtemp(); Windows keeps only "not read-only" of it.
        std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
        path_ = std::move(candidate);
        return;
      }
      if (error || attempt == 100) {
        throw std::system_error(error, "create directory " + candidate.string());
      }
    }
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
