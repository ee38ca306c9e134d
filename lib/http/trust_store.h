// Where TLS finds the certificate authorities it trusts. The program carries its own
// OpenSSL, which knows nothing of the system it runs on, so it looks for the CA
// certificates where the common distributions, and macOS, keep them.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "lib/os/env.h"

namespace http::detail {

struct TrustStore {
  std::string file;       // a bundle of PEM certificates; empty: none
  std::string directory;  // certificates named by their hash; empty: none
  bool empty() const { return file.empty() && directory.empty(); }
};

// Where a system keeps its CA certificates: bundles of PEM certificates, tried in order,
// and a directory of certificates named by their hash ("" where it has none).
struct TrustPlaces {
  std::span<const std::string_view> bundles;
  std::string_view directory;
};

inline constexpr std::string_view kLinuxBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Alpine
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora, RHEL
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/ssl/cert.pem",                                  // Alpine, the BSDs
};
// The distributions' places; /etc/ssl/certs holds hashed certificates where one exists.
inline constexpr TrustPlaces kLinuxTrustPlaces{kLinuxBundles, "/etc/ssl/certs"};

// macOS keeps the system's roots in the Keychain and a copy of them in /etc/ssl/cert.pem,
// which is all that OpenSSL can read: a CA added only to the Keychain is not seen.
inline constexpr std::string_view kMacBundles[] = {"/etc/ssl/cert.pem"};
inline constexpr TrustPlaces kMacTrustPlaces{kMacBundles, ""};

// Whether a path names an existing file, or an existing directory (links followed).
using PathProbe = std::function<bool(const std::string& path)>;

// SSL_CERT_FILE and SSL_CERT_DIR, each in place of its own default when set and not
// empty, as OpenSSL reads them. The default file is the first of `places.bundles` that
// `isFile`; the default directory is `places.directory` when it `isDirectory`. Empty when
// neither is set and nothing was found.
TrustStore findTrustStore(const os::Environment& environment, const TrustPlaces& places,
                          const PathProbe& isFile, const PathProbe& isDirectory);

// findTrustStore on the real file system, in the places of the system the program was
// built for (kMacTrustPlaces on macOS, else kLinuxTrustPlaces). With `searchSystem` false only the
// variables count: a TLS library with a certificate store of its own (Schannel) is given no file or
// directory unless the user names one.
TrustStore findSystemTrustStore(const os::Environment& environment, bool searchSystem);

// The description of an https:// request that cannot be made because no CA certificates
// were found; it names SSL_CERT_FILE.
std::string noTrustStoreFound();

}  // namespace http::detail
