/*
 * Feeds chunks of bytes through an EventReader and compares the events that come out, flattened to
 * strings, with the expected ones. readAll() calls next() until the stream ends or fails, so a
 * test sees the whole sequence at once. The inputs cover field parsing, line ends, a failing body
 * and data longer than one read of the reader. Each case builds a new body and reader, the body
 * first, because the reader keeps a reference to it.
 */
#include "lib/mcp/sse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/http/testing/scripted_transport.h"

namespace mcp::sse {
namespace {

using http::testing::ChunkedBody;

// Events in a form that EXPECT_EQ can show: "name|id|data".
std::vector<std::string> readAll(EventReader& reader, std::string* error) {
  // Events read before an error are still returned, and `error` is written only when next() fails,
  // so callers start with an empty string.
  std::vector<std::string> events;
  for (;;) {
    auto event = reader.next();
    if (!event) {
      *error = event.error().message();
      return events;
    }
    // The outer result holds, but its optional is empty: the stream is over. A body that failed to
    // read ends here too, so only readError() tells the two apart.
    if (!*event) return events;
    events.push_back((*event)->name + "|" + (*event)->id + "|" + (*event)->data);
  }
}

TEST(EventReaderTest, SplitsTheStreamIntoEvents) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::vector<std::string> events;
    std::string error = "";  // empty: no error
  };
  // A comment line has an empty name and sets no field, so the blank line after it yields nothing,
  // whereas "retry" alone yields the empty event "||".
  const std::vector<Case> cases = {
      {"fields, trimmed values and unknown fields",
       {"event:  message \nid: 7\nretry: 10\nfoo: bar\ndata:  x \n\n"},
       {"message|7|x"}},
      {"data lines joined, empty ones included", {"data: a\ndata:\ndata: b\n\n"}, {"||a\n\nb"}},
      {"only lines with fields make events", {": comment\n\n\n\nretry: 5\n\n"}, {"||"}},
      {"CR and LF at line ends removed, lone CR kept inside", {"data: a\rb\r\r\n\r\n"}, {"||a\rb"}},
      {"lines split across chunks", {"da", "ta: x", "y\nid", ": 1\n", "\n"}, {"|1|xy"}},
      {"last event completed by the end", {"data: 1\n\ndata: 2"}, {"||1", "||2"}},
      {"first colon splits name and value", {"data: a: b\n\n"}, {"||a: b"}},
      {"line without colon",
       {"data: 1\n\nnot a field\n"},
       {"||1"},
       R"(malformed event: malformed line in SSE stream: "not a field")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkedBody body(c.chunks, std::nullopt);
    EventReader reader(body);
    std::string error;
    EXPECT_EQ(readAll(reader, &error), c.events);
    EXPECT_EQ(error, c.error);
    // A malformed line is reported by next() itself and does not count as a failure to read the
    // body.
    EXPECT_EQ(reader.readError(), nullptr);
  }
}

TEST(EventReaderTest, AReadErrorEndsTheStreamAndDropsTheUnfinishedEvent) {
  // "data: 2" is a whole line, but no blank line has closed its event, so it is dropped along with
  // the partial "da".
  ChunkedBody body({"data: 1\n\ndata: 2\nda"}, base::Error("connection reset"));
  EventReader reader(body);
  std::string error;
  EXPECT_EQ(readAll(reader, &error), std::vector<std::string>{"||1"});
  EXPECT_EQ(error, "");
  // ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(reader.readError(), nullptr);
  EXPECT_EQ(reader.readError()->message(), "connection reset");
}

TEST(EventReaderTest, ALongLineInManySmallChunksIsReadWhole) {
  const std::string data(200000, 'x');
  std::vector<std::string> chunks = {"data: "};
  // Makes 200 pieces of 1000 bytes, so the line feed is found only after about 200 reads have
  // added to the same line.
  for (std::size_t i = 0; i < data.size(); i += 1000) chunks.push_back(data.substr(i, 1000));
  chunks.push_back("\n\n");
  ChunkedBody body(chunks, std::nullopt);
  EventReader reader(body);
  std::string error;
  EXPECT_EQ(readAll(reader, &error), std::vector<std::string>{"||" + data});
}

// Long data stays in the buffer it arrived in and becomes the event's data; what
// follows it in the buffer must still be read as it would be otherwise.
TEST(EventReaderTest, LongDataReadWhereItLiesKeepsWhatFollows) {
  // More than the reader's 65536-byte limit for copying, so an event with this as its single data
  // line takes over the buffer.
  const std::string data(100000, 'd');
  struct Case {
    std::string name;
    std::string stream;
    std::vector<std::string> events;
  };
  // In the first case "id: 9" lies behind the data in the same buffer and must be cut off, while
  // "data: 2" must survive as unread. A second data line makes the reader copy the first one out
  // before joining them.
  const std::vector<Case> cases = {
      {"events before and after",
       "data: 1\n\ndata:  " + data + " \r\nid: 9\n\ndata: 2\n\n",
       {"||1", "|9|" + data, "||2"}},
      {"a second data line", "data: " + data + "\ndata: tail\n\n", {"||" + data + "\ntail"}},
      {"a long second data line", "data: a\ndata: " + data + "\n\n", {"||a\n" + data}},
      {"completed by the end", "event: message\ndata: " + data, {"message||" + data}},
  };
  for (const Case& c : cases) {
    // Pieces of 7000 bytes spread the data over many reads; the full size offers the stream as one
    // chunk, of which the reader still takes at most 65536 bytes at a time.
    for (const std::size_t piece : {std::size_t{7000}, c.stream.size()}) {
      SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
      std::vector<std::string> chunks;
      for (std::size_t i = 0; i < c.stream.size(); i += piece)
        chunks.push_back(c.stream.substr(i, piece));
      ChunkedBody body(chunks, std::nullopt);
      EventReader reader(body);
      std::string error;
      EXPECT_EQ(readAll(reader, &error), c.events);
      EXPECT_EQ(error, "");
    }
  }
}

}  // namespace
}  // namespace mcp::sse
