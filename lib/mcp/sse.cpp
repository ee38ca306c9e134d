#include "lib/mcp/sse.h"

#include <utility>

#include "lib/base/text.h"
#include "lib/os/memory.h"

namespace mcp::sse {

struct EventReader::PendingEvent {
  Event event;
  bool anyField = false;
  bool anyData = false;
};

namespace {

std::string_view withoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

base::Error malformedLine(std::string_view line) {
  base::Error cause("malformed event");
  std::string message = cause.message() + ": malformed line in SSE stream: " + base::quote(line);
  return base::Error(std::move(message), std::move(cause));
}

}  // namespace

EventReader::EventReader(http::Body& body) : body_(body), chunk_(kReadSize) {}

base::Result<std::optional<Event>> EventReader::next() {
  PendingEvent pending;
  dataInBuffer_ = false;  // an event that failed to read leaves nothing behind
  while (auto line = nextLine()) {
    if (line->empty()) {
      if (!pending.anyField) continue;
      return finish(pending);
    }
    const std::size_t colon = line->find(':');
    if (colon == std::string_view::npos) return std::unexpected(malformedLine(*line));
    setField(pending, line->substr(0, colon), base::trimSpace(line->substr(colon + 1)));
  }
  // Only a stream that ended completes its last event; a broken one may have lost the
  // rest of it.
  if (!pending.anyField || readError_) return std::nullopt;
  return finish(pending);
}

// Fields other than these, comments (an empty name) among them, leave the event as it is.
void EventReader::setField(PendingEvent& pending, std::string_view name, std::string_view value) {
  Event& event = pending.event;
  if (name == "event") {
    event.name = value;
  } else if (name == "id") {
    event.id = value;
  } else if (name == "data") {
    addData(pending, value);
  } else if (name != "retry") {
    return;  // nothing is ever reconnected, so "retry" only counts as a field set
  }
  pending.anyField = true;
}

// `value` lies in buffer_ (even when empty, it points into it).
void EventReader::addData(PendingEvent& pending, std::string_view value) {
  std::string& data = pending.event.data;
  if (!pending.anyData) {
    pending.anyData = true;
    dataInBuffer_ = true;
    dataStart_ = static_cast<std::size_t>(value.data() - buffer_.data());
    dataLength_ = value.size();
    return;
  }
  if (dataInBuffer_) {
    data.assign(buffer_, dataStart_, dataLength_);
    dataInBuffer_ = false;
  }
  data += '\n';
  data += value;
}

Event EventReader::finish(PendingEvent& pending) {
  if (dataInBuffer_) {
    dataInBuffer_ = false;
    // Short data is copied; long data keeps the buffer it arrived in instead of being
    // held twice.
    if (dataLength_ > kReadSize) {
      takeDataFromBuffer(pending.event.data);
      return std::move(pending.event);
    }
    pending.event.data.assign(buffer_, dataStart_, dataLength_);
  }
  dropUsedLines();
  return std::move(pending.event);
}

void EventReader::takeDataFromBuffer(std::string& data) {
  std::string unread = buffer_.substr(lineStart_);
  data = std::move(buffer_);
  data.resize(dataStart_ + dataLength_);
  data.erase(0, dataStart_);
  buffer_ = std::move(unread);
  lineStart_ = 0;
  scanned_ = 0;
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
  // Only an unfinished line (and the event's data, when it is read where it lies) is
  // left at this point; dropping what came before keeps the buffer about as large as
  // the longest line.
  const std::size_t used = dataInBuffer_ ? dataStart_ : lineStart_;
  buffer_.erase(0, used);
  lineStart_ -= used;
  if (dataInBuffer_) dataStart_ -= used;
  auto count = body_.read(chunk_.data(), chunk_.size());
  if (!count) readError_ = std::move(count.error());
  ended_ = !count || *count == 0;
  if (!ended_) os::appendGrowing(buffer_, std::string_view(chunk_.data(), *count));
  return !ended_;
}

}  // namespace mcp::sse
