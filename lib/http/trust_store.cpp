#include "lib/http/trust_store.h"

#include <array>
#include <filesystem>
#include <system_error>

namespace http::detail {
namespace {

constexpr std::array<std::string_view, 5> kBundles = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Alpine
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora, RHEL
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/ssl/cert.pem",                                  // Alpine, the BSDs
};

std::string nonEmpty(const os::Environment& environment, std::string_view name) {
  return environment.get(name).value_or("");
}

}  // namespace

TrustStore findTrustStore(const os::Environment& environment, const PathProbe& isFile,
                          const PathProbe& isDirectory) {
  TrustStore store{.file = nonEmpty(environment, "SSL_CERT_FILE"),
                   .directory = nonEmpty(environment, "SSL_CERT_DIR")};
  if (store.file.empty()) {
    for (std::string_view bundle : kBundles) {
      if (isFile(std::string(bundle))) {
        store.file = bundle;
        break;
      }
    }
  }
  if (store.directory.empty() && isDirectory(std::string(kWellKnownCertificateDirectory))) {
    store.directory = kWellKnownCertificateDirectory;
  }
  return store;
}

TrustStore findSystemTrustStore(const os::Environment& environment, bool searchSystem) {
  // Errors (a path that cannot be examined) count as absence.
  const auto isFile = [searchSystem](const std::string& path) {
    std::error_code error;
    return searchSystem && std::filesystem::is_regular_file(path, error);
  };
  const auto isDirectory = [searchSystem](const std::string& path) {
    std::error_code error;
    return searchSystem && std::filesystem::is_directory(path, error);
  };
  return findTrustStore(environment, isFile, isDirectory);
}

std::string noTrustStoreFound() {
  return "no trusted CA certificates found on this system (set SSL_CERT_FILE to a file of "
         "PEM CA certificates)";
}

}  // namespace http::detail
