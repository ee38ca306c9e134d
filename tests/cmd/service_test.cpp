// run() on the paths that reach the service: a catalogue command and login, against
// the loopback fake server standing in for the service.
#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/main.h"
#include "lib/base/output.h"
#include "tests/cmd/fake_service.h"
#include "tests/cmd/program_test_util.h"
#include "tests/support/fake_server.h"
#include "tests/support/platform.h"
#include "tests/support/temp_dir.h"

namespace brindlecove {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTwoLines =
    R"({"content":[{"type":"text","text":"Brindle <Cove>"},{"type":"text","text":"second"}],)"
    R"("structuredContent":{"b":1,"a":[true]}})";

class ServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    env_.set(testsupport::kHomeVariable, home_.string());
    env_.set("BRINDLECOVE_URL", server_.url());
  }
  void TearDown() override { EXPECT_TRUE(server_.unexpectedRequests().empty()); }

  Outcome runWith(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code =
        run(Context{.env = env_, .callDeadline = std::chrono::seconds(30)}, args, out, err);
    return {out.str(), err.str(), code};
  }

  fs::path configFile() const { return home_ / ".config" / "brindlecove" / "config.json"; }
  std::string configContent() const {
    std::ifstream in(configFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void writeConfig(std::string_view content) const {
    fs::create_directories(configFile().parent_path());
    std::ofstream(configFile(), std::ios::binary) << content;
  }

  // The tools/call request the server received.
  testsupport::RecordedRequest toolCall() const {
    auto requests = server_.requests();
    EXPECT_GE(requests.size(), 3u);
    return requests.size() >= 3 ? requests[2] : testsupport::RecordedRequest();
  }

  testsupport::FakeServer server_;
  os::Environment env_;
  testsupport::TempDir tempHome_{"service_test"};
  const fs::path& home_ = tempHome_.path();
};

TEST_F(ServiceTest, AboutPrintsTheTextItems) {
  fakeservice::answerSession(server_, kTwoLines);
  env_.set("BRINDLECOVE_TOKEN", " ap_env ");

  const Outcome got = runWith({"about"});

  EXPECT_EQ(got.out, "Brindle <Cove>\nsecond\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(
      toolCall().body,
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"about","arguments":{}}})");
  EXPECT_EQ(toolCall().header("Authorization"), "Bearer ap_env");
}

// The proxy comes from the run's own environment, like every other setting, so the
// service here is reached only through the fake server acting as the proxy.
TEST_F(ServiceTest, TheProxyComesFromTheRunsEnvironment) {
  fakeservice::answerSession(server_, kTwoLines);
  env_.set("BRINDLECOVE_URL", "http://service.invalid");
  env_.set("HTTP_PROXY", server_.url());

  const Outcome got = runWith({"about"});

  EXPECT_EQ(got.out, "Brindle <Cove>\nsecond\n");
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(toolCall().target, "http://service.invalid/mcp");
}

TEST_F(ServiceTest, AboutWithJsonPrintsTheEnvelope) {
  fakeservice::answerSession(server_, kTwoLines);

  const Outcome got = runWith({"--json", "about"});

  EXPECT_EQ(got.out, R"({
  "content": [
    {
      "type": "text",
      "text": "Brindle \u003cCove\u003e"
    },
    {
      "type": "text",
      "text": "second"
    }
  ],
  "structuredContent": {
    "a": [
      true
    ],
    "b": 1
  }
}
)");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(toolCall().header("Authorization"), std::nullopt);
}

TEST_F(ServiceTest, AnErrorResultExitsOneInBothModes) {
  constexpr std::string_view kRefused =
      R"({"content":[{"type":"text","text":"refused"}],"isError":true})";
  fakeservice::answerSession(server_, kRefused);
  fakeservice::answerSession(server_, kRefused);

  EXPECT_EQ(runWith({"about"}).err, "refused\n");
  const Outcome json = runWith({"--json", "about"});
  EXPECT_EQ(json.out,
            "{\n  \"content\": [\n    {\n      \"type\": \"text\",\n      \"text\": \"refused\"\n"
            "    }\n  ],\n  \"isError\": true\n}\n");
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(json.code, 1);
}

