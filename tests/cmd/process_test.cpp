// The program as a child process, for what only a real process shows: standard streams
// that cannot be written, descriptors closed at start, and signals during a call.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/cmd/fake_service.h"
#include "tests/cmd/program_test_util.h"
#include "tests/support/fake_server.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace brindlecove {
namespace {

using namespace std::chrono_literals;
using testsupport::ChildOptions;
using testsupport::ChildOutcome;
using Output = ChildOptions::Output;

constexpr std::string_view kResult = R"({"content":[{"type":"text","text":"ok"}]})";

class ProcessTest : public testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(server_.unexpectedRequests().empty()); }

  ChildOptions optionsFor(std::vector<std::string> args) const {
    return ChildOptions{.args = std::move(args),
                        .env = {"HOME=" + home_.path().string(), "BRINDLECOVE_URL=" + server_.url(),
                                "BRINDLECOVE_TOKEN=ap_test"}};
  }

  ChildOutcome runChild(const ChildOptions& options) {
    testsupport::Child child(BRINDLECOVE_BINARY, options);
    return child.wait();
  }

  // The method of each request the service got: "DELETE", or the JSON-RPC method.
  std::vector<std::string> exchange() const {
    std::vector<std::string> names;
    for (const auto& request : server_.requests()) {
      const std::size_t at = request.body.find(R"("method":")");
      if (at == std::string::npos) {
        names.push_back(request.method);
      } else {
        const std::size_t start = at + 10;
        names.push_back(request.body.substr(start, request.body.find('"', start) - start));
      }
    }
    return names;
  }

  testsupport::FakeServer server_;
  testsupport::TempDir home_{"process_test"};
};

struct WriteFailure {
  std::string name;
  std::vector<std::string> args;
  Output out;
  bool ignoreSigpipe;
  std::string reason;
  friend void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }
};

class OutputFailureTest : public ProcessTest, public testing::WithParamInterface<WriteFailure> {};

// An agent must not take cut-off output for a whole answer: the run says why the output
// could not be written and fails, whatever the command.
TEST_P(OutputFailureTest, IsReportedAndFails) {
  const WriteFailure& c = GetParam();
  if (c.args.back() == "about") fakeservice::answerSession(server_, kResult);
  ChildOptions options = optionsFor(c.args);
  options.out = c.out;
  options.ignoreSigpipe = c.ignoreSigpipe;

  const ChildOutcome got = runChild(options);

  EXPECT_EQ(got.err, "write stdout: " + c.reason + "\n");
  EXPECT_EQ(got.exitCode, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputFailureTest,
    testing::Values(
        WriteFailure{
            "help_to_full_device", {"help"}, Output::fullDevice, false, "No space left on device"},
        WriteFailure{"json_about_to_full_device",
                     {"--json", "about"},
                     Output::fullDevice,
                     false,
                     "No space left on device"},
        WriteFailure{
            "version_to_closed_stdout", {"version"}, Output::closed, false, "Bad file descriptor"},
        WriteFailure{
            "help_to_pipe_without_reader", {"help"}, Output::noReader, true, "Broken pipe"}),
    [](const auto& info) { return info.param.name; });

// libcurl's sockets would take the free numbers 0 and 1, and the envelope would go into
// one of them as if it had been printed. The descriptors are taken first, so the
// output fails as a closed one should.
TEST_F(ProcessTest, DescriptorsClosedAtStartAreNotHandedOut) {
  fakeservice::answerSession(server_, kResult);
  ChildOptions options = optionsFor({"--json", "about"});
  options.closeStdin = true;
  options.out = Output::closed;

  const ChildOutcome got = runChild(options);

  EXPECT_EQ(got.err, "write stdout: Bad file descriptor\n");
  EXPECT_EQ(got.exitCode, 1);
  EXPECT_EQ(exchange(), (std::vector<std::string>{"initialize", "notifications/initialized",
                                                  "tools/call", "DELETE"}));
}

struct InterruptCase {
  std::string name;
  int signal;
  int exitCode;
  friend void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }
};

class InterruptTest : public ProcessTest, public testing::WithParamInterface<InterruptCase> {};

// Ctrl-C while the service works on the call: the service hears that the call was
// abandoned and the session is closed before the program ends.
TEST_P(InterruptTest, DuringTheCallTellsTheServiceAndClosesTheSession) {
  fakeservice::answerInitialize(server_);
  fakeservice::answerStatus(server_, 202);
  server_.expect([](const auto&, testsupport::Responder& r) { r.hang(); });
  fakeservice::answerStatus(server_, 202);  // notifications/cancelled
  fakeservice::answerStatus(server_, 200);  // DELETE
  testsupport::Child child(BRINDLECOVE_BINARY, optionsFor({"about"}));
  ASSERT_TRUE(server_.waitForRequests(3, 60s)) << "tools/call never came";

  child.signal(GetParam().signal);
  const ChildOutcome got = child.wait();

  EXPECT_EQ(got.err, "about: call about: interrupted\n" + std::string(kMayHaveRun) + "\n");
  EXPECT_EQ(got.exitCode, GetParam().exitCode);
  EXPECT_EQ(exchange(),
            (std::vector<std::string>{"initialize", "notifications/initialized", "tools/call",
                                      "notifications/cancelled", "DELETE"}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(
      requests[3].body,
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"interrupted","requestId":2}})");
  EXPECT_EQ(requests[4].header("Mcp-Session-Id"), std::string(fakeservice::kSessionId));
  server_.releaseHangs();
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest,
                         testing::Values(InterruptCase{"sigint", SIGINT, 130},
                                         InterruptCase{"sigterm", SIGTERM, 143}),
                         [](const auto& info) { return info.param.name; });

