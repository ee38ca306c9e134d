#include "lib/base/output.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace base {
namespace {

// Keeps each write it is given, as one entry, and fails every write once told to.
struct RecordingSink {
  std::vector<std::string> writes;
  std::optional<std::string> refusal;

  OutputBuffer::WriteFunction function() {
    return [this](std::string_view bytes) -> Status {
      if (refusal) return std::unexpected(Error(*refusal));
      writes.emplace_back(bytes);
      return {};
    };
  }
};

// Lines of processes that share a terminal must not interleave: each complete line
// goes out in one write however many pieces it was written in.
TEST(OutputBuffer, EachLineGoesOutInOneWrite) {
  RecordingSink sink;
  OutputBuffer buffer(sink.function(), OutputBuffer::Flush::eachLine);
  std::ostream err(&buffer);

  err << "about"
      << ": "
      << "call about: "
      << "interrupted" << '\n';
  err << "usage: "
      << "brindlecove about"
      << "\n";
  EXPECT_EQ(sink.writes, (std::vector<std::string>{"about: call about: interrupted\n",
                                                   "usage: brindlecove about\n"}));

  // An unfinished line waits for its end or for a flush; finished lines before it go
  // out together.
  err << "one\ntwo\nthr";
  EXPECT_EQ(sink.writes.back(), "one\ntwo\n");
  err.flush();
  EXPECT_EQ(sink.writes.back(), "thr");
  EXPECT_EQ(sink.writes.size(), 4u);
}

TEST(OutputBuffer, WhenFullWritesAtCapacityAndOnFlush) {
  RecordingSink sink;
  OutputBuffer buffer(sink.function(), OutputBuffer::Flush::whenFull, 8);
  std::ostream out(&buffer);

  out << "abc\n"
      << "de";
  EXPECT_TRUE(sink.writes.empty());
  out << "fgh";
  EXPECT_EQ(sink.writes, std::vector<std::string>{"abc\ndefgh"});
  out << std::string(20, 'x');  // a piece beyond the capacity is not copied first
  EXPECT_EQ(sink.writes.back(), std::string(20, 'x'));
  out << 'y' << std::flush;
  EXPECT_EQ(sink.writes.back(), "y");
}

TEST(OutputBuffer, TheDestructorWritesWhatIsLeft) {
  RecordingSink sink;
  {
    OutputBuffer buffer(sink.function(), OutputBuffer::Flush::whenFull);
    std::ostream(&buffer) << "left";
  }
  EXPECT_EQ(sink.writes, std::vector<std::string>{"left"});
}

// The reason is what the program reports; after the first failure nothing more is
// attempted, so a cut-off output is not continued further down.
TEST(OutputBuffer, KeepsTheFirstFailureAndStopsWriting) {
  RecordingSink sink;
  OutputBuffer buffer(sink.function(), OutputBuffer::Flush::eachLine);
  std::ostream out(&buffer);
  sink.refusal = "No space left on device";

  out << "first\n";
  EXPECT_TRUE(out.bad());
  sink.refusal = "Broken pipe";
  out.clear();
  out << "second\n" << std::flush;

  ASSERT_TRUE(buffer.failure().has_value());
  EXPECT_EQ(buffer.failure()->message(), "No space left on device");
  EXPECT_TRUE(sink.writes.empty());
  auto flushed = flushOutput(out);
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().message(), "No space left on device");
}

TEST(FlushOutput, OtherStreams) {
  std::ostringstream good;
  good << "text";
  EXPECT_TRUE(flushOutput(good).has_value());

  std::ostringstream bad;
  bad.setstate(std::ios::badbit);
  auto flushed = flushOutput(bad);
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().message(), "write failed");
}

}  // namespace
}  // namespace base