// Output that did not arrive is a failure of the run, with the reason the system gave;
// a result that was written whole still exits by isError, and a refused standard error
// alone changes nothing (there is nowhere to say so).
TEST_F(ServiceTest, StandardOutputThatCannotBeWrittenFailsTheRun) {
  constexpr std::string_view kRefused =
      R"({"content":[{"type":"text","text":"refused"}],"isError":true})";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string_view result;
    bool outFails;
    bool errFails;
    std::string err;
    int code;
  };
  const std::vector<Case> cases = {
      {"text", {"about"}, kTwoLines, true, false, "write stdout: No space left on device\n", 1},
      {"envelope of an error result",
       {"--json", "about"},
       kRefused,
       true,
       false,
       "write stdout: No space left on device\n",
       1},
      {"error result written whole", {"--json", "about"}, kRefused, false, false, "", 1},
      {"only stderr refused", {"about"}, kTwoLines, false, true, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakeservice::answerSession(server_, c.result);
    auto sink = [](bool fails, std::string& kept) {
      return [fails, &kept](std::string_view bytes) -> base::Status {
        if (fails) return std::unexpected(base::Error("No space left on device"));
        kept += bytes;
        return {};
      };
    };
    std::string written, errText;
    base::OutputBuffer outBuffer(sink(c.outFails, written), base::OutputBuffer::Flush::whenFull);
    base::OutputBuffer errBuffer(sink(c.errFails, errText), base::OutputBuffer::Flush::eachLine);
    std::ostream out(&outBuffer), err(&errBuffer);

    const int code =
        run(Context{.env = env_, .callDeadline = std::chrono::seconds(30)}, c.args, out, err);

    EXPECT_EQ(errText, c.err);
    EXPECT_EQ(code, c.code);
  }
}

// The saved login stores a tab escaped; HTTP allows it inside a header value, so it
// reaches the service as it is.
TEST_F(ServiceTest, ATabInsideTheSavedTokenIsSent) {
  writeConfig(R"({"token":"ap_a\tb"})");
  fakeservice::answerSession(server_, kTwoLines);

  const Outcome got = runWith({"status"});

  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(toolCall().header("Authorization"), "Bearer ap_a\tb");
}

// The program adds /mcp to the origin, so an origin given with it asks for .../mcp/mcp,
// which the service answers with 404: a line between the error and the verdict says so.
// Only for a 404 while connecting, and only when the origin's path ends in /mcp.
TEST_F(ServiceTest, AnOriginEndingInMcpIsPointedOutAfterA404) {
  const std::string hint =
      "BRINDLECOVE_URL ends in /mcp: give the service origin without it; the program adds /mcp "
      "itself.\n";
  const std::string notFound = "failed to connect (session ID: ): session not found\n";
  struct Case {
    std::string path;  // after the server's URL in BRINDLECOVE_URL
    std::string shownPath;
    int status;
    std::string answer;  // what the message says the service answered
  };
  const std::vector<Case> cases = {
      {"/mcp/", "/mcp", 404, notFound + hint}, {"/prefix/mcp", "/prefix/mcp", 404, notFound + hint},
      {"/mcpx", "/mcpx", 404, notFound},       {"", "", 404, notFound},
      {"/mcp", "/mcp", 401, "Unauthorized\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    fakeservice::answerStatus(server_, c.status);
    env_.set("BRINDLECOVE_URL", server_.url() + c.path);

    const Outcome got = runWith({"--token", "tok", "about"});

    EXPECT_EQ(got.err, "about: connect to " + server_.url() + c.shownPath +
                           ": calling \"initialize\": sending \"initialize\": " + c.answer +
                           std::string(kNotSent) + "\n");
    EXPECT_EQ(got.code, 1);
  }
}

// A result that cannot be read prints nothing of itself, envelope included.
TEST_F(ServiceTest, AnUnreadableResultFailsTheCommand) {
  fakeservice::answerSession(server_, R"({"content":[{"type":"video"}]})");

  const Outcome got = runWith({"--json", "about"});

  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err,
            "about: call about: calling \"tools/call\": unrecognized content type \"video\"\n" +
                std::string(kMayHaveRun) + "\n");
  EXPECT_EQ(got.code, 1);
}

