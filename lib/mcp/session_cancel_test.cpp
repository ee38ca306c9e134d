// Calls given up at their deadline or at an interruption: the cancellation notice the
// service is sent, and the DELETE after it. The session waits on a fake clock.
#include "lib/mcp/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/mcp/session_test_util.h"
#include "lib/os/interrupt_signals.h"

namespace mcp {
namespace {

using namespace session_testing;

// The reply to tools/call is a complete JSON body that holds only the service's ping, so it can't
// bring an answer any more. The session still answers the ping (first 202) and then waits out its
// own limit before it sends the notice (second 202) and the DELETE (200). The ping's id 1 is the
// service's own numbering and has nothing to do with the call's id 2.
TEST(SessionTest, AJsonAnswerHoldingOnlyARequestWaitsForTheDeadline) {
  Service service(concat(connectReplies(), {json(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"),
                                            status(202), status(202), status(200)}));
  const http::Deadline deadline = service.clock.now() + 200ms;
  auto session = service.connect(deadline);
  ASSERT_TRUE(session);
  auto result = session->callTool("checklist", {});
  EXPECT_EQ(errorOf(result), "context deadline exceeded");
  // Exact equality can be asked for because the session waits on the fake clock: a return before
  // the 200ms are up or a wait beyond them would both show here.
  EXPECT_EQ(service.clock.now(), deadline) << "waited until the deadline and no longer";
  session->close();
  EXPECT_EQ(service.exchange(),
            (std::vector<std::string>{"initialize", "notifications/initialized", "tools/call",
                                      "answer", "notifications/cancelled", "DELETE"}));
}

// Whether the call's failure still says that tools/call never left (kind notSent), as the
// transport said when it gave the request up before writing any of it.
TEST(SessionTest, DeadlineDuringTheCallSendsTheCancellationNotice) {
  struct Case {
    std::string name;
    // Consumed in the order in which requests go out; the loop below appends the 200 for the
    // DELETE.
    std::vector<Reply> replies;  // to tools/call and to the notice
    std::string error;
    bool notSent = false;
  };
  // Lets the reply start normally and fails only while its body is read, so the deadline strikes
  // after the call has left and its status has been accepted.
  auto cutOff = [](Reply reply) {
    reply.readError = deadlineError();
    return reply;
  };
  // Carries the deadline error as its cause. The checks below expect the call's failure to answer
  // to both kinds, notSent and deadline, so wrapping or rewording the error on its way up must
  // keep the cause.
  const base::Error beforeItLeft("context deadline exceeded", base::ErrorKind::notSent,
                                 deadlineError());
  // A notice that fails adds a second line and leaves the first untouched. The prefixes differ by
  // how it failed: a 503 puts "rejected by transport" before "sending", while a send that never
  // got an answer puts it after.
  std::vector<Case> cases = {
      {"no answer in time",
       {failedSend(deadlineError()), status(202)},
       "context deadline exceeded"},
      {"given up before it left",
       {failedSend(beforeItLeft), status(202)},
       "context deadline exceeded",
       true},
      {"stream cut off",
       {cutOff(stream({"id: 1\ndata: {"})), status(202)},
       "context deadline exceeded"},
      {"JSON cut off",
       {cutOff(typed("application/json", {"{"})), status(202)},
       "context deadline exceeded"},
      {"notice refused",
       {failedSend(deadlineError()), status(503)},
       "context deadline exceeded\nrejected by transport: sending \"notifications/cancelled\": "
       "Service Unavailable"},
      {"notice undelivered",
       {failedSend(deadlineError()), failedSend(base::Error("Connection refused"))},
       "context deadline exceeded\nsending \"notifications/cancelled\": rejected by transport: "
       "Connection refused"},
      {"given up before it left, notice undelivered",
       {failedSend(beforeItLeft), failedSend(base::Error("Connection refused"))},
       "context deadline exceeded\nsending \"notifications/cancelled\": rejected by transport: "
       "Connection refused",
       true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Service service(concat(connectReplies(), concat(std::move(c.replies), {status(200)})));
    const http::Deadline deadline = service.clock.now() + 10s;
    auto session = service.connect(deadline);
    ASSERT_TRUE(session);
    auto result = session->callTool("checklist", {});
    EXPECT_EQ(errorOf(result), c.error);
    EXPECT_TRUE(!result && result.error().is(base::ErrorKind::deadline));
    // Checked in both directions, so a call that may have reached the service must not claim that
    // it was never sent.
    EXPECT_EQ(!result && result.error().is(base::ErrorKind::notSent), c.notSent);
    session->close();

    // Has to stop the test on a mismatch, since the notice is then fetched by its position: 0 is
    // initialize, 1 notifications/initialized, 2 tools/call, 3 the notice.
    ASSERT_EQ(service.exchange(),
              (std::vector<std::string>{"initialize", "notifications/initialized", "tools/call",
                                        "notifications/cancelled", "DELETE"}));
    const http::Request& notice = service.request(3);
    // The requestId is 2 because initialize took id 1. The reason is the call's own error text,
    // fixed before the notice goes out, so it is the same when the notice itself then fails.
    EXPECT_EQ(
        notice.body,
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"context deadline exceeded","requestId":2}})");
    EXPECT_EQ(listOf(notice.headers), postInSession());
    // The call's deadline has passed by now; a notice bound by it would be given up at once.
    EXPECT_NE(notice.deadline, deadline) << "the notice has a limit of its own";
  }
}

// The transport reports the interruption; the session tells the service why the call
// was abandoned, with a notice and a DELETE that the interruption does not cover.
TEST(SessionTest, AnInterruptedCallSendsTheCancellationNotice) {
  struct Case {
    std::string name;
    std::vector<Reply> replies;  // to tools/call and to the notice
    std::string error;
  };
  // In the first and third case the transport reports the interruption. In the second no error is
  // scripted: the ping gets its answer, and the session's own wait must notice the interruption
  // that is already set.
  std::vector<Case> cases = {
      {"no answer yet", {failedSend(interruptedError()), status(202)}, "interrupted"},
      {"JSON holding only a request",
       {json(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"), status(202), status(202)},
       "interrupted"},
      {"notice undelivered",
       {failedSend(interruptedError()), failedSend(base::Error("Connection refused"))},
       "interrupted\nsending \"notifications/cancelled\": rejected by transport: "
       "Connection refused"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the service and the session, so it is destroyed after both, as the session
    // only keeps a pointer to it.
    os::CancelSource interruption;
    interruption.interrupt(os::kInterruptSignal);
    Service service(concat(connectReplies(), concat(std::move(c.replies), {status(200)})));
    // Connecting is scripted to succeed; the interruption shows in the call.
    auto session = service.connect(service.clock.now() + 1h, &interruption);
    ASSERT_TRUE(session);
    auto result = session->callTool("checklist", {});
    EXPECT_EQ(errorOf(result), c.error);
    EXPECT_TRUE(!result && result.error().is(base::ErrorKind::interrupted));
    session->close();

    const auto& requests = service.transport.requests();
    ASSERT_GE(requests.size(), 5u);
    EXPECT_EQ(requests[2].interruption, &interruption);
    // Counted from the end because the ping case has one more request, the answer, which moves the
    // notice from index 3 to 4.
    const http::Request& notice = requests[requests.size() - 2];
    EXPECT_EQ(
        notice.body,
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"interrupted","requestId":2}})");
    // The source stays raised, so a notice or DELETE that carried it would be given up before it
    // could reach the service.
    EXPECT_EQ(notice.interruption, nullptr);
    EXPECT_EQ(requests.back().method, "DELETE");
    EXPECT_EQ(requests.back().interruption, nullptr);
  }
}

// Closing after a call that was not interrupted: a signal now only ends the wait for
// the DELETE, and the call's result stands.
TEST(SessionTest, TheDeleteAfterAnUninterruptedCallHonoursTheInterruption) {
  os::CancelSource interruption;
  Service service(concat(connectReplies(), {json(answerJson(2, "{}")), status(200)}));
  auto session = service.connect(service.clock.now() + 1h, &interruption);
  ASSERT_TRUE(session);
  EXPECT_EQ(errorOf(session->callTool("checklist", {})), "no error, result {}");
  session->close();
  EXPECT_EQ(service.request(3).method, "DELETE");
  // Unlike after an interrupted call, the DELETE carries the source here. It is never raised in
  // this test; only the hand-over is checked.
  EXPECT_EQ(service.request(3).interruption, &interruption);
}

TEST(SessionTest, AnInterruptionWhileConnectingSendsNoNotice) {
  os::CancelSource interruption;
  interruption.interrupt(os::kTerminateSignal);
  // Initialize succeeds and hands out the id s1, and the interruption shows at the second request.
  // That id is why a DELETE follows, while the notice is left out because no tool call was under
  // way.
  Service service(
      {json(initializeAnswer("2025-11-25"), "s1"), failedSend(interruptedError()), status(200)});
  auto session = Session::connect(service.options(service.clock.now() + 1h, &interruption));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message(),
            R"(sending "notifications/initialized": rejected by transport: interrupted)");
  EXPECT_TRUE(session.error().is(base::ErrorKind::interrupted));
  EXPECT_EQ(service.exchange(),
            (std::vector<std::string>{"initialize", "notifications/initialized", "DELETE"}));
}

}  // namespace
}  // namespace mcp
