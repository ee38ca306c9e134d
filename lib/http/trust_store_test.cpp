#include "lib/http/trust_store.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace http::detail {
namespace {

struct TrustCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> variables;
  std::set<std::string> files;
  bool certificateDirectory;
  TrustStore want;
};

TEST(TrustStore, TakesTheVariablesElseTheFirstWellKnownPlaceThatExists) {
  const std::string debian = "/etc/ssl/certs/ca-certificates.crt";
  const std::string rhel = "/etc/pki/tls/certs/ca-bundle.crt";
  const std::string rhelExtracted = "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem";
  const std::string suse = "/etc/ssl/ca-bundle.pem";
  const std::string bsd = "/etc/ssl/cert.pem";
  const std::vector<TrustCase> cases = {
      {"Debian", {}, {debian}, true, {debian, "/etc/ssl/certs"}},
      {"RHEL", {}, {rhel, rhelExtracted}, false, {rhel, ""}},
      {"RHEL's extracted bundle alone", {}, {rhelExtracted}, false, {rhelExtracted, ""}},
      {"openSUSE", {}, {suse}, false, {suse, ""}},
      {"Alpine without the Debian-style name", {}, {bsd}, false, {bsd, ""}},
      {"the first in order wins", {}, {bsd, suse, debian}, false, {debian, ""}},
      {"hashed certificates only", {}, {}, true, {"", "/etc/ssl/certs"}},
      {"nothing at all", {}, {}, false, {"", ""}},
      {"SSL_CERT_FILE in place of the bundle",
       {{"SSL_CERT_FILE", "/opt/ca.pem"}},
       {debian},
       true,
       {"/opt/ca.pem", "/etc/ssl/certs"}},
      {"SSL_CERT_DIR in place of the directory",
       {{"SSL_CERT_DIR", "/opt/certs"}},
       {rhel},
       true,
       {rhel, "/opt/certs"}},
      {"both variables, nothing on the system",
       {{"SSL_CERT_FILE", "/opt/ca.pem"}, {"SSL_CERT_DIR", "/opt/certs"}},
       {},
       false,
       {"/opt/ca.pem", "/opt/certs"}},
      {"empty variables count as unset",
       {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}},
       {suse},
       false,
       {suse, ""}},
  };
  for (const auto& c : cases) {
    os::Environment environment;
    for (const auto& [name, value] : c.variables) environment.set(name, value);
    const auto isFile = [&](const std::string& path) { return c.files.contains(path); };
    const auto isDirectory = [&](const std::string& path) {
      return c.certificateDirectory && path == "/etc/ssl/certs";
    };
    const TrustStore got = findTrustStore(environment, isFile, isDirectory);
    EXPECT_EQ(got.file, c.want.file) << c.name;
    EXPECT_EQ(got.directory, c.want.directory) << c.name;
    EXPECT_EQ(got.empty(), c.want.file.empty() && c.want.directory.empty()) << c.name;
  }
}

TEST(TrustStore, ProbesTheWellKnownBundlesInTheDocumentedOrder) {
  std::vector<std::string> probed;
  findTrustStore(
      os::Environment(),
      [&](const std::string& path) {
        probed.push_back(path);
        return false;
      },
      [](const std::string&) { return false; });
  EXPECT_EQ(probed, (std::vector<std::string>{"/etc/ssl/certs/ca-certificates.crt",
                                              "/etc/pki/tls/certs/ca-bundle.crt",
                                              "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
                                              "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"}));
}

}  // namespace
}  // namespace http::detail
