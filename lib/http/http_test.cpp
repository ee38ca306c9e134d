#include "lib/http/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lib/http/proxy.h"
#include "tests/support/fake_server.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/platform.h"
#include "tests/support/temp_dir.h"

namespace http {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::FakeServer;
using testsupport::RecordedRequest;
using testsupport::Responder;

constexpr std::chrono::milliseconds kShortWait{200};

// Tests never take proxies from the machine they run on.
std::unique_ptr<Transport> makeTransport(CurlOptions options = {}) {
  if (!options.environment) options.environment = os::Environment();
  auto transport = newCurlTransport(options);
  EXPECT_TRUE(transport.has_value()) << transport.error().message();
  return std::move(*transport);
}

CurlOptions withEnvironment(std::map<std::string, std::string, std::less<>> vars) {
  CurlOptions options;
  options.environment = os::Environment(std::move(vars));
  return options;
}

Request makeRequest(std::string method, std::string url, std::string body = {}) {
  Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.body = std::move(body);
  request.deadline = Clock::now() + testsupport::kPatientDeadline;
  return request;
}

base::Result<std::string> readAll(Body& body) {
  std::string data;
  char buffer[4096];
  while (true) {
    auto n = body.read(buffer, sizeof buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return data;
    data.append(buffer, *n);
  }
}

// Reads until `size` bytes have arrived; the body stays open.
std::string readExactly(Body& body, std::size_t size) {
  std::string data(size, '\0');
  std::size_t have = 0;
  while (have < size) {
    auto n = body.read(data.data() + have, size - have);
    if (!n || *n == 0) break;
    have += *n;
  }
  data.resize(have);
  return data;
}

std::string bodyOf(base::Result<Response>& response) {
  if (!response) return "error: " + response.error().message();
  auto data = readAll(*response->body);
  response->body->close();
  return data ? *data : "error: " + data.error().message();
}

std::optional<std::string> headerOf(const RecordedRequest& request, std::string_view name) {
  if (auto value = request.header(name)) return std::string(*value);
  return std::nullopt;
}

std::set<std::string> lowerCaseNames(const RecordedRequest& request) {
  std::set<std::string> names;
  for (const auto& field : request.headers) {
    std::string name = field.name;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.insert(name);
  }
  return names;
}

void answer(FakeServer& server, int status, std::string body = "",
            testsupport::HeaderFields headers = {}) {
  server.expect([=](const RecordedRequest&, Responder& r) { r.respond(status, headers, body); });
}

// A port on 127.0.0.1 that refuses connections: bound, so nobody else takes it, but
// not listening.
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

// --- What goes on the wire ----------------------------------------------------------

TEST(CurlTransport, SendsTheRequestFieldsPlusOnlyTheStandardOnes) {
  struct Case {
    std::string name;
    std::string method;
    std::string body;
    testsupport::HeaderFields fields;
    std::set<std::string> wantNames;
  };
  const std::set<std::string> standard = {"host", "user-agent", "accept-encoding"};
  auto with = [&](std::set<std::string> more) {
    more.insert(standard.begin(), standard.end());
    return more;
  };
  const std::vector<Case> cases = {
      {"post with type and accept",
       "POST",
       R"({"a":1})",
       {{"Content-Type", "application/json"},
        {"Accept", "application/json, text/event-stream"},
        {"Mcp-Session-Id", "s1"}},
       with({"content-length", "content-type", "accept", "mcp-session-id"})},
      {"post without type or accept", "POST", "x", {}, with({"content-length"})},
      {"empty post still says its length", "POST", "", {}, with({"content-length"})},
      {"large post does not wait for 100-continue",
       "POST",
       std::string(std::size_t{2} << 20, 'x'),
       {},
       with({"content-length"})},
      {"delete without body", "DELETE", "", {{"Mcp-Session-Id", "s1"}}, with({"mcp-session-id"})},
      {"get", "GET", "", {}, standard},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    answer(server, 200, "ok");
    auto transport = makeTransport();
    Request request = makeRequest(c.method, server.url() + "/mcp", c.body);
    for (const auto& field : c.fields) request.headers.add(field.name, field.value);
    auto response = transport->roundTrip(request);
    ASSERT_EQ(bodyOf(response), "ok");

    ASSERT_EQ(server.requests().size(), 1u);
    const RecordedRequest got = server.requests()[0];
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.target, "/mcp");
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(lowerCaseNames(got), c.wantNames);
    for (const auto& field : c.fields) EXPECT_EQ(headerOf(got, field.name), field.value);
    if (c.wantNames.contains("content-length")) {
      EXPECT_EQ(headerOf(got, "Content-Length"), std::to_string(c.body.size()));
    }
    EXPECT_THAT(headerOf(got, "User-Agent").value_or(""), StartsWith("libcurl/"));
    EXPECT_THAT(headerOf(got, "Accept-Encoding").value_or(""), HasSubstr("gzip"));
  }
}

TEST(CurlTransport, UsesTheConfiguredUserAgentAndIgnoresCallerFraming) {
  FakeServer server;
  answer(server, 200);
  CurlOptions options;
  options.userAgent = "brindle-test/1";
  auto transport = makeTransport(options);
  Request request = makeRequest("POST", server.url(), "four");
  request.headers.add("Content-Length", "99");
  request.headers.add("Transfer-Encoding", "chunked");
  auto response = transport->roundTrip(request);
  ASSERT_EQ(bodyOf(response), "");
  const RecordedRequest got = server.requests().at(0);
  EXPECT_EQ(headerOf(got, "User-Agent"), "brindle-test/1");
  EXPECT_EQ(headerOf(got, "Content-Length"), "4");
  EXPECT_EQ(headerOf(got, "Transfer-Encoding"), std::nullopt);
  EXPECT_EQ(got.body, "four");
}

TEST(CurlTransport, GivesTheStatusAndFieldsOfTheFinalHead) {
  FakeServer server;
  server.expect([](const RecordedRequest&, Responder& r) {
    r.writeRaw(
        "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
        "HTTP/1.1 404 Whatever The Server Says\r\nContent-Type: text/plain\r\n"
        "X-Twice: 1\r\nX-Twice: 2\r\nContent-Length: 4\r\n\r\ngone");
  });
  auto transport = makeTransport();
  auto response = transport->roundTrip(makeRequest("GET", server.url()));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->headers.get("Link"), nullptr);
  EXPECT_EQ(*response->headers.get("content-type"), "text/plain");
  ASSERT_EQ(response->headers.fields().size(), 4u);
  EXPECT_EQ(response->headers.fields()[2].value, "2");
  EXPECT_EQ(bodyOf(response), "gone");
}

