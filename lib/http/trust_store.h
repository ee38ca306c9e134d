// Where TLS finds the certificate authorities it trusts. The program carries its own
// OpenSSL, which knows nothing of the system it runs on, so it looks for the CA
// certificates where the common distributions keep them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/os/env.h"

namespace http::detail {

struct TrustStore {
  std::string file;       // a bundle of PEM certificates; empty: none
  std::string directory;  // certificates named by their hash; empty: none
  bool empty() const { return file.empty() && directory.empty(); }
};

// The directory of hashed certificates, where the systems that have one keep it.
inline constexpr std::string_view kWellKnownCertificateDirectory = "/etc/ssl/certs";

// Whether a path names an existing file, or an existing directory (links followed).
using PathProbe = std::function<bool(const std::string& path)>;

// SSL_CERT_FILE and SSL_CERT_DIR, each in place of its own default when set and not
// empty, as OpenSSL reads them. The default file is the first CA bundle that `isFile`
// among the places of Debian, Ubuntu and Alpine; Fedora and RHEL (two); openSUSE; and
// /etc/ssl/cert.pem (Alpine, the BSDs); the default directory is kWellKnownCertificateDirectory
// when `isDirectory`. Empty when neither is set and nothing was found.
TrustStore findTrustStore(const os::Environment& environment, const PathProbe& isFile,
                          const PathProbe& isDirectory);

// findTrustStore on the real file system. With `searchSystem` false only the variables
// count: a TLS library with a certificate store of its own (Schannel) is given no file or
// directory unless the user names one.
TrustStore findSystemTrustStore(const os::Environment& environment, bool searchSystem);

// The description of an https:// request that cannot be made because no CA certificates
// were found; it names SSL_CERT_FILE.
std::string noTrustStoreFound();

}  // namespace http::detail
