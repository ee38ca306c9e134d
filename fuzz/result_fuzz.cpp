// The tool-result reader and the envelope writer, on any JSON the service could send
// as a tools/call result. Whatever the reader accepts must be written as an envelope
// that is JSON, and reading that envelope back must give the same envelope: the
// writer leaves out only what the reader turns into the same empty value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "lib/json/json.h"
#include "lib/mcp/result.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  auto result = mcp::readToolResult(*value);
  if (!result) {
    FUZZ_CHECK(!result.error().message().empty());
    return 0;
  }
  auto envelope = mcp::writeEnvelope(*result);
  FUZZ_CHECK(envelope.has_value());
  FUZZ_CHECK(fuzzcheck::isValidUtf8(*envelope));

  auto reread = json::parse(*envelope);
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(reread->isObject());
  auto again = mcp::readToolResult(*reread);
  FUZZ_CHECK(again.has_value());
  auto secondEnvelope = mcp::writeEnvelope(*again);
  FUZZ_CHECK(secondEnvelope.has_value());
  FUZZ_CHECK(*secondEnvelope == *envelope);
  return 0;
}
