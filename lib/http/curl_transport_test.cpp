/*
 * Checks the libcurl-backed transport from both ends of real HTTP exchanges on the local machine:
 * what reached the server, and what roundTrip gave back. Each test first queues the server's
 * answers, which requests use up in order, with a fallback for requests beyond the queue. It then
 * sends requests through one transport and reads the bodies. The recorded requests and the
 * connection count show what the client alone can't see, such as a silent second copy or a
 * connection that was not reused.
 */
#include "lib/http/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lib/http/transport_test_helpers.h"
#include "tests/support/fake_server.h"
#include "tests/support/fault_proxy.h"

namespace http {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::FakeServer;
using testsupport::RecordedRequest;
using testsupport::Responder;

// --- What goes on the wire ----------------------------------------------------------

TEST(CurlTransport, SendsTheRequestFieldsPlusOnlyTheStandardOnes) {
  struct Case {
    std::string name;
    std::string method;
    std::string body;
    testsupport::HeaderFields fields;
    std::set<std::string> wantNames;
  };
  // Names are in lower case because lowerCaseNames gives the received ones that way.
  const std::set<std::string> standard = {"host", "user-agent", "accept-encoding"};
  // Takes its set by value, so each case gets its own union and `standard` stays as it is for the
  // next one.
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
  // Each case has its own server and transport, so no connection or recorded request carries over
  // and requests()[0] belongs to this case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    answer(server, 200, "ok");
    auto transport = makeTransport();
    Request request = makeRequest(c.method, server.url() + "/mcp", c.body);
    for (const auto& field : c.fields) request.headers.add(field.name, field.value);
    auto response = transport->roundTrip(request);
    ASSERT_EQ(bodyOf(response), "ok");

    // Stops the test on a mismatch, since indexing an empty list on the next line would be
    // undefined.
    ASSERT_EQ(server.requests().size(), 1u);
    const RecordedRequest got = server.requests()[0];
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.target, "/mcp");
    EXPECT_EQ(got.body, c.body);
    // The sets must be equal, so a field that libcurl adds by itself fails the case too: its
    // default Accept or form Content-Type on a POST, or Expect: 100-continue on the 2 MiB body.
    EXPECT_EQ(lowerCaseNames(got), c.wantNames);
    for (const auto& field : c.fields) EXPECT_EQ(headerOf(got, field.name), field.value);
    // Holds for the POST cases only. The empty one must say "0", while GET and DELETE without a
    // body send no length at all.
    if (c.wantNames.contains("content-length")) {
      EXPECT_EQ(headerOf(got, "Content-Length"), std::to_string(c.body.size()));
    }
    // Only the prefix is compared, as the rest depends on the libcurl in use. A missing field
    // becomes "" and fails the match.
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
  // The body has 4 bytes. A length of 99 passed on as given would leave the server waiting for 95
  // more, and a chunked encoding would contradict the plain body. Both fields must give way to the
  // transport's own framing.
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
  // Sends an informational head and the final one in a single write, so the transport has to drop
  // the fields it gathered from the 103 when the 404 begins.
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
  // The lookup ignores case: the server wrote "Content-Type".
  EXPECT_EQ(*response->headers.get("content-type"), "text/plain");
  // Content-Type, X-Twice, X-Twice and Content-Length: repeated fields stay separate and in order,
  // which puts the second X-Twice at index 2.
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
  // The compressed bytes contain NULs, so the string above is built with its length, 38; without
  // it, it would end at the first NUL.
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
  // The expected messages quote a bad name or method but never a bad value, so the credential in
  // "Bearer secret" does not get into an error text. The explicit length 15 keeps the NUL and the
  // "x" behind it in the value.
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
  // One server serves all the cases, and it has seen no connection: the checks run before the
  // transport connects, not just before it writes the head.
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
    // Reading the body to its end matters here: only a finished transfer leaves its connection
    // free for the next request.
    EXPECT_EQ(bodyOf(response), "answer " + std::to_string(i));
  }
  EXPECT_EQ(server.connectionCount(), 1);
}

