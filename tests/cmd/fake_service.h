// Scripts the loopback fake server as the service for the program's tests: the
// answers of one MCP session, one request at a time.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/fake_server.h"

namespace brindlecove::fakeservice {

inline constexpr std::string_view kSessionId = "session-1";

inline void answerJson(testsupport::FakeServer& server, std::string body) {
  server.expect([body = std::move(body)](const auto&, testsupport::Responder& r) {
    r.respond(200,
              {{"Content-Type", "application/json"}, {"Mcp-Session-Id", std::string(kSessionId)}},
              body);
  });
}

inline void answerStatus(testsupport::FakeServer& server, int status) {
  server.expect([status](const auto&, testsupport::Responder& r) { r.respond(status); });
}

inline void answerInitialize(testsupport::FakeServer& server) {
  answerJson(server, R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-11-25",)"
                     R"("capabilities":{"tools":{}},"serverInfo":{"name":"fake","version":"1"}}})");
}

// `result` is the JSON text of the tools/call answer's "result" member.
inline void answerToolCall(testsupport::FakeServer& server, std::string_view result) {
  answerJson(server, R"({"jsonrpc":"2.0","id":2,"result":)" + std::string(result) + "}");
}

// initialize, notifications/initialized, tools/call with `result`, and the DELETE.
inline void answerSession(testsupport::FakeServer& server, std::string_view result) {
  answerInitialize(server);
  answerStatus(server, 202);
  answerToolCall(server, result);
  answerStatus(server, 200);
}

}  // namespace brindlecove::fakeservice