TEST(CurlTransport, DecodesACompressedAnswer) {
  // "compressed answer\n", gzip-compressed.
  const std::string gzipped(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff\x4b\xce\xcf\x2d\x28\x4a\x2d\x2e\x4e\x4d\x51\x48"
      "\xcc\x2b\x2e\x4f\x2d\xe2\x02\x00\xaf\x7f\xfd\xee\x12\x00\x00\x00",
      38);
  FakeServer server;
  answer(server, 200, gzipped, {{"Content-Encoding", "gzip"}});
  auto transport = makeTransport();
  auto response = transport->roundTrip(makeRequest("GET", server.url()));
  EXPECT_EQ(bodyOf(response), "compressed answer\n");
}

TEST(CurlTransport, RefusesControlCharactersInTheHeadBeforeSendingAnything) {
  struct Case {
    std::string method;
    std::string name;
    std::string value;
    std::string wantError;
  };
  const std::vector<Case> cases = {
      {"POST", "Authorization", "Bearer secret\r\nX-Injected: 1",
       R"(invalid header field value for "Authorization")"},
      {"POST", "Authorization", std::string("Bearer secret\0x", 15),
       R"(invalid header field value for "Authorization")"},
      {"POST", "Authorization", "Bearer secret\x7f",
       R"(invalid header field value for "Authorization")"},
      {"POST", "X-Name\n", "v", R"(invalid header field name "X-Name\n")"},
      {"POST", "Authorization: Bearer", "x",
       R"(invalid header field name "Authorization: Bearer")"},
      {"POST", "", "v", R"(invalid header field name "")"},
      {"GET /x HTTP/1.1\r\n", "X", "v", R"(invalid method "GET /x HTTP/1.1\r\n")"},
  };
  FakeServer server;
  auto transport = makeTransport();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wantError);
    Request request = makeRequest(c.method, server.url());
    request.headers.add(c.name, c.value);
    auto response = transport->roundTrip(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), c.wantError);
    EXPECT_EQ(response.error().kind(), base::ErrorKind::other);
  }
  EXPECT_EQ(server.connectionCount(), 0);

  // A tab is allowed inside a value.
  answer(server, 200);
  Request request = makeRequest("GET", server.url());
  request.headers.add("X-Tab", "a\tb");
  auto response = transport->roundTrip(request);
  EXPECT_EQ(bodyOf(response), "");
  EXPECT_EQ(headerOf(server.requests().at(0), "X-Tab"), "a\tb");
}

