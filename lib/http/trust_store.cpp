/*
 * Chooses the CA file and directory for TLS from the environment first and from known system
 * places second. The choice takes its file checks as functions, so it can run without the real
 * file system; findSystemTrustStore() supplies the real ones.
 */
#include "lib/http/trust_store.h"

#include <filesystem>
#include <system_error>

namespace http::detail {
namespace {

#if defined(__APPLE__)
constexpr const TrustPlaces& kSystemTrustPlaces = kMacTrustPlaces;
#else
constexpr const TrustPlaces& kSystemTrustPlaces = kLinuxTrustPlaces;
#endif

// Unset and empty variables both become "", so both lead to the default.
std::string nonEmpty(const os::Environment& environment, std::string_view name) {
  return environment.get(name).value_or("");
}

}  // namespace

TrustStore findTrustStore(const os::Environment& environment, const TrustPlaces& places,
                          const PathProbe& isFile, const PathProbe& isDirectory) {
  // File and directory are decided separately: setting only SSL_CERT_FILE still leaves the default
  // directory in use. A path named by the user is taken without probing it.
  TrustStore store{.file = nonEmpty(environment, "SSL_CERT_FILE"),
                   .directory = nonEmpty(environment, "SSL_CERT_DIR")};
  if (store.file.empty()) {
    for (std::string_view bundle : places.bundles) {
      if (isFile(std::string(bundle))) {
        store.file = bundle;
        break;
      }
    }
  }
  if (store.directory.empty() && !places.directory.empty() &&
      isDirectory(std::string(places.directory))) {
    store.directory = places.directory;
  }
  return store;
}

TrustStore findSystemTrustStore(const os::Environment& environment, bool searchSystem) {
  // Errors (a path that cannot be examined) count as absence.
  const auto isFile = [searchSystem](const std::string& path) {
    std::error_code error;
    // searchSystem is tested first, so when it is false the disk is not touched.
    return searchSystem && std::filesystem::is_regular_file(path, error);
  };
  const auto isDirectory = [searchSystem](const std::string& path) {
    std::error_code error;
    return searchSystem && std::filesystem::is_directory(path, error);
  };
  return findTrustStore(environment, kSystemTrustPlaces, isFile, isDirectory);
}

std::string noTrustStoreFound() {
  return "no trusted CA certificates found on this system (set SSL_CERT_FILE to a file of "
         "PEM CA certificates)";
}

}  // namespace http::detail