TEST(CurlTransport, ClosingAnUnfinishedBodyGivesUpItsConnection) {
  FakeServer server;
  server.expect([](const RecordedRequest&, Responder& r) {
    r.startChunked(200, {});
    r.write("part");
    // Leaves the chunked body without its end, so the client holds an answer that is still under
    // way when it closes it.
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
  // The first connection still owes the rest of its body and can't carry another request, so the
  // second request needs a new one.
  EXPECT_EQ(server.connectionCount(), 2);
  // After close() a read reports an error, not an end of body. The null buffer is harmless with a
  // size of 0.
  auto afterClose = first->body->read(nullptr, 0);
  EXPECT_FALSE(afterClose);
}

TEST(CurlTransport, ABodyOutlivesItsTransport) {
  FakeServer server;
  server.expect([](const RecordedRequest&, Responder& r) {
    r.startChunked(200, {});
    r.write("early ");
    // The pause makes it likely that "late" is still to come when the transport is destroyed, so
    // the body itself must keep the transfer running.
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
    // Holds back the second event until the server has the other request, which proves that the
    // stream was still open then. The limit of five seconds keeps a transport that sends one
    // request at a time from hanging the test.
    server.waitForRequests(2, std::chrono::seconds(5));
    r.write("data: second\n\n");
  });
  answer(server, 202, "accepted");
  auto transport = makeTransport();

  auto stream = transport->roundTrip(makeRequest("POST", server.url(), "call"));
  ASSERT_TRUE(stream);
  // Exactly the 13 bytes of the first event; asking for more would wait for the second, which
  // depends on a request not yet sent.
  EXPECT_EQ(readExactly(*stream->body, 13), "data: first\n\n");
  auto reply = transport->roundTrip(makeRequest("POST", server.url(), "reply"));
  EXPECT_EQ(bodyOf(reply), "accepted");
  // Gives only what the earlier read left over.
  EXPECT_EQ(bodyOf(stream), "data: second\n\n");
}

TEST(CurlTransport, ABodyNobodyReadsDoesNotStopOtherRequests) {
  const std::size_t size = 5u << 20;  // several times the buffering limit
  std::string big(size, '\0');
  // The repeating alphabet reveals lost or swapped blocks: 16384 missing bytes, for instance,
  // shift the letters after them by 4, as 16384 % 26 is 4.
  for (std::size_t i = 0; i < size; ++i) big[i] = static_cast<char>('a' + i % 26);
  FakeServer server;
  answer(server, 200, big);
  answer(server, 200, "small");
  auto transport = makeTransport();
  auto large = transport->roundTrip(makeRequest("GET", server.url()));
  ASSERT_TRUE(large);
  auto small = transport->roundTrip(makeRequest("GET", server.url()));
  EXPECT_EQ(bodyOf(small), "small");
  // Reading starts only now, so the large transfer must have been paused without losing data and
  // must resume.
  auto all = readAll(*large->body);
  ASSERT_TRUE(all);
  // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of text.
  EXPECT_TRUE(*all == big) << "got " << all->size() << " bytes";
}

TEST(CurlTransport, NeverResendsARequestWhenAReusedConnectionDies) {
  struct Case {
    std::string method;
    std::string body;
  };
  // GET and DELETE are here as well: being idempotent does not earn a request a second try.
  for (const Case& c : std::vector<Case>{
           {"POST", R"({"method":"tools/call"})"}, {"POST", ""}, {"GET", ""}, {"DELETE", ""}}) {
    SCOPED_TRACE(c.method + " " + c.body);
    FakeServer server;
    answer(server, 200, "first");
    server.expect([](const RecordedRequest&, Responder& r) { r.closeConnection(); });
    // Would answer a repeated request with 200, so a resend shows up as a success where the test
    // wants a failure.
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
    // The two requests are the opening GET and the one closed unanswered; the second must have
    // arrived with its whole body.
    EXPECT_EQ(server.requests()[1].body, c.body);
  }
}

TEST(CurlTransport, SendsAgainOnceWhenAllowedAndAKeptAliveConnectionDies) {
  // With one close the repeated request gets the fallback's answer. With two, the repeat is closed
  // as well, and the failure must be reported without a third try.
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
    // Resending is the caller's choice for each request; the previous test leaves this flag alone
    // and expects no second copy.
    request.resendOnStaleConnection = true;
    auto second = transport->roundTrip(request);
    if (closes == 1) {
      EXPECT_EQ(bodyOf(second), "again");
    } else {
      ASSERT_FALSE(second);
      EXPECT_EQ(second.error().kind(), base::ErrorKind::noAnswer);
    }
    const auto requests = server.requests();
    // The opening GET plus two copies of the POST, in both rounds. A further try would reach the
    // fallback and make it four.
    ASSERT_EQ(requests.size(), 3u) << "sent more than twice";
    EXPECT_EQ(requests[2].body, R"({"method":"initialize"})");
    // The copy must travel on a new connection, as the old one is dead.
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
  // Must come after the first exchange, which needs a connection through the proxy. From here on a
  // fresh connection fails, so the error could wrongly read as a refused one.
  proxy.refuseNewConnections();

  auto second =
      transport->roundTrip(makeRequest("POST", proxy.url(), R"({"method":"tools/call"})"));
  ASSERT_FALSE(second) << "status " << second->status;
  EXPECT_EQ(second.error().kind(), base::ErrorKind::noAnswer);
  EXPECT_EQ(second.error().message(),
            proxy.url().substr(std::string("http://").size()) +
                " closed a kept-alive connection without answering (the request is not sent "
                "again)");
  // Only the GET reached the server behind the proxy; the POST was never delivered, not even late.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace http