// --- Connections ---------------------------------------------------------------------

TEST(CurlTransport, SequentialRequestsShareOneConnection) {
  FakeServer server;
  for (int i = 0; i < 3; ++i) answer(server, 200, "answer " + std::to_string(i));
  auto transport = makeTransport();
  for (int i = 0; i < 3; ++i) {
    auto response = transport->roundTrip(makeRequest("POST", server.url(), "{}"));
    EXPECT_EQ(bodyOf(response), "answer " + std::to_string(i));
  }
  EXPECT_EQ(server.connectionCount(), 1);
}

TEST(CurlTransport, ClosingAnUnfinishedBodyGivesUpItsConnection) {
  FakeServer server;
  server.expect([](const RecordedRequest&, Responder& r) {
    r.startChunked(200, {});
    r.write("part");
    r.hang();
  });
  answer(server, 200, "next");
  auto transport = makeTransport();
  auto first = transport->roundTrip(makeRequest("GET", server.url()));
  ASSERT_TRUE(first);
  EXPECT_EQ(readExactly(*first->body, 4), "part");
  first->body->close();
  first->body->close();  // idempotent
  auto second = transport->roundTrip(makeRequest("GET", server.url()));
  EXPECT_EQ(bodyOf(second), "next");
  EXPECT_EQ(server.connectionCount(), 2);
  auto afterClose = first->body->read(nullptr, 0);
  EXPECT_FALSE(afterClose);
}

TEST(CurlTransport, ABodyOutlivesItsTransport) {
  FakeServer server;
  server.expect([](const RecordedRequest&, Responder& r) {
    r.startChunked(200, {});
    r.write("early ");
    r.delay(std::chrono::milliseconds(50));
    r.write("late");
  });
  auto transport = makeTransport();
  auto response = transport->roundTrip(makeRequest("GET", server.url()));
  ASSERT_TRUE(response);
  transport.reset();
  EXPECT_EQ(bodyOf(response), "early late");
}

