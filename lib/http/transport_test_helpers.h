// What the tests of the libcurl transport share: a transport that never takes the
// machine's proxies, requests with a patient deadline, whole bodies, and ports that
// refuse or never answer.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/http/http.h"
#include "tests/support/fake_server.h"
#include "tests/support/platform.h"

namespace http {

inline constexpr std::chrono::milliseconds kShortWait{200};

// Tests never take proxies from the machine they run on.
std::unique_ptr<Transport> makeTransport(CurlOptions options = {});
CurlOptions withEnvironment(std::map<std::string, std::string, std::less<>> vars);
Request makeRequest(std::string method, std::string url, std::string body = {});

base::Result<std::string> readAll(Body& body);
// Reads until `size` bytes have arrived; the body stays open.
std::string readExactly(Body& body, std::size_t size);
// The whole body, closed after; "error: <message>" when the request or the body failed.
std::string bodyOf(base::Result<Response>& response);

std::optional<std::string> headerOf(const testsupport::RecordedRequest& request,
                                    std::string_view name);
std::set<std::string> lowerCaseNames(const testsupport::RecordedRequest& request);
void answer(testsupport::FakeServer& server, int status, std::string body = "",
            testsupport::HeaderFields headers = {});

// A port on 127.0.0.1, bound so that nobody else takes it.
class BoundPort {
 public:
  explicit BoundPort(bool listening) : bound_(testsupport::bindLoopback(listening)) {}
  ~BoundPort() { testsupport::closeSocket(bound_.socket); }
  BoundPort(const BoundPort&) = delete;
  BoundPort& operator=(const BoundPort&) = delete;
  int port() const { return bound_.port; }

 private:
  testsupport::BoundSocket bound_;
};

// A port on 127.0.0.1 that refuses connections: bound, so nobody else takes it, but
// not listening.
class ClosedPort : public BoundPort {
 public:
  ClosedPort() : BoundPort(/*listening=*/false) {}
};

// A port whose connections the kernel completes but nobody ever answers: TCP connects,
// a TLS handshake never does.
class SilentPort : public BoundPort {
 public:
  SilentPort() : BoundPort(/*listening=*/true) {}
};

}  // namespace http
