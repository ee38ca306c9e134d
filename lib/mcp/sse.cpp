#include "lib/mcp/sse.h"

#include <utility>

#include "lib/base/text.h"

namespace mcp::sse {
namespace {

struct PendingEvent {
  Event event;
  bool anyField = false;
  bool anyData = false;
};

std::string_view withoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

base::Error malformedLine(std::string_view line) {
  base::Error cause("malformed event");
  std::string message = cause.message() + ": malformed line in SSE stream: " + base::quote(line);
  return base::Error(std::move(message), std::move(cause));
}

// Fields other than these, comments (an empty name) among them, leave the event as it is.
void setField(PendingEvent& pending, std::string_view name, std::string_view value) {
  Event& event = pending.event;
  if (name == "event") {
    event.name = value;
  } else if (name == "id") {
    event.id = value;
  } else if (name == "data") {
    if (pending.anyData) event.data += '\n';
    event.data += value;
    pending.anyData = true;
  } else if (name != "retry") {
    return;  // nothing is ever reconnected, so "retry" only counts as a field set
  }
  pending.anyField = true;
}

}  // namespace

EventReader::EventReader(http::Body& body) : body_(body), chunk_(kReadSize) {}

base::Result<std::optional<Event>> EventReader::next() {
  PendingEvent pending;
  while (auto line = nextLine()) {
    if (line->empty()) {
      if (!pending.anyField) continue;
      dropUsedLines();
      return std::move(pending.event);
    }
    const std::size_t colon = line->find(':');
    if (colon == std::string_view::npos) return std::unexpected(malformedLine(*line));
    setField(pending, line->substr(0, colon), base::trimSpace(line->substr(colon + 1)));
  }
  // Only a stream that ended completes its last event; a broken one may have lost the
  // rest of it.
  if (!pending.anyField || readError_) return std::nullopt;
  dropUsedLines();
  return std::move(pending.event);
}

void EventReader::dropUsedLines() {
  if (lineStart_ != buffer_.size()) return;
  std::string().swap(buffer_);  // unlike clear(), gives the memory back
  lineStart_ = 0;
  scanned_ = 0;
}

std::optional<std::string_view> EventReader::nextLine() {
  for (;;) {
    const std::size_t lineFeed = buffer_.find('\n', lineStart_ + scanned_);
    if (lineFeed != std::string::npos) {
      std::string_view line(buffer_.data() + lineStart_, lineFeed - lineStart_);
      lineStart_ = lineFeed + 1;
      scanned_ = 0;
      return withoutLineEnd(line);
    }
    // Remembered so that a long line arriving in many pieces is scanned only once.
    scanned_ = buffer_.size() - lineStart_;
    if (ended_ || !fill()) break;
  }
  if (lineStart_ == buffer_.size() || readError_) return std::nullopt;
  std::string_view lastLine(buffer_.data() + lineStart_, buffer_.size() - lineStart_);
  lineStart_ = buffer_.size();
  return withoutLineEnd(lastLine);
}

bool EventReader::fill() {
  // Only an unfinished line is left at this point; dropping what came before it keeps
  // the buffer about as large as the longest line.
  buffer_.erase(0, lineStart_);
  lineStart_ = 0;
  auto count = body_.read(chunk_.data(), chunk_.size());
  if (!count) readError_ = std::move(count.error());
  ended_ = !count || *count == 0;
  if (!ended_) buffer_.append(chunk_.data(), *count);
  return !ended_;
}

}  // namespace mcp::sse