TEST(CurlTransport, StreamStaysOpenWhileAnotherRequestIsAnswered) {
  FakeServer server;
  server.expect([&](const RecordedRequest&, Responder& r) {
    r.startChunked(200, {{"Content-Type", "text/event-stream"}});
    r.write("data: first\n\n");
    server.waitForRequests(2, std::chrono::seconds(5));
    r.write("data: second\n\n");
  });
  answer(server, 202, "accepted");
  auto transport = makeTransport();

  auto stream = transport->roundTrip(makeRequest("POST", server.url(), "call"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(readExactly(*stream->body, 13), "data: first\n\n");
  auto reply = transport->roundTrip(makeRequest("POST", server.url(), "reply"));
  EXPECT_EQ(bodyOf(reply), "accepted");
  EXPECT_EQ(bodyOf(stream), "data: second\n\n");
}

TEST(CurlTransport, ABodyNobodyReadsDoesNotStopOtherRequests) {
  const std::size_t size = 5u << 20;  // several times the buffering limit
  std::string big(size, '\0');
  for (std::size_t i = 0; i < size; ++i) big[i] = static_cast<char>('a' + i % 26);
  FakeServer server;
  answer(server, 200, big);
  answer(server, 200, "small");
  auto transport = makeTransport();
  auto large = transport->roundTrip(makeRequest("GET", server.url()));
  ASSERT_TRUE(large);
  auto small = transport->roundTrip(makeRequest("GET", server.url()));
  EXPECT_EQ(bodyOf(small), "small");
  auto all = readAll(*large->body);
  ASSERT_TRUE(all);
  EXPECT_TRUE(*all == big) << "got " << all->size() << " bytes";
}

TEST(CurlTransport, NeverResendsARequestWhenAReusedConnectionDies) {
  struct Case {
    std::string method;
    std::string body;
  };
  for (const Case& c : std::vector<Case>{
           {"POST", R"({"method":"tools/call"})"}, {"POST", ""}, {"GET", ""}, {"DELETE", ""}}) {
    SCOPED_TRACE(c.method + " " + c.body);
    FakeServer server;
    answer(server, 200, "first");
    server.expect([](const RecordedRequest&, Responder& r) { r.closeConnection(); });
    server.setFallback([](const RecordedRequest&, Responder& r) { r.respond(200, {}, "again"); });
    auto transport = makeTransport();
    auto first = transport->roundTrip(makeRequest("GET", server.url()));
    ASSERT_EQ(bodyOf(first), "first");

    auto second = transport->roundTrip(makeRequest(c.method, server.url() + "/x", c.body));
    ASSERT_FALSE(second) << "status " << second->status;
    // The request left, and nothing came back: the server may have acted on it.
    EXPECT_EQ(second.error().kind(), base::ErrorKind::noAnswer);
    EXPECT_EQ(second.error().message(),
              "127.0.0.1:" + std::to_string(server.port()) +
                  " closed a kept-alive connection without answering (the request is not sent "
                  "again)");
    // libcurl may open a fresh connection for its retry, but nothing is sent on it.
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].body, c.body);
  }
}

TEST(CurlTransport, SendsAgainOnceWhenAllowedAndAKeptAliveConnectionDies) {
  for (const int closes : {1, 2}) {
    SCOPED_TRACE(std::to_string(closes) + " connection(s) closed unanswered");
    FakeServer server;
    answer(server, 200, "first");
    for (int i = 0; i < closes; ++i) {
      // Only the first request of a connection is closed unanswered, so that the second
      // close meets the request sent again on its new connection.
      server.expect([](const RecordedRequest&, Responder& r) { r.closeConnection(); });
    }
    server.setFallback([](const RecordedRequest&, Responder& r) { r.respond(200, {}, "again"); });
    auto transport = makeTransport();
    auto first = transport->roundTrip(makeRequest("GET", server.url()));
    ASSERT_EQ(bodyOf(first), "first");

    Request request = makeRequest("POST", server.url() + "/x", R"({"method":"initialize"})");
    request.resendOnStaleConnection = true;
    auto second = transport->roundTrip(request);
    if (closes == 1) {
      EXPECT_EQ(bodyOf(second), "again");
    } else {
      ASSERT_FALSE(second);
      EXPECT_EQ(second.error().kind(), base::ErrorKind::noAnswer);
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u) << "sent more than twice";
    EXPECT_EQ(requests[2].body, R"({"method":"initialize"})");
    EXPECT_NE(requests[2].connection, requests[1].connection);
  }
}

