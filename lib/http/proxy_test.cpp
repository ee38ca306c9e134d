#include "lib/http/http.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lib/http/proxy.h"
#include "lib/http/transport_test_helpers.h"
#include "tests/support/fake_server.h"

namespace http {
namespace {

using testsupport::FakeServer;
using testsupport::RecordedRequest;
using testsupport::Responder;

TEST(ProxySettings, UpperCaseWinsAndCgiIgnoresHttpProxy) {
  using Vars = std::map<std::string, std::string, std::less<>>;
  struct Case {
    std::string name;
    Vars vars;
    detail::ProxySettings want;
  };
  std::vector<Case> cases = {
      {"none", {}, {}},
      {"lower case only",
       {{"http_proxy", "p1"}, {"https_proxy", "p2"}, {"no_proxy", "a"}},
       {"p1", "p2", "a"}},
      {"upper case wins",
       {{"HTTP_PROXY", "P1"},
        {"http_proxy", "p1"},
        {"HTTPS_PROXY", "P2"},
        {"NO_PROXY", "A"},
        {"no_proxy", "a"}},
       {"P1", "P2", "A"}},
      {"cgi", {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "evil"}}, {"", "", ""}},
  };
  // Where names ignore case (Windows) one spelling stands for both: under CGI it may be
  // the request's Proxy header, so no HTTP proxy is taken at all.
  const std::vector<Case> exactNameCases = {
      {"empty upper case falls back", {{"HTTPS_PROXY", ""}, {"https_proxy", "p2"}}, {"", "p2", ""}},
      {"cgi keeps lower case",
       {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "evil"}, {"http_proxy", "p1"}},
       {"p1", "", ""}},
  };
  const std::vector<Case> foldedNameCases = {
      {"cgi ignores either case",
       {{"REQUEST_METHOD", "GET"}, {"http_proxy", "evil"}},
       {"", "", ""}},
  };
  const auto& platformCases = os::kVariableNamesIgnoreCase ? foldedNameCases : exactNameCases;
  cases.insert(cases.end(), platformCases.begin(), platformCases.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = detail::ProxySettings::fromEnvironment(os::Environment(c.vars));
    EXPECT_EQ(got.httpProxy, c.want.httpProxy);
    EXPECT_EQ(got.httpsProxy, c.want.httpsProxy);
    EXPECT_EQ(got.noProxy, c.want.noProxy);
  }
}

TEST(CurlTransport, SendsThroughTheProxyUnlessNoProxyNamesTheHost) {
  FakeServer proxy;
  answer(proxy, 200, "via proxy");
  auto proxied = makeTransport(withEnvironment({{"HTTP_PROXY", proxy.url()}}));
  auto response = proxied->roundTrip(makeRequest("GET", "http://service.invalid/mcp"));
  EXPECT_EQ(bodyOf(response), "via proxy");
  EXPECT_EQ(proxy.requests().at(0).target, "http://service.invalid/mcp");

  FakeServer direct;
  answer(direct, 200, "direct");
  auto bypassing =
      makeTransport(withEnvironment({{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "127.0.0.1"}}));
  response = bypassing->roundTrip(makeRequest("GET", direct.url()));
  EXPECT_EQ(bodyOf(response), "direct");
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(CurlTransport, APlainRequestThroughAProxyNeverReusesItsConnection) {
  // Forward proxies may close after every answer without saying so; a request sent on
  // such a connection would be lost, and it may not be sent twice.
  FakeServer proxy;
  for (int i = 0; i < 3; ++i) answer(proxy, 200, "via proxy");
  auto transport = makeTransport(withEnvironment({{"HTTP_PROXY", proxy.url()}}));
  for (int i = 0; i < 3; ++i) {
    auto response = transport->roundTrip(makeRequest("POST", "http://service.invalid/mcp", "{}"));
    EXPECT_EQ(bodyOf(response), "via proxy");
  }
  EXPECT_EQ(proxy.connectionCount(), 3);
}

TEST(CurlTransport, NamesTheProxyWhenItFails) {
  ClosedPort closed;
  const std::string closedProxy = "http://user:s3cret@127.0.0.1:" + std::to_string(closed.port());
  FakeServer askingProxy;
  askingProxy.setFallback([](const RecordedRequest&, Responder& r) {
    r.respond(407, {{"Proxy-Authenticate", "Basic realm=\"proxy\""}}, "");
  });
  const std::string asking = "127.0.0.1:" + std::to_string(askingProxy.port());
  struct Case {
    std::string name;
    std::string variable;
    std::string proxy;
    std::string url;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"refused", "HTTPS_PROXY", closedProxy, "https://service.invalid/mcp",
       "proxy 127.0.0.1:" + std::to_string(closed.port()) +
           " refused the connection (is it running? check HTTPS_PROXY)"},
      {"malformed", "HTTP_PROXY", "http://user:s3cret@[bad:3128", "http://service.invalid/mcp",
       R"(invalid proxy address "http://***@[bad:3128" (check HTTP_PROXY))"},
      {"407 to CONNECT", "HTTPS_PROXY", askingProxy.url(), "https://service.invalid/mcp",
       "proxy " + asking + " requires authentication (407 Proxy Authentication Required)"},
      {"407 to a forwarded request", "HTTP_PROXY", askingProxy.url(), "http://service.invalid/mcp",
       "proxy " + asking + " requires authentication (407 Proxy Authentication Required)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = makeTransport(withEnvironment({{c.variable, c.proxy}}));
    auto response = transport->roundTrip(makeRequest("POST", c.url, "{}"));
    ASSERT_FALSE(response) << "status " << response->status;
    EXPECT_EQ(response.error().message(), c.want);
  }
}

// The proxy's CONNECT answer, however late, belongs to the connect timeout; the TLS
// handshake limit starts only after it.
TEST(CurlTransport, TheHandshakeLimitStartsAfterTheProxyAnswersConnect) {
  FakeServer silentProxy;
  silentProxy.setFallback([](const RecordedRequest&, Responder& r) { r.hang(); });
  FakeServer tunnellingProxy;
  tunnellingProxy.setFallback([](const RecordedRequest&, Responder& r) {
    r.writeRaw("HTTP/1.1 200 Connection established\r\n\r\n");
    r.hang();
  });
  struct Case {
    std::string name;
    const FakeServer& proxy;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"silent proxy", silentProxy,
       "proxy 127.0.0.1:" + std::to_string(silentProxy.port()) +
           " did not answer the request for a tunnel (CONNECT)"},
      {"silent server behind the proxy", tunnellingProxy, "TLS handshake timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CurlOptions options = withEnvironment({{"HTTPS_PROXY", c.proxy.url()}});
    options.tlsHandshakeTimeout = kShortWait;
    options.connectTimeout = std::chrono::seconds(3);
    auto transport = makeTransport(options);
    auto response = transport->roundTrip(makeRequest("GET", "https://service.invalid/"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), c.want);
    const auto seen = c.proxy.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "CONNECT");
  }
}

}  // namespace
}  // namespace http
