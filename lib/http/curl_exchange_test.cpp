// What an exchange knows of libcurl's sockets, below the transport, where a test can hand
// a socket number to somebody else at a chosen moment.
#include "lib/http/curl_exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "lib/http/curl_engine.h"
#include "lib/http/libcurl.h"
#include "lib/http/transport_test_helpers.h"
#include "lib/http/url.h"
#include "lib/os/clock.h"
#include "tests/support/socket.h"

namespace http::detail {
namespace {

std::shared_ptr<Engine> makeEngine() {
  EXPECT_TRUE(startLibcurl());
  CurlSettings settings;
  settings.userAgent = "test";
  settings.connectTimeout = std::chrono::seconds(10);
  settings.tlsHandshakeTimeout = std::chrono::seconds(10);
  settings.clock = &os::systemClock();
  return std::make_shared<Engine>(curl_multi_init(), std::move(settings));
}

// libcurl closes a refused attempt's socket, and the system gives its number to the next
// socket opened, here a connection of somebody else's. The exchange must not take that
// connection for its own (it would then describe a failure to connect as a failure after
// connecting, and start its TLS handshake limit).
TEST(CurlExchange, LetsGoOfTheSocketsThatLibcurlCloses) {
#ifdef _WIN32
  GTEST_SKIP() << "Winsock hands out socket handles in no fixed order";
#endif
  ClosedPort closed;
  SilentPort listening;  // the kernel completes its connections; nobody accepts them
  auto engine = makeEngine();
  const Request request =
      makeRequest("GET", "http://127.0.0.1:" + std::to_string(closed.port()) + "/");
  auto url = parseHttpUrl(request.url);
  ASSERT_TRUE(url);
  Exchange exchange(engine, request, *url);
  ASSERT_TRUE(exchange.configure());
  ASSERT_TRUE(exchange.start());
  // The lowest free socket number, which the exchange's attempt takes (POSIX gives out the
  // lowest).
  const testsupport::Socket free = testsupport::connectLoopback(listening.port());
  testsupport::closeSocket(free);

  ASSERT_TRUE(engine->runUntil([&] { return exchange.finished(); }, request.deadline, nullptr));
  ASSERT_FALSE(exchange.connected());
  const testsupport::Socket other = testsupport::connectLoopback(listening.port());
  ASSERT_EQ(other, free) << "the refused attempt's socket was not closed, or not the lowest";
  exchange.noteConnection();
  EXPECT_FALSE(exchange.connected());
  testsupport::closeSocket(other);
}

}  // namespace
}  // namespace http::detail
