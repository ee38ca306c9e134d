// The JSON reader against the writers: whatever the reader accepts, every writer must
// turn into text that reads back as the same value. The compact form without HTML
// escapes is canonical (keys sorted, the last of a repeated key, shortest numbers), so
// the same value must also give the same bytes each time. Reading in place must agree
// with reading a copy.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "lib/json/json.h"

namespace {

void checkReadsBack(const json::Value& value, const std::string& canonical,
                    const json::WriteOptions& options) {
  const std::string text = json::write(value, options);
  FUZZ_CHECK(fuzzcheck::isValidUtf8(text));
  auto again = json::parse(text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == value);
  FUZZ_CHECK(json::write(*again) == canonical);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse(text);
  // Reading in place (a dominant string decoded into the text's own memory) must read
  // the same value, or fail the same way.
  auto inPlace = json::parseInPlace(std::string(text));
  FUZZ_CHECK(inPlace.has_value() == value.has_value());
  FUZZ_CHECK(value ? *inPlace == *value : inPlace.error().message() == value.error().message());
  if (!value) {
    FUZZ_CHECK(!value.error().message().empty());
    return 0;
  }
  const std::string canonical = json::write(*value);
  for (const bool indent : {false, true}) {
    for (const bool escapeHtml : {false, true}) {
      checkReadsBack(*value, canonical, {.indent = indent, .escapeHtml = escapeHtml});
    }
  }
  // Readers hand values on by copy (a tool result's maps, a message's result).
  const json::Value copy = *value;
  FUZZ_CHECK(json::write(copy) == canonical);
  return 0;
}
