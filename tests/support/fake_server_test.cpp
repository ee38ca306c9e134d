/*
 * Drives the fake server over real loopback sockets and compares the bytes it sends, then checks
 * two socket helpers on their own. A server test scripts handlers first, because a request takes
 * its answer from what is registered when it arrives. It then sends raw HTTP through a blocking
 * client, reads one framed answer or up to the close, and finally looks at what the server
 * recorded. Reading an answer before the next step also fixes the order of requests and
 * connections, which several expectations rely on.
 */
#include "tests/support/fake_server.h"

#include <charconv>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/receiver.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// A blocking client on a plain socket, so that these tests see exactly the bytes sent.
class RawClient {
 public:
  explicit RawClient(int port) : socket_(connectLoopback(port)) {
    // A broken server must fail the test rather than block it forever.
    if (connected()) setReceiveTimeout(socket_, std::chrono::seconds(10));
  }
  ~RawClient() {
    if (connected()) closeSocket(socket_);
  }

  bool connected() const { return socket_ != kNoSocket; }

  // A fatal gtest assertion needs a function returning void, and it leaves only this function, so
  // after a failed send the test itself goes on to its next line.
  void send(std::string_view bytes) { ASSERT_TRUE(sendAll(socket_, bytes)); }

  // Everything up to and including `terminator`; what was read so far if the connection
  // ends first.
  std::string readThrough(std::string_view terminator) {
    // Bytes received beyond the terminator stay in the receiver, so a body that arrived together
    // with its head is still there for the next read.
    if (auto through = receiver_.until(terminator)) return *through;
    return receiver_.take(receiver_.buffered().size());
  }

  // One response framed by Content-Length.
  std::string readResponse() {
    std::string head = readThrough("\r\n\r\n");
    const std::string name = "Content-Length: ";
    const auto at = head.find(name);
    // Stays 0 when the head has no Content-Length, so a 204 yields its head alone. The search is
    // case-sensitive and expects the server's own spelling; parsing stops at the CR after the
    // digits.
    std::size_t length = 0;
    if (at != std::string::npos) {
      std::from_chars(head.data() + at + name.size(), head.data() + head.size(), length);
    }
    while (receiver_.buffered().size() < length && receiver_.receiveMore()) {
    }
    return head + receiver_.take(length);
  }

  // Returns only when nothing more can be received, so it suits answers that end with the
  // connection. On a kept-alive connection it would sit until the receive timeout.
  std::string readToEnd() {
    while (receiver_.receiveMore()) {
    }
    return receiver_.take(receiver_.buffered().size());
  }

 private:
  // Must be declared before `receiver_`, whose initializer reads it: members are initialized in
  // declaration order.
  Socket socket_;
  Receiver receiver_{socket_};
};

FakeServer::Handler answerWith(std::string body) {
  // The body is captured by value because the handler runs after this function has returned.
  return [body](const RecordedRequest&, Responder& r) {
    r.respond(200, {{"Content-Type", "text/plain"}}, body);
  };
}

TEST(FakeServerTest, UrlNamesTheLoopbackPort) {
  FakeServer server;
  EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()));
}

