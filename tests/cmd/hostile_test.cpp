// run() against a service that misbehaves: answers nested too deep or very large,
// floods of requests inside an answer stream, an answer trickled byte by byte, silence,
// redirects in a circle or to another host, and text that is not valid UTF-8. Each run
// must end with the output a proper answer of the same kind would give, or with a clear
// error, and with the right exit code.
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/main.h"
#include "lib/base/utf8.h"
#include "lib/json/json.h"
#include "tests/cmd/fake_service.h"
#include "tests/cmd/program_test_util.h"
#include "tests/support/fake_server.h"
#include "tests/support/platform.h"

namespace brindlecove {
namespace {

using testsupport::FakeServer;
using testsupport::RecordedRequest;
using testsupport::Responder;
using namespace std::chrono_literals;

// Long enough never to end a run that works, even a sanitized build reading 64 MiB;
// only the silent service meets a deadline.
constexpr std::chrono::milliseconds kPatient = 600s;
constexpr std::chrono::milliseconds kShort = testsupport::kShortDeadline;

// `about` with a token, and with --json when `json` is set, against the service at
// `origin`; standard output goes to `out`.
int runAbout(const std::string& origin, bool json, std::chrono::milliseconds deadline,
             std::ostream& out, std::ostream& err) {
  os::Environment env;
  env.set("BRINDLECOVE_URL", origin);
  std::vector<std::string> args = {"--token", "tok"};
  if (json) args.push_back("--json");
  args.push_back("about");
  return run(Context{.env = env, .callDeadline = deadline}, args, out, err);
}

Outcome runAbout(const std::string& origin, bool json = false,
                 std::chrono::milliseconds deadline = kPatient) {
  std::ostringstream out, err;
  const int code = runAbout(origin, json, deadline, out, err);
  return {out.str(), err.str(), code};
}

std::string answerWith(std::string_view result) {
  return R"({"jsonrpc":"2.0","id":2,"result":)" + std::string(result) + "}";
}

std::string textResult(std::string_view text) {
  return R"({"content":[{"type":"text","text":")" + std::string(text) + R"("}]})";
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const base::DecodedRune r = base::decodeRune(text, pos);
    if (!r.valid) return false;
    pos += r.width;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Nesting

struct NestingCase {
  std::string name;
  std::size_t depth;  // of the arrays in the structured content
  Outcome expected;
  // Test listings show the case by name rather than by its bytes.
  friend void PrintTo(const NestingCase& c, std::ostream* os) { *os << c.name; }
};

class Nesting : public testing::TestWithParam<NestingCase> {};

// The reader's limit ends a result that is too deep with an error, and everything
// below it (reading, copying into the result, dropping it) copes with the deepest value
// the limit lets through.
TEST_P(Nesting, EndsInTheResultOrAClearError) {
  const NestingCase& c = GetParam();
  FakeServer server;
  fakeservice::answerSession(server, R"({"content":[{"type":"text","text":"deep"}],)"
                                     R"("structuredContent":)" +
                                         std::string(c.depth, '[') + std::string(c.depth, ']') +
                                         "}");
  const Outcome got = runAbout(server.url());
  EXPECT_EQ(got.out, c.expected.out);
  EXPECT_EQ(got.err, c.expected.err);
  EXPECT_EQ(got.code, c.expected.code);
  EXPECT_EQ(server.requests().back().method, "DELETE");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Nesting,
    testing::Values(
        NestingCase{"HundredThousandLevels",
                    100000,
                    {"",
                     R"(about: call about: calling "tools/call": sending "tools/call": failed to )"
                     R"(decode response: unmarshaling jsonrpc message: exceeded max depth)"
                     "\n" +
                         std::string(kMayHaveRun) + "\n",
                     1}},
        // The message and its result object take two of the reader's levels.
        NestingCase{
            "AsDeepAsTheReaderAllows", json::ReadOptions{}.maxDepth - 2, {"deep\n", "", 0}}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A large answer

// Compares what is written with the expected text as it arrives, so that the test
// itself keeps no second copy of a large output.
class ExpectingBuffer : public std::streambuf {
 public:
  explicit ExpectingBuffer(std::string_view expected) : expected_(expected) {}
  bool matched() const { return !mismatch_ && written_ == expected_.size(); }

 protected:
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    const auto n = static_cast<std::size_t>(count);
    if (written_ > expected_.size() ||
        expected_.substr(written_, n) != std::string_view(bytes, n)) {
      mismatch_ = true;
    }
    written_ += n;
    return count;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    xsputn(&byte, 1);
    return c;
  }

 private:
  std::string_view expected_;
  std::size_t written_ = 0;
  bool mismatch_ = false;
};

// AddressSanitizer keeps freed memory in quarantine, so under it the peak says nothing
// about what the program held at once; Windows has no getrusage() to ask.
#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
constexpr bool kPeakShowsWhatWasHeld = false;
#else
constexpr bool kPeakShowsWhatWasHeld = true;
#endif

long peakResidentKiB() {
#ifdef _WIN32
  return 0;
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
#endif
}

// Digits of a counter with spaces between them: no escapes needed, and a piece that
// went missing or came twice shows.
std::string countingText(std::size_t size) {
  std::string text;
  text.reserve(size + 16);
  for (std::size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + ' ';
  text.resize(size);
  return text;
}

struct LargeCase {
  std::string name;
  std::string contentType;
  std::string before;  // the body before the answer's JSON
  std::string after;   // and after it
  // Test listings show the case by name rather than by its bytes.
  friend void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.name; }
};

class LargeAnswer : public testing::TestWithParam<LargeCase> {};

TEST_P(LargeAnswer, IsPrintedWholeWithBoundedMemory) {
  constexpr std::size_t kSize = std::size_t{64} << 20;
  const LargeCase& c = GetParam();
  const std::string printed = countingText(kSize) + "\n";
  const std::string_view text(printed.data(), kSize);
  FakeServer server;
  fakeservice::answerInitialize(server);
  fakeservice::answerStatus(server, 202);
  server.expect([&](const RecordedRequest&, Responder& r) {
    r.startChunked(200, {{"Content-Type", c.contentType},
                         {"Mcp-Session-Id", std::string(fakeservice::kSessionId)}});
    const std::string answer = answerWith(textResult("\x01"));
    const std::size_t hole = answer.find('\x01');
    r.write(c.before + answer.substr(0, hole));
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
      if (!r.write(text.substr(at, kPiece))) return;
    }
    r.write(answer.substr(hole + 1) + c.after);
  });
  fakeservice::answerStatus(server, 200);

  const long before = peakResidentKiB();
  ExpectingBuffer expected(printed);
  std::ostream out(&expected);
  std::ostringstream err;
  EXPECT_EQ(runAbout(server.url(), false, kPatient, out, err), 0);
  const long grownBytes = (peakResidentKiB() - before) * 1024;

  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(expected.matched());
  // The answer is held a few times over on its way (the body, the parsed message, the
  // result, the joined text), never once per piece it arrived in.
  if (kPeakShowsWhatWasHeld) {
    EXPECT_LT(grownBytes, static_cast<long>(8 * kSize)) << "peak grew by " << grownBytes;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, LargeAnswer,
                         testing::Values(LargeCase{"Json", "application/json", "", ""},
                                         LargeCase{"EventStream", "text/event-stream",
                                                   "event: message\ndata: ", "\n\n"}),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A flood of requests inside the answer stream

TEST(HostileService, TenThousandPingsBeforeTheAnswerAreAllAnswered) {
  constexpr int kPings = 10000;
  FakeServer server;
  fakeservice::answerInitialize(server);
  fakeservice::answerStatus(server, 202);
  server.expect([](const RecordedRequest&, Responder& r) {
    r.startChunked(200, {{"Content-Type", "text/event-stream"},
                         {"Mcp-Session-Id", std::string(fakeservice::kSessionId)}});
    std::string pings;
    for (int id = 1; id <= kPings; ++id) {
      pings += R"(data: {"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})";
      pings += "\n\n";
    }
    r.write(pings);
    r.write("data: " + answerWith(textResult("pong")) + "\n\n");
  });
  server.setFallback([](const RecordedRequest&, Responder& r) { r.respond(202); });

  const Outcome got = runAbout(server.url());

  EXPECT_EQ(got.out, "pong\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.code, 0);
  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u + kPings + 1u);  // the session, every answer, the DELETE
  for (int id = 1; id <= kPings; ++id) {
    const RecordedRequest& answer = requests[2 + id];
    ASSERT_EQ(answer.body, R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})");
  }
  EXPECT_EQ(requests.back().method, "DELETE");
  // No answer is left open behind the next: the answers share one connection, or two
  // once the stream's own connection is free again (how soon that is depends on timing).
  EXPECT_LE(server.connectionCount(), 2);
}

// ---------------------------------------------------------------------------
// An answer trickled one byte at a time

TEST(HostileService, AnAnswerTrickledByteByByteArrivesWhole) {
  FakeServer server;
  fakeservice::answerInitialize(server);
  fakeservice::answerStatus(server, 202);
  server.expect([](const RecordedRequest&, Responder& r) {
    r.trickle("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nMcp-Session-Id: " +
                  std::string(fakeservice::kSessionId) + "\r\nConnection: close\r\n\r\n" +
                  ": slow\nevent: message\nid: 1\ndata: " + answerWith(textResult("slow")) + "\n\n",
              1ms);
  });
  fakeservice::answerStatus(server, 200);

  const Outcome got = runAbout(server.url());

  EXPECT_EQ(got.out, "slow\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.code, 0);
}

// ---------------------------------------------------------------------------
// Silence

TEST(HostileService, SilenceEndsAtTheDeadline) {
  const auto hang = [](const RecordedRequest&, Responder& r) { r.hang(); };
  {
    SCOPED_TRACE("silent from the first request on");
    FakeServer server;
    server.expect(hang);
    const Outcome got = runAbout(server.url(), false, kShort);
    EXPECT_EQ(got.err, "about: connect to " + server.url() + ": context deadline exceeded\n" +
                           std::string(kNotSent) + "\n");
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.code, 1);
    // The server may record the request only after the client gave up on it, on a busy
    // machine; a cancellation notice, which must not come while connecting, would follow.
    EXPECT_TRUE(server.waitForRequests(1, kPatient));
    EXPECT_FALSE(server.waitForRequests(2, kShort));
  }
  {
    SCOPED_TRACE("silent after the session started");
    FakeServer server;
    fakeservice::answerInitialize(server);
    fakeservice::answerStatus(server, 202);
    server.expect(hang);
    fakeservice::answerStatus(server, 202);  // the cancellation notice
    fakeservice::answerStatus(server, 200);  // DELETE
    const Outcome got = runAbout(server.url(), false, kShort);
    EXPECT_EQ(got.err,
              "about: call about: context deadline exceeded\n" + std::string(kMayHaveRun) + "\n");
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.code, 1);
    EXPECT_EQ(server.pendingExpectations(), 0u);
  }
}

// ---------------------------------------------------------------------------
// Redirects

TEST(HostileService, ARedirectLoopStopsAfterTenHops) {
  FakeServer server;
  server.setFallback([location = server.url() + "/mcp"](const RecordedRequest&, Responder& r) {
    r.respond(307, {{"Location", location}}, "");
  });

  const Outcome got = runAbout(server.url());

  EXPECT_EQ(got.err, "about: connect to " + server.url() +
                         R"(: calling "initialize": sending "initialize": rejected by transport: )"
                         "stopped after 10 redirects\n" +
                         std::string(kNotSent) + "\n");
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.code, 1);
  EXPECT_EQ(server.requests().size(), 11u);  // the request and ten redirected ones
}

