/*
 * Runs real requests against local ports and checks how each failure is reported, by message and
 * by error kind. A scripted server covers answers that stall or never end, a closed port covers
 * refusal, and a silent port covers a handshake that gets no reply. The kind matters as much as
 * the text: notSent tells a caller that nothing reached the server, so the tests check it both
 * where it must be set and where it must not. Each test makes its own transport, with options
 * where it needs a short limit, another clock or another environment.
 */
#include "lib/http/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "lib/http/transport_test_helpers.h"
#include "lib/os/clock.h"
#include "tests/support/fake_server.h"
#include "tests/support/temp_dir.h"

namespace http {
namespace {

using ::testing::StartsWith;
using testsupport::FakeServer;
using testsupport::RecordedRequest;
using testsupport::Responder;

// --- Failures ------------------------------------------------------------------------

TEST(CurlTransport, DeadlinePassesWhileWaiting) {
  // Two scripted answers, used in order: the first request gets nothing at all, the second a head
  // and a few bytes before the server goes quiet.
  FakeServer server;
  server.expect([](const RecordedRequest&, Responder& r) { r.hang(); });
  server.expect([](const RecordedRequest&, Responder& r) {
    r.startChunked(200, {});
    r.write("head and a little");
    r.hang();
  });
  auto transport = makeTransport();

  Request request = makeRequest("POST", server.url(), "{}");
  request.deadline = os::systemClock().now() + kShortWait;
  auto unanswered = transport->roundTrip(request);
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error().message(), "context deadline exceeded");
  EXPECT_EQ(unanswered.error().kind(), base::ErrorKind::deadline);
  // The server had received the request before it hung, so the error must not claim that nothing
  // was sent.
  EXPECT_FALSE(unanswered.error().is(base::ErrorKind::notSent));

  // Deadlines are absolute times and the first one has passed, so the second request needs a new
  // one.
  request.deadline = os::systemClock().now() + kShortWait;
  auto stalled = transport->roundTrip(request);
  // The head arrives in time, so roundTrip succeeds. The same deadline then runs out while the
  // body is read, which shows that it covers the whole exchange and not just the head.
  ASSERT_TRUE(stalled) << stalled.error().message();
  auto rest = readAll(*stalled->body);
  ASSERT_FALSE(rest);
  EXPECT_EQ(rest.error().message(), "context deadline exceeded");
  EXPECT_EQ(rest.error().kind(), base::ErrorKind::deadline);
}

// The transport reads the time from the clock it is given: on a clock a day ahead of the
// system's, a deadline reckoned on the system's clock has long passed, and the request
// is given up before anything is sent, which the failure says too.
TEST(CurlTransport, MeasuresDeadlinesOnItsOwnClock) {
  class DayAheadClock : public os::Clock {
   public:
    TimePoint now() const override { return os::systemClock().now() + std::chrono::hours(24); }
    bool sleepUntil(TimePoint until, const os::CancelSource* interruption) const override {
      // Turns a time on this clock back into the system's: a sleep until tomorrow 12:00:05 here
      // ends today at 12:00:05 on the system clock. Without the shift every sleep would last a day
      // longer.
      return os::systemClock().sleepUntil(until - std::chrono::hours(24), interruption);
    }
  };
  const DayAheadClock clock;
  FakeServer server;
  // Answers any request that does arrive, so a transport that ignored its clock would come back
  // with a 200 and fail the test at once.
  server.setFallback([](const RecordedRequest&, Responder& r) { r.respond(200, {}, "too late"); });
  CurlOptions options;
  // The transport keeps this pointer; the clock is declared first and so destroyed after it.
  options.clock = &clock;
  auto transport = makeTransport(options);
  auto response = transport->roundTrip(makeRequest("GET", server.url()));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "context deadline exceeded");
  EXPECT_TRUE(response.error().is(base::ErrorKind::deadline));
  EXPECT_TRUE(response.error().is(base::ErrorKind::notSent));
  // Backs up notSent from the server's side: not even a connection was opened.
  EXPECT_EQ(server.connectionCount(), 0);
}

TEST(CurlTransport, DescribesDeliveryFailures) {
  ClosedPort closed;
  const std::string port = std::to_string(closed.port());
  auto transport = makeTransport();
  auto refused = transport->roundTrip(makeRequest("GET", "http://127.0.0.1:" + port + "/mcp"));
  ASSERT_FALSE(refused);
  // A refused connection carries no request bytes, hence notSent.
  EXPECT_EQ(refused.error().kind(), base::ErrorKind::notSent);
  EXPECT_EQ(refused.error().message(), "127.0.0.1:" + port +
                                           " refused the connection (is the service running at "
                                           "that address?)");
}

TEST(CurlTransport, RefusesAnEndlessHead) {
  // Grows to just over 1 MiB, about four times the limit: 17 bytes of status line plus 1037 filler
  // lines of 1012 bytes make 1,049,461. No blank line ends the head, so only the limit on its
  // total size can stop it; each line alone is small.
  std::string head = "HTTP/1.1 200 OK\r\n";
  const std::string filler = "X-Filler: " + std::string(1000, 'f') + "\r\n";
  while (head.size() < (std::size_t{1} << 20)) head += filler;
  FakeServer server;
  // The responder refers to head without copying it, so head has to be declared before the server
  // and outlive it.
  server.expect([&](const RecordedRequest&, Responder& r) { r.writeRaw(head); });
  auto transport = makeTransport();
  auto response = transport->roundTrip(makeRequest("GET", server.url()));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "response head exceeds 262144 bytes");
}

TEST(CurlTransport, GivesUpATlsHandshakeThatDoesNotFinish) {
  // Connections to this port are completed but never answered, so TCP comes up and the TLS
  // handshake then waits for a reply. That makes the handshake limit the one that runs out, not
  // the connect timeout.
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
  // URLs that cannot be parsed give invalidUrl, while a scheme the transport does not speak gives
  // other. The scheme is reported in lower case, as "HTTPX" shows.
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
    // Names the URL in a failure's output, since all cases share the same assertions.
    SCOPED_TRACE(c.url);
    auto response = transport->roundTrip(makeRequest("GET", c.url));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), c.wantError);
    EXPECT_EQ(response.error().kind(), c.wantKind);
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
  // Only the directory exists; the file is never created.
  const std::string missing = (dir.path() / "missing.pem").string();
  SilentPort silent;
  // The variable is passed through the options, so the test process's own environment stays
  // unchanged.
  auto transport = makeTransport(withEnvironment({{"SSL_CERT_FILE", missing}}));
  auto response = transport->roundTrip(
      makeRequest("GET", "https://127.0.0.1:" + std::to_string(silent.port()) + "/"));
  ASSERT_FALSE(response);
  // Only the opening is compared, so any detail that follows it may vary.
  EXPECT_THAT(response.error().message(),
              StartsWith("cannot use the trusted certificates of SSL_CERT_FILE or SSL_CERT_DIR"));
}

}  // namespace
}  // namespace http