// The user who presses Ctrl-C again does not want to wait for the notice's limit.
TEST_F(ProcessTest, ASecondInterruptionEndsTheProgramAtOnce) {
  fakeservice::answerInitialize(server_);
  fakeservice::answerStatus(server_, 202);
  server_.expect([](const auto&, testsupport::Responder& r) { r.hang(); });
  server_.expect([](const auto&, testsupport::Responder& r) { r.hang(); });  // the notice
  testsupport::Child child(BRINDLECOVE_BINARY, optionsFor({"about"}));
  ASSERT_TRUE(server_.waitForRequests(3, 60s)) << "tools/call never came";
  child.signal(SIGINT);
  ASSERT_TRUE(server_.waitForRequests(4, 60s)) << "the notice never came";

  child.signal(SIGINT);
  const ChildOutcome got = child.wait();

  EXPECT_EQ(got.termSignal, SIGINT);
  EXPECT_EQ(server_.requests().size(), 4u) << "nothing after the notice";
  server_.releaseHangs();
}

struct CloseInterruptCase {
  std::string name;
  std::string result;  // the tools/call answer's "result"
  Outcome printed;     // what the run prints, and its exit code
  friend void PrintTo(const CloseInterruptCase& c, std::ostream* os) { *os << c.name; }
};

class CloseInterruptTest : public ProcessTest,
                           public testing::WithParamInterface<CloseInterruptCase> {};

// Ctrl-C while the DELETE waits: the call has been answered, so the run ends at once
// with that answer, as it would have once closing was done.
TEST_P(CloseInterruptTest, EndsTheWaitAndPrintsTheResult) {
  const CloseInterruptCase& c = GetParam();
  fakeservice::answerInitialize(server_);
  fakeservice::answerStatus(server_, 202);
  fakeservice::answerToolCall(server_, c.result);
  server_.expect([](const auto&, testsupport::Responder& r) { r.hang(); });  // DELETE
  testsupport::Child child(BRINDLECOVE_BINARY, optionsFor({"about"}));
  ASSERT_TRUE(server_.waitForRequests(4, 60s)) << "the DELETE never came";

  child.signal(SIGINT);
  const ChildOutcome got = child.wait();

  EXPECT_EQ(got.out, c.printed.out);
  EXPECT_EQ(got.err, c.printed.err);
  EXPECT_EQ(got.exitCode, c.printed.code);
  EXPECT_EQ(exchange(), (std::vector<std::string>{"initialize", "notifications/initialized",
                                                  "tools/call", "DELETE"}));
  server_.releaseHangs();
}

INSTANTIATE_TEST_SUITE_P(
    Results, CloseInterruptTest,
    testing::Values(CloseInterruptCase{"success", std::string(kResult), {"ok\n", "", 0}},
                    CloseInterruptCase{
                        "error_result",
                        R"({"content":[{"type":"text","text":"no such site"}],"isError":true})",
                        {"", "no such site\n", 1}}),
    [](const auto& info) { return info.param.name; });

// A FIFO in the saved login's place would wait for a writer forever; every command that
// reads the saved login refuses it at once instead, through a link as well.
TEST_F(ProcessTest, ASavedLoginThatIsNotARegularFileIsRefusedAtOnce) {
  const std::filesystem::path dir = home_.path() / ".config" / "brindlecove";
  std::filesystem::create_directories(dir);
  const std::filesystem::path config = dir / "config.json";
  const std::filesystem::path fifo = home_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ChildOptions options = optionsFor({"about"});
  std::erase(options.env, "BRINDLECOVE_TOKEN=ap_test");

  for (const auto& [name, makeConfig] : std::vector<std::pair<std::string, std::function<void()>>>{
           {"fifo", [&] { ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0); }},
           {"link to a fifo", [&] { std::filesystem::create_symlink(fifo, config); }}}) {
    SCOPED_TRACE(name);
    std::filesystem::remove(config);
    makeConfig();

    // Generous: only a run that blocks meets it.
    const ChildOutcome got = testsupport::Child(BRINDLECOVE_BINARY, options).wait(60s);

    EXPECT_EQ(got.err, "read login config: read " + config.string() + ": not a regular file\n");
    EXPECT_EQ(got.exitCode, 1);
    EXPECT_EQ(got.out, "");
  }
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace brindlecove
