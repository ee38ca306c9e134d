// A reader of text/event-stream bodies that hands out events as they arrive, so an
// answer stream is never held whole: only the current line and event are kept.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/http/http.h"

namespace mcp::sse {

struct Event {
  std::string name;  // "event"
  std::string id;    // "id"
  std::string data;  // the "data" lines joined with line feeds
};

class EventReader {
 public:
  // `body` must outlive the reader; the reader never closes it.
  explicit EventReader(http::Body& body);

  // The next event that set any field ("event", "id", "retry" or "data"), or nullopt
  // once the stream has ended. An event cut short by the end counts as complete. A
  // body that fails to read ends the stream too, dropping the unfinished line and
  // event; readError() then says why. A line without a colon is an error.
  base::Result<std::optional<Event>> next();

  // The error that ended the stream, or nullptr when it ended normally or goes on.
  const base::Error* readError() const { return readError_ ? &*readError_ : nullptr; }

 private:
  struct PendingEvent;

  // The next line without its trailing CR and LF characters, or nullopt at the end
  // of the stream. The view lives until the next call.
  std::optional<std::string_view> nextLine();
  bool fill();
  void setField(PendingEvent& pending, std::string_view name, std::string_view value);
  void addData(PendingEvent& pending, std::string_view value);
  Event finish(PendingEvent& pending);
  // Frees the buffer when every line in it has been used, so that a long line that was
  // copied into an event is not held twice while the event is read.
  void dropUsedLines();
  // Makes the buffer the event's data, which lies in it, and moves the lines not yet
  // read to a buffer of their own.
  void takeDataFromBuffer(std::string& data);

  // Reads go to a chunk of their own, so that a trickling server costs a copy of what
  // it sent and not a buffer's growth per read.
  static constexpr std::size_t kReadSize = 64 * 1024;

  http::Body& body_;
  std::vector<char> chunk_;
  std::string buffer_;
  std::size_t lineStart_ = 0;  // where the unread part of buffer_ begins
  std::size_t scanned_ = 0;    // unread bytes already known to hold no line feed
  // The data of an event with one "data" line so far is read where it lies in buffer_,
  // which is kept from there on.
  bool dataInBuffer_ = false;
  std::size_t dataStart_ = 0;
  std::size_t dataLength_ = 0;
  bool ended_ = false;
  std::optional<base::Error> readError_;
};

}  // namespace mcp::sse
