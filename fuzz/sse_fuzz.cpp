// The event-stream reader over an in-memory body. The first input byte picks how the
// body is cut into reads (and whether it ends with a read error); the rest is the
// stream. However the bytes arrive, the reader must find the same events, so every
// input is read twice, in one piece and in the chosen cuts, and the outcomes compared.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "lib/http/http.h"
#include "lib/http/testing/scripted_transport.h"
#include "lib/mcp/sse.h"

namespace {

using http::testing::ChunkedBody;

// The stream in pieces of the given sizes (the last size repeats), which the body hands
// out one per read.
std::vector<std::string> cutInto(std::string_view bytes, const std::vector<std::size_t>& cuts) {
  std::vector<std::string> pieces;
  for (std::size_t pos = 0; pos < bytes.size(); pos += pieces.back().size()) {
    const std::size_t cut = cuts[std::min(pieces.size(), cuts.size() - 1)];
    pieces.emplace_back(bytes.substr(pos, cut));
  }
  return pieces;
}

// Everything the reader says about one stream, as text for comparison.
std::string readAll(http::Body& body) {
  mcp::sse::EventReader reader(body);
  std::string outcome;
  for (;;) {
    auto event = reader.next();
    if (!event) {
      FUZZ_CHECK(
          event.error().message().starts_with("malformed event: malformed line in SSE stream: \""));
      return outcome + "error " + event.error().message();
    }
    if (!*event) {
      return outcome + (reader.readError() ? "broken " + reader.readError()->message() : "end");
    }
    const mcp::sse::Event& e = **event;
    // Names and ids come from one line each, trimmed.
    FUZZ_CHECK(e.name.find('\n') == std::string::npos && e.id.find('\n') == std::string::npos);
    outcome += "event [" + e.name + "] [" + e.id + "] [" + e.data + "]\n";
  }
}

// Read sizes from 1 to 8 bytes, in a pattern the seed picks, so that line ends, CR LF
// pairs and fields fall across reads in many ways.
std::vector<std::size_t> cutsFor(std::uint8_t seed) {
  std::vector<std::size_t> cuts;
  for (unsigned i = 0; i < 16; ++i) cuts.push_back(1 + ((seed * (i + 3) + i) % 8));
  return cuts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t seed = data[0];
  const bool failAtEnd = (seed & 0x80) != 0;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::optional<base::Error> endError =
      failAtEnd ? std::optional(base::Error("connection reset")) : std::nullopt;
  ChunkedBody whole({std::string(stream)}, endError);
  ChunkedBody cut(cutInto(stream, cutsFor(seed)), endError);
  FUZZ_CHECK(readAll(whole) == readAll(cut));
  return 0;
}