// libcurl goes on to a new connection when the reused one died unanswered; when that
// one cannot even be opened, the failure is still the first attempt's: the request left
// and got no answer.
TEST(CurlTransport, AKeptAliveConnectionClosedAndNoNewOneIsTheFirstAttemptsFailure) {
  FakeServer server;
  server.setFallback([](const RecordedRequest&, Responder& r) { r.respond(200, {}, "ok"); });
  testsupport::FaultProxy proxy(server.port(), {{"GET", testsupport::Fault::closeAfterAnswer}});
  auto transport = makeTransport();
  auto first = transport->roundTrip(makeRequest("GET", proxy.url()));
  ASSERT_EQ(bodyOf(first), "ok");
  proxy.refuseNewConnections();

  auto second =
      transport->roundTrip(makeRequest("POST", proxy.url(), R"({"method":"tools/call"})"));
  ASSERT_FALSE(second) << "status " << second->status;
  EXPECT_EQ(second.error().kind(), base::ErrorKind::noAnswer);
  EXPECT_EQ(second.error().message(),
            proxy.url().substr(std::string("http://").size()) +
                " closed a kept-alive connection without answering (the request is not sent "
                "again)");
  EXPECT_EQ(server.requests().size(), 1u);
}

// --- Failures ------------------------------------------------------------------------

TEST(CurlTransport, DeadlinePassesWhileWaiting) {
  FakeServer server;
  server.expect([](const RecordedRequest&, Responder& r) { r.hang(); });
  server.expect([](const RecordedRequest&, Responder& r) {
    r.startChunked(200, {});
    r.write("head and a little");
    r.hang();
  });
  auto transport = makeTransport();

  Request request = makeRequest("POST", server.url(), "{}");
  request.deadline = Clock::now() + kShortWait;
  auto unanswered = transport->roundTrip(request);
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error().message(), "context deadline exceeded");
  EXPECT_EQ(unanswered.error().kind(), base::ErrorKind::deadline);

  request.deadline = Clock::now() + kShortWait;
  auto stalled = transport->roundTrip(request);
  ASSERT_TRUE(stalled) << stalled.error().message();
  auto rest = readAll(*stalled->body);
  ASSERT_FALSE(rest);
  EXPECT_EQ(rest.error().message(), "context deadline exceeded");
  EXPECT_EQ(rest.error().kind(), base::ErrorKind::deadline);
}

TEST(CurlTransport, DescribesDeliveryFailures) {
  ClosedPort closed;
  const std::string port = std::to_string(closed.port());
  auto transport = makeTransport();
  auto refused = transport->roundTrip(makeRequest("GET", "http://127.0.0.1:" + port + "/mcp"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), base::ErrorKind::notSent);
  EXPECT_EQ(refused.error().message(), "127.0.0.1:" + port +
                                           " refused the connection (is the service running at "
                                           "that address?)");
}

TEST(CurlTransport, RefusesAnEndlessHead) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  const std::string filler = "X-Filler: " + std::string(1000, 'f') + "\r\n";
  while (head.size() < (std::size_t{1} << 20)) head += filler;
  FakeServer server;
  server.expect([&](const RecordedRequest&, Responder& r) { r.writeRaw(head); });
  auto transport = makeTransport();
  auto response = transport->roundTrip(makeRequest("GET", server.url()));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "response head exceeds 262144 bytes");
}

