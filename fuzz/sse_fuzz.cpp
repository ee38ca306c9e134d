// The event-stream reader over an in-memory body. The first input byte picks how the
// body is cut into reads (and whether it ends with a read error); the rest is the
// stream. However the bytes arrive, the reader must find the same events, so every
// input is read twice, in one piece and in the chosen cuts, and the outcomes compared.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "lib/http/http.h"
#include "lib/mcp/sse.h"

namespace {

// Hands out the stream in reads of the given sizes (the last size repeats), then ends
// it, or fails the next read when `failAtEnd` is set.
class MemoryBody : public http::Body {
 public:
  MemoryBody(std::string_view bytes, std::vector<std::size_t> cuts, bool failAtEnd)
      : bytes_(bytes), cuts_(std::move(cuts)), failAtEnd_(failAtEnd) {}

  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (pos_ == bytes_.size()) {
      if (failAtEnd_) return std::unexpected(base::Error("connection reset"));
      return 0;
    }
    const std::size_t cut = cuts_[std::min(reads_++, cuts_.size() - 1)];
    const std::size_t length = std::min({size, cut, bytes_.size() - pos_});
    std::memcpy(buffer, bytes_.data() + pos_, length);
    pos_ += length;
    return length;
  }
  void close() override {}

 private:
  std::string_view bytes_;
  std::vector<std::size_t> cuts_;
  bool failAtEnd_;
  std::size_t pos_ = 0;
  std::size_t reads_ = 0;
};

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

  MemoryBody whole(stream, {stream.size() + 1}, failAtEnd);
  MemoryBody cut(stream, cutsFor(seed), failAtEnd);
  FUZZ_CHECK(readAll(whole) == readAll(cut));
  return 0;
}
