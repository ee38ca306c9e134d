#include "lib/http/trust_store.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace http::detail {
namespace {

struct TrustCase {
  const char* name;
  const TrustPlaces& places;
  std::vector<std::pair<std::string, std::string>> variables;
  std::set<std::string> files;
  bool certificateDirectory;
  TrustStore want;
};

TEST(TrustStore, TakesTheVariablesElseTheFirstPlaceOfTheSystemThatExists) {
  const std::string debian = "/etc/ssl/certs/ca-certificates.crt";
  const std::string rhel = "/etc/pki/tls/certs/ca-bundle.crt";
  const std::string rhelExtracted = "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem";
  const std::string suse = "/etc/ssl/ca-bundle.pem";
  const std::string bsd = "/etc/ssl/cert.pem";
  const std::vector<TrustCase> cases = {
      {"Debian", kLinuxTrustPlaces, {}, {debian}, true, {debian, "/etc/ssl/certs"}},
      {"RHEL", kLinuxTrustPlaces, {}, {rhel, rhelExtracted}, false, {rhel, ""}},
      {"RHEL's extracted bundle alone",
       kLinuxTrustPlaces,
       {},
       {rhelExtracted},
       false,
       {rhelExtracted, ""}},
      {"openSUSE", kLinuxTrustPlaces, {}, {suse}, false, {suse, ""}},
      {"Alpine without the Debian-style name", kLinuxTrustPlaces, {}, {bsd}, false, {bsd, ""}},
      {"the first in order wins", kLinuxTrustPlaces, {}, {bsd, suse, debian}, false, {debian, ""}},
      {"hashed certificates only", kLinuxTrustPlaces, {}, {}, true, {"", "/etc/ssl/certs"}},
      {"nothing at all", kLinuxTrustPlaces, {}, {}, false, {"", ""}},
      {"SSL_CERT_FILE in place of the bundle",
       kLinuxTrustPlaces,
       {{"SSL_CERT_FILE", "/opt/ca.pem"}},
       {debian},
       true,
       {"/opt/ca.pem", "/etc/ssl/certs"}},
      {"SSL_CERT_DIR in place of the directory",
       kLinuxTrustPlaces,
       {{"SSL_CERT_DIR", "/opt/certs"}},
       {rhel},
       true,
       {rhel, "/opt/certs"}},
      {"both variables, nothing on the system",
       kLinuxTrustPlaces,
       {{"SSL_CERT_FILE", "/opt/ca.pem"}, {"SSL_CERT_DIR", "/opt/certs"}},
       {},
       false,
       {"/opt/ca.pem", "/opt/certs"}},
      {"empty variables count as unset",
       kLinuxTrustPlaces,
       {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}},
       {suse},
       false,
       {suse, ""}},
      // macOS: its one bundle, and no directory even where /etc/ssl/certs exists.
      {"macOS", kMacTrustPlaces, {}, {bsd}, true, {bsd, ""}},
      {"macOS ignores the distributions' places",
       kMacTrustPlaces,
       {},
       {debian, suse},
       true,
       {"", ""}},
      {"macOS with SSL_CERT_FILE",
       kMacTrustPlaces,
       {{"SSL_CERT_FILE", "/opt/ca.pem"}},
       {bsd},
       false,
       {"/opt/ca.pem", ""}},
      {"macOS with SSL_CERT_DIR",
       kMacTrustPlaces,
       {{"SSL_CERT_DIR", "/opt/certs"}},
       {},
       false,
       {"", "/opt/certs"}},
  };
  for (const auto& c : cases) {
    os::Environment environment;
    for (const auto& [name, value] : c.variables) environment.set(name, value);
    const auto isFile = [&](const std::string& path) { return c.files.contains(path); };
    const auto isDirectory = [&](const std::string& path) {
      return c.certificateDirectory && path == "/etc/ssl/certs";
    };
    const TrustStore got = findTrustStore(environment, c.places, isFile, isDirectory);
    EXPECT_EQ(got.file, c.want.file) << c.name;
    EXPECT_EQ(got.directory, c.want.directory) << c.name;
    EXPECT_EQ(got.empty(), c.want.file.empty() && c.want.directory.empty()) << c.name;
  }
}

TEST(TrustStore, ProbesTheWellKnownBundlesInTheDocumentedOrder) {
  std::vector<std::string> probed;
  findTrustStore(
      os::Environment(), kLinuxTrustPlaces,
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