TEST(CurlTransport, GivesUpATlsHandshakeThatDoesNotFinish) {
  SilentPort silent;
  CurlOptions options;
  options.tlsHandshakeTimeout = kShortWait;
  auto transport = makeTransport(options);
  auto response = transport->roundTrip(
      makeRequest("GET", "https://127.0.0.1:" + std::to_string(silent.port()) + "/"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "TLS handshake timeout");
}

TEST(CurlTransport, RejectsURLsItCannotUse) {
  struct Case {
    std::string url;
    std::string wantError;
    base::ErrorKind wantKind;
  };
  const std::vector<Case> cases = {
      {"http://[::1", R"(parse "http://[::1": Bad IPv6 address)", base::ErrorKind::invalidUrl},
      {"https://", R"(parse "https://": No host part in the URL)", base::ErrorKind::invalidUrl},
      {"/mcp", R"(unsupported protocol scheme "")", base::ErrorKind::other},
      {"", R"(unsupported protocol scheme "")", base::ErrorKind::other},
      {"ftp://127.0.0.1/x", R"(unsupported protocol scheme "ftp")", base::ErrorKind::other},
      {"HTTPX://h/", R"(unsupported protocol scheme "httpx")", base::ErrorKind::other},
  };
  auto transport = makeTransport();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto response = transport->roundTrip(makeRequest("GET", c.url));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), c.wantError);
    EXPECT_EQ(response.error().kind(), c.wantKind);
  }
}

// --- Proxies -------------------------------------------------------------------------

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

TEST(CurlTransport, TakesSslCertFileFromItsEnvironment) {
  // A file that does not exist: libcurl must try to use it, and say so. (Trust itself is
  // shown by the interop tests, with certificates made at test time.)
#ifdef _WIN32
  GTEST_SKIP() << "Schannel reads the file only to verify the server's certificate, after a "
                  "handshake that a silent port never begins";
#endif
  testsupport::TempDir dir("http_test");
  const std::string missing = (dir.path() / "missing.pem").string();
  SilentPort silent;
  auto transport = makeTransport(withEnvironment({{"SSL_CERT_FILE", missing}}));
  auto response = transport->roundTrip(
      makeRequest("GET", "https://127.0.0.1:" + std::to_string(silent.port()) + "/"));
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().message(),
              StartsWith("cannot use the trusted certificates of SSL_CERT_FILE or SSL_CERT_DIR"));
}

// --- Redirects -----------------------------------------------------------------------

// Hands requests on and remembers each, as the bearer transport sees them.
class RecordingTransport : public Transport {
 public:
  explicit RecordingTransport(Transport& next) : next_(next) {}
  base::Result<Response> roundTrip(const Request& request) override {
    seen.push_back(request);
    return next_.roundTrip(request);
  }
  std::vector<Request> seen;

 private:
  Transport& next_;
};

TEST(Client, FollowsRedirects) {
  struct Case {
    int status;
    std::string location;
    std::string wantMethod;
    std::string wantTarget;
    bool keepsBody;
  };
  const std::vector<Case> cases = {
      {301, "/moved", "GET", "/moved", false},
      {302, "/found", "GET", "/found", false},
      {303, "/other", "GET", "/other", false},
      {307, "/temporary", "POST", "/temporary", true},
      {308, "/permanent", "POST", "/permanent", true},
      {303, "sibling?q=1", "GET", "/dir/sibling?q=1", false},
      {307, "../up", "POST", "/up", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.location);
    FakeServer server;
    answer(server, c.status, "redirect body", {{"Location", c.location}});
    answer(server, 200, "arrived");
    auto transport = makeTransport();
    RecordingTransport recorder(*transport);
    Request request = makeRequest("POST", server.url() + "/dir/start", R"({"x":1})");
    request.headers.add("Content-Type", "application/json");
    request.headers.add("Mcp-Session-Id", "s1");
    auto response = Client(recorder).send(request);
    ASSERT_EQ(bodyOf(response), "arrived");

    ASSERT_EQ(server.requests().size(), 2u);
    const RecordedRequest hop = server.requests()[1];
    EXPECT_EQ(hop.method, c.wantMethod);
    EXPECT_EQ(hop.target, c.wantTarget);
    EXPECT_EQ(hop.body, c.keepsBody ? R"({"x":1})" : "");
    EXPECT_EQ(headerOf(hop, "Content-Type").has_value(), c.keepsBody);
    EXPECT_EQ(headerOf(hop, "Content-Length").has_value(), c.keepsBody);
    EXPECT_EQ(headerOf(hop, "Mcp-Session-Id"), "s1");
    EXPECT_EQ(recorder.seen.size(), 2u);
  }
}