// Every request of the session is sent on to a host of another name; the token stays
// with the service.
TEST(HostileService, ARedirectToAnotherHostCarriesNoToken) {
  FakeServer service;
  FakeServer elsewhere;
  service.setFallback([location = "http://localhost:" + std::to_string(elsewhere.port()) + "/mcp"](
                          const RecordedRequest&, Responder& r) {
    r.respond(307, {{"Location", location}}, "");
  });
  fakeservice::answerSession(elsewhere, textResult("moved"));

  const Outcome got = runAbout(service.url());

  EXPECT_EQ(got.out, "moved\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.code, 0);
  std::vector<std::string> atService, atElsewhere;
  for (const auto& r : service.requests())
    atService.push_back(r.header("Authorization").value_or(""));
  for (const auto& r : elsewhere.requests()) {
    atElsewhere.push_back(r.header("Authorization").value_or(""));
  }
  EXPECT_THAT(atService,
              testing::ElementsAre("Bearer tok", "Bearer tok", "Bearer tok", "Bearer tok"));
  EXPECT_THAT(atElsewhere, testing::ElementsAre("", "", "", ""));
}

// ---------------------------------------------------------------------------
// Broken text

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

struct BrokenTextCase {
  std::string name;
  bool json;
  std::string answer;  // the whole tools/call answer
  Outcome expected;
  // Test listings show the case by name rather than by its bytes.
  friend void PrintTo(const BrokenTextCase& c, std::ostream* os) { *os << c.name; }
};

std::string fffd(int count = 1) {
  std::string out;
  for (int i = 0; i < count; ++i) out += kFffd;
  return out;
}

// Invalid UTF-8 (a stray byte, an overlong form, a code point above U+10FFFF, an
// encoded surrogate, a lone surrogate escape) and escaped NUL bytes, in every string of
// the answer.
std::vector<BrokenTextCase> brokenTextCases() {
  const std::string text = std::string("a\xFF") + "b\\u0000c\\ud800d\xED\xA0\x80" + "e";
  const std::string textRead =
      "a" + fffd() + "b" + std::string(1, '\0') + "c" + fffd() + "d" + fffd(3) + "e";
  const std::string everyString = std::string(R"({"_meta":{"k)") + "\xFF" + R"(\u0000":"v)" +
                                  "\xC0\x80" + R"("},"content":[{"type":"text","text":")" + text +
                                  R"("},{"type":"image","mimeType":"image/)" + "\xFE" +
                                  R"(\u0000","data":""}],)" + R"("structuredContent":{"s)" +
                                  "\xF4\x90\x80\x80" + R"(":["\u0000)" + "\xFF" + R"("]}})";
  const std::string envelope =
      "{\n"
      "  \"_meta\": {\n"
      "    \"k" +
      fffd() + "\\u0000\": \"v" + fffd(2) +
      "\"\n"
      "  },\n"
      "  \"content\": [\n"
      "    {\n"
      "      \"type\": \"text\",\n"
      "      \"text\": \"a" +
      fffd() + "b\\u0000c" + fffd() + "d" + fffd(3) +
      "e\"\n"
      "    },\n"
      "    {\n"
      "      \"type\": \"image\",\n"
      "      \"mimeType\": \"image/" +
      fffd() +
      "\\u0000\",\n"
      "      \"data\": \"\"\n"
      "    }\n"
      "  ],\n"
      "  \"structuredContent\": {\n"
      "    \"s" +
      fffd(4) +
      "\": [\n"
      "      \"\\u0000" +
      fffd() +
      "\"\n"
      "    ]\n"
      "  }\n"
      "}\n";
  return {
      {"Text", false, answerWith(everyString), {textRead + "\n", "", 0}},
      {"Envelope", true, answerWith(everyString), {envelope, "", 0}},
      {"ErrorResult",
       false,
       answerWith(R"({"isError":true,"content":[{"type":"text","text":")" + text + "\"}]}"),
       {"", textRead + "\n", 1}},
      {"ErrorAnswer",
       false,
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-1,"message":")" + text + "\"}}",
       {"",
        R"(about: call about: calling "tools/call": )" + textRead + "\n" +
            std::string(kMayHaveRun) + "\n",
        1}},
  };
}

class BrokenText : public testing::TestWithParam<BrokenTextCase> {};

TEST_P(BrokenText, ComesOutAsValidUtf8) {
  const BrokenTextCase& c = GetParam();
  FakeServer server;
  fakeservice::answerInitialize(server);
  fakeservice::answerStatus(server, 202);
  fakeservice::answerJson(server, c.answer);
  fakeservice::answerStatus(server, 200);

  const Outcome got = runAbout(server.url(), c.json);

  EXPECT_EQ(got.out, c.expected.out);
  EXPECT_EQ(got.err, c.expected.err);
  EXPECT_EQ(got.code, c.expected.code);
  EXPECT_TRUE(isValidUtf8(got.out) && isValidUtf8(got.err));
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenText, testing::ValuesIn(brokenTextCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace brindlecove
