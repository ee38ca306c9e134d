// The JSON-RPC message reader, on any body or event data the service could send. A
// message it accepts must be of a consistent kind, and a request of the service must
// be answerable: both the result and the error answer this client would send must
// read back as answers to the same id.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "lib/json/json.h"
#include "lib/mcp/jsonrpc.h"

namespace {

using mcp::jsonrpc::Message;

void checkKind(const Message& m) {
  switch (m.kind) {
    case Message::Kind::request:
      FUZZ_CHECK(m.id.has_value() && !m.method.empty());
      break;
    case Message::Kind::notification:
      FUZZ_CHECK(!m.id.has_value() && !m.method.empty());
      break;
    case Message::Kind::answer:
      FUZZ_CHECK(m.id.has_value() && m.method.empty());
      break;
  }
}

// The answers go back to the service through the same writer, so they must read as
// answers to the request, with its id in the kind it came in.
void checkAnswers(const Message& request) {
  auto result = mcp::jsonrpc::readMessage(mcp::jsonrpc::resultBody(*request.id, request.params));
  FUZZ_CHECK(result.has_value());
  FUZZ_CHECK(result->kind == Message::Kind::answer && result->id == request.id);
  FUZZ_CHECK(!result->error.has_value());
  FUZZ_CHECK(json::write(result->result) == json::write(request.params));

  auto error =
      mcp::jsonrpc::readMessage(mcp::jsonrpc::errorBody(*request.id, -32601, request.method));
  FUZZ_CHECK(error.has_value());
  FUZZ_CHECK(error->kind == Message::Kind::answer && error->id == request.id);
  FUZZ_CHECK(error->error == request.method);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message =
      mcp::jsonrpc::readMessage(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message) {
    FUZZ_CHECK(!message.error().message().empty());
    return 0;
  }
  checkKind(*message);
  if (message->kind == Message::Kind::request) checkAnswers(*message);
  return 0;
}