TEST(Client, FollowsToAnotherOriginWithoutTheCallersCredentials) {
  FakeServer elsewhere;
  answer(elsewhere, 200, "elsewhere");
  FakeServer server;
  answer(server, 302, "", {{"Location", elsewhere.url() + "/landing"}});
  auto transport = makeTransport();
  RecordingTransport recorder(*transport);
  Request request = makeRequest("GET", server.url() + "/start");
  request.headers.add("Authorization", "Bearer secret");
  request.headers.add("X-Other", "kept");
  auto response = Client(recorder).send(request);
  EXPECT_EQ(bodyOf(response), "elsewhere");

  ASSERT_EQ(recorder.seen.size(), 2u);
  EXPECT_EQ(recorder.seen[1].url, elsewhere.url() + "/landing");
  const RecordedRequest hop = elsewhere.requests().at(0);
  EXPECT_EQ(headerOf(hop, "Authorization"), std::nullopt);
  EXPECT_EQ(headerOf(hop, "X-Other"), "kept");
}

TEST(Client, StopsAfterTenRedirects) {
  FakeServer server;
  server.setFallback([](const RecordedRequest&, Responder& r) {
    r.respond(302, {{"Location", "/again"}}, "");
  });
  auto transport = makeTransport();
  auto response = Client(*transport).send(makeRequest("GET", server.url()));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "stopped after 10 redirects");
  EXPECT_EQ(server.requests().size(), 11u);
  EXPECT_EQ(server.connectionCount(), 1);
}

TEST(Client, ReturnsARedirectWithoutLocationAsItIs) {
  FakeServer server;
  answer(server, 303, "see nothing");
  auto transport = makeTransport();
  auto response = Client(*transport).send(makeRequest("POST", server.url(), "{}"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 303);
  EXPECT_EQ(bodyOf(response), "see nothing");
}

// --- Reason phrases and origins --------------------------------------------------------

TEST(ReasonPhrase, GivesTheRegisteredPhraseOrNothing) {
  const std::vector<std::pair<int, std::string_view>> cases = {
      {200, "OK"},
      {207, "Multi-Status"},
      {401, "Unauthorized"},
      {404, "Not Found"},
      {413, "Content Too Large"},
      {418, ""},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {503, "Service Unavailable"},
      {511, "Network Authentication Required"},
      {0, ""},
      {299, ""},
      {599, ""},
      {1000, ""},
  };
  for (const auto& [status, phrase] : cases) EXPECT_EQ(reasonPhrase(status), phrase) << status;
}

TEST(OriginOf, TakesSchemeHostAndPort) {
  const std::vector<std::pair<std::string, std::optional<Origin>>> cases = {
      {"https://Brindle.Example/mcp", Origin{"https", "brindle.example", 443}},
      {"HTTP://host/x", Origin{"http", "host", 80}},
      {"http://host:8080", Origin{"http", "host", 8080}},
      {"https://host:443/", Origin{"https", "host", 443}},
      {"http://[::1]:9/", Origin{"http", "[::1]", 9}},
      {"/mcp", std::nullopt},
      {"ftp://host/", std::nullopt},
      {"http://[::1", std::nullopt},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(originOf(url), want) << url;
}

TEST(Headers, NamesIgnoreCaseAndKeepOrder) {
  Headers headers;
  headers.add("Accept", "a");
  headers.add("X-Two", "1");
  headers.add("x-two", "2");
  EXPECT_EQ(*headers.get("X-TWO"), "1");
  headers.set("X-Two", "3");
  ASSERT_EQ(headers.fields().size(), 2u);
  EXPECT_EQ(headers.fields()[1].value, "3");
  headers.remove("ACCEPT");
  EXPECT_EQ(headers.get("Accept"), nullptr);
}

}  // namespace
}  // namespace http