TEST(FakeServerTest, KeepsTheConnectionAliveAndRecordsEachRequest) {
  FakeServer server;
  server.expect(answerWith("one"));
  server.expect(answerWith("two"));
  RawClient client(server.port());
  ASSERT_TRUE(client.connected());

  // The value is sent with two spaces before it and one after, yet must be recorded as "padded".
  client.send(
      "POST /mcp HTTP/1.1\r\nHost: x\r\nX-Second:  padded \r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(client.readResponse(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\none");
  // The lower-case "host" serves two checks below: lookup ignores case, while the recorded name
  // keeps the spelling sent.
  client.send("DELETE /mcp?x=1 HTTP/1.1\r\nhost: x\r\n\r\n");
  EXPECT_EQ(client.readResponse(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\ntwo");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].connection, 1);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/mcp");
  ASSERT_EQ(requests[0].headers.size(), 3u);
  EXPECT_EQ(requests[0].headers[1].name, "X-Second");
  EXPECT_EQ(requests[0].headers[1].value, "padded");
  EXPECT_EQ(requests[0].body, "hello");
  EXPECT_EQ(requests[1].connection, 1);
  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_EQ(requests[1].target, "/mcp?x=1");
  EXPECT_EQ(requests[1].header("HOST"), "x");
  EXPECT_EQ(requests[1].header("Content-Length"), std::nullopt);
  EXPECT_EQ(requests[1].headers[0].name, "host");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(server.connectionCount(), 1);
  EXPECT_TRUE(server.unexpectedRequests().empty());
  EXPECT_EQ(server.pendingExpectations(), 0u);
}

TEST(FakeServerTest, NumbersConnectionsInAcceptOrderAndDecodesChunkedBodies) {
  FakeServer server;
  server.setFallback(answerWith("ok"));
  RawClient first(server.port());
  first.send("GET /a HTTP/1.1\r\n\r\n");
  first.readResponse();
  RawClient second(server.port());
  // Chunks of 3 and 2 bytes, "abc" and "de", join to "abcde"; the extension ";x=y" must not
  // disturb the size, and the 0 chunk ends the body.
  second.send(
      "POST /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n");
  second.readResponse();
  // Third request overall but on the first socket, so its connection number must be 1 again.
  first.send("GET /c HTTP/1.1\r\n\r\n");
  first.readResponse();

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].connection, 1);
  EXPECT_EQ(requests[1].connection, 2);
  EXPECT_EQ(requests[1].body, "abcde");
  EXPECT_EQ(requests[2].connection, 1);
  EXPECT_EQ(server.connectionCount(), 2);
}

TEST(FakeServerTest, AnswersUnscriptedRequestsWith500AndRecordsThem) {
  FakeServer server;
  RawClient client(server.port());
  client.send("GET /nobody HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.readThrough("\r\n"), "HTTP/1.1 500 Internal Server Error\r\n");
  ASSERT_EQ(server.unexpectedRequests().size(), 1u);
  EXPECT_EQ(server.unexpectedRequests()[0].target, "/nobody");
}

TEST(FakeServerTest, ClosesTheConnectionAfterTheResponseWhenAsked) {
  FakeServer server;
  server.expect([](const RecordedRequest&, Responder& r) {
    r.closeAfterResponse();
    r.respond(204);
  });
  RawClient client(server.port());
  client.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.readToEnd(), "HTTP/1.1 204 No Content\r\n\r\n");
}