TEST_F(ServiceTest, LoginSavesAnAcceptedToken) {
  writeConfig(R"({"token":"ap_old"})");
  fs::permissions(configFile(), fs::perms(0644));
  fakeservice::answerSession(server_,
                             R"({"content":[{"type":"text","text":"checklist: 3 of 5 done"}]})");

  const Outcome got = runWith({"login", "  ap_new  "});

  EXPECT_EQ(got.out, "token validated and saved to " + configFile().string() + "\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(configContent(), "{\"token\":\"ap_new\"}\n");
  if (testsupport::kHasFileModes) {
    EXPECT_EQ(testsupport::modeOf(configFile()), 0600u);
  }
  EXPECT_EQ(toolCall().header("Authorization"), "Bearer ap_new");
  EXPECT_EQ(
      toolCall().body,
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"checklist","arguments":{}}})");
}

TEST_F(ServiceTest, LoginDashTakesTheFirstLineOfStandardInput) {
  fakeservice::answerSession(server_, R"({"content":[]})");
  std::istringstream in(" \tap_piped \r\nap_second\n");
  std::ostringstream out, err;

  const int code = run(Context{.env = env_, .in = &in}, {{"login", "-"}}, out, err);

  EXPECT_EQ(out.str(), "token validated and saved to " + configFile().string() + "\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(configContent(), "{\"token\":\"ap_piped\"}\n");
  EXPECT_EQ(toolCall().header("Authorization"), "Bearer ap_piped");
}

TEST_F(ServiceTest, LoginKeepsTheOldTokenWhenTheServiceRejectsTheNew) {
  writeConfig(R"({"token":"ap_old"})");
  fakeservice::answerSession(
      server_,
      R"({"content":[{"type":"text","text":"invalid token"},{"type":"text","text":"get one"}],"isError":true})");

  const Outcome got = runWith({"login", "ap_bad"});

  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "login: token rejected: invalid token\nget one\n");
  EXPECT_EQ(got.code, 1);
  EXPECT_EQ(configContent(), R"({"token":"ap_old"})");
}

// A refusal at the HTTP level gives no result to show, so it reads as a failed call,
// with the same verdict as any command's.
TEST_F(ServiceTest, LoginRefusedByHttpStatus) {
  fakeservice::answerStatus(server_, 401);

  const Outcome got = runWith({"login", "ap_bad"});

  EXPECT_EQ(got.err, "login: could not reach the server: connect to " + server_.url() +
                         ": calling \"initialize\": sending \"initialize\": Unauthorized\n" +
                         std::string(kNotSent) + "\n");
  EXPECT_EQ(got.code, 1);
  EXPECT_FALSE(fs::exists(configFile()));
}

TEST_F(ServiceTest, LoginWithTheServiceUnreachable) {
  std::string origin;
  {
    testsupport::FakeServer gone;  // its port is free again once it is destroyed
    origin = gone.url();
  }
  env_.set("BRINDLECOVE_URL", origin);

  const Outcome got = runWith({"login", "ap_tok"});

  EXPECT_THAT(got.err,
              testing::StartsWith("login: could not reach the server: connect to " + origin +
                                  ": calling \"initialize\": sending \"initialize\": "
                                  "rejected by transport: " +
                                  origin.substr(std::string("http://").size()) +
                                  " refused the connection"));
  EXPECT_THAT(got.err, testing::EndsWith("\n" + std::string(kNotSent) + "\n"));
  EXPECT_EQ(got.code, 1);
  EXPECT_FALSE(fs::exists(configFile()));
}

}  // namespace
}  // namespace brindlecove