// The event-stream pattern: the stream waits for a request on another connection.
TEST(FakeServerTest, StreamsChunksWhileAnotherConnectionIsServed) {
  FakeServer server;
  // The stream's own request counts as the first of the two, so the handler blocks until the other
  // connection's request is recorded. If connections were served one after another, the wait would
  // time out and the second event would be missing.
  server.expect([&server](const RecordedRequest&, Responder& r) {
    r.startChunked(200, {{"Content-Type", "text/event-stream"}});
    r.write("data: 1\n\n");
    if (server.waitForRequests(2, 10s)) r.write("data: 2\n\n");
  });
  server.expect([](const RecordedRequest&, Responder& r) { r.respond(202); });
  RawClient stream(server.port());
  stream.send("POST /mcp HTTP/1.1\r\n\r\n");
  // The size line is 9: seven characters of "data: 1" and two newlines. Reading this far before
  // opening the second connection ensures that the stream took the first expectation.
  EXPECT_EQ(stream.readThrough("data: 1\n\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
            "Transfer-Encoding: chunked\r\n\r\n9\r\ndata: 1\n\n\r\n");

  RawClient answer(server.port());
  answer.send("POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(answer.readResponse(), "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n");
  // The handler never writes the closing 0 chunk; it has to follow once the handler returns.
  EXPECT_EQ(stream.readThrough("0\r\n\r\n"), "9\r\ndata: 2\n\n\r\n0\r\n\r\n");
}

TEST(FakeServerTest, CloseDelimitedBodyEndsWithTheConnection) {
  FakeServer server;
  server.expect([](const RecordedRequest&, Responder& r) {
    r.startCloseDelimited(200, {});
    r.write("ab");
    r.trickle("cd", 1ms);
  });
  RawClient client(server.port());
  client.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.readToEnd(), "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabcd");
}

TEST(FakeServerTest, ClosesWithoutAnswering) {
  FakeServer server;
  server.expect([](const RecordedRequest&, Responder& r) { r.closeConnection(); });
  RawClient client(server.port());
  client.send("POST /mcp HTTP/1.1\r\nContent-Length: 1\r\n\r\nx");
  EXPECT_EQ(client.readToEnd(), "");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(FakeServerTest, DestructionReleasesAHangingHandler) {
  // Held in an optional so that the server can be destroyed while the client is still connected.
  std::optional<FakeServer> server(std::in_place);
  // Starts as true, so that only `hang()` returning false can make the check below pass.
  bool released = true;
  server->expect([&released](const RecordedRequest&, Responder& r) { released = r.hang(); });
  RawClient client(server->port());
  client.send("GET / HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(server->waitForRequests(1, 10s));
  // Reading `released` afterwards without a lock relies on the handler having finished by the time
  // destruction returns.
  server.reset();
  EXPECT_FALSE(released);
  EXPECT_EQ(client.readToEnd(), "");
}

TEST(FakeServerTest, ReleaseHangsLetsTheHandlerAnswer) {
  FakeServer server;
  server.expect([](const RecordedRequest&, Responder& r) {
    if (r.hang()) r.respond(200, {}, "late");
  });
  RawClient client(server.port());
  client.send("GET / HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(server.waitForRequests(1, 10s));
  server.releaseHangs();
  EXPECT_EQ(client.readResponse(), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate");
}

// A blocking socket seldom sends less than it was given, so where a send ends inside a
// part is tried on the bookkeeping itself.
TEST(SocketTest, UnsentPartsResumeWhereTheSendEnded) {
  const std::vector<std::string_view> parts{"", "ab", "", "cde", "f"};
  const auto rest = [&](std::size_t sent) {
    // Each call works on a fresh copy, so every offset counts from the first byte of the original
    // parts.
    std::vector<std::string_view> copy = parts;
    const auto left = unsentParts(copy, sent);
    return std::vector<std::string_view>(left.begin(), left.end());
  };
  using Parts = std::vector<std::string_view>;
  // Leading empty parts go even when nothing was sent, while those further in stay.
  EXPECT_EQ(rest(0), (Parts{"ab", "", "cde", "f"}));
  EXPECT_EQ(rest(1), (Parts{"b", "", "cde", "f"}));
  EXPECT_EQ(rest(2), (Parts{"cde", "f"}));
  // Three bytes use up "ab" and the "c" of "cde", so the rest resumes at "de".
  EXPECT_EQ(rest(3), (Parts{"de", "f"}));
  EXPECT_EQ(rest(5), (Parts{"f"}));
  EXPECT_EQ(rest(6), Parts{});
}

// More parts than one system call takes (IOV_MAX is 1024 on Linux), empty ones among
// them, and more bytes than the socket buffers hold.
TEST(SocketTest, SendAllPartsDeliversEveryPartInOrder) {
  std::vector<std::string> texts;
  std::string expected;
  for (std::size_t i = 0; i < 3000; ++i) {
    // Every third part is empty and the others are `i` bytes long, 3,000,000 bytes in all. The
    // letter changes from part to part, so swapped neighbours would show.
    texts.push_back(i % 3 == 0 ? "" : std::string(i, static_cast<char>('a' + i % 26)));
    expected += texts.back();
  }
  // The views point into `texts`, so they are made only after the last push_back, which could have
  // moved the strings.
  const std::vector<std::string_view> parts(texts.begin(), texts.end());
  const BoundSocket listener = bindLoopback(true);
  // Connecting before the accept call works on one thread because the listening socket queues the
  // connection.
  RawClient client(listener.port);
  ASSERT_TRUE(client.connected());
  const Socket accepted = acceptConnection(listener.socket);
  ASSERT_NE(accepted, kNoSocket);
  bool sent = false;
  // Sending needs its own thread: once the socket buffers are full it blocks until this thread
  // reads.
  std::thread sender([&] {
    sent = sendAllParts(accepted, parts);
    // Ends the stream so that `readToEnd` returns; the descriptor stays open until it is closed
    // below.
    shutdownSocket(accepted);
  });
  const std::string received = client.readToEnd();
  // Joining comes before `sent` is read, which makes the plain bool free of a race.
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(received.size(), expected.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(received == expected);
  closeSocket(accepted);
  closeSocket(listener.socket);
}

}  // namespace
}  // namespace testsupport
