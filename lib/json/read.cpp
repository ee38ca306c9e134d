// The reader's values and containers; strings and numbers are read in
// read_string.cpp and read_number.cpp.
#include <cstddef>
#include <iterator>
#include <optional>
#include <utility>

#include "lib/json/json.h"
#include "lib/json/read.h"
#include "lib/os/memory.h"

namespace json {
namespace detail {

std::string quoteByte(char c) {
  switch (c) {
    case '\'':
      return "'\\''";
    case '\\':
      return "'\\\\'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
  }
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) return std::string{'\'', c, '\''};
  constexpr char kHex[] = "0123456789abcdef";
  return std::string{'\'', '\\', 'x', kHex[byte >> 4], kHex[byte & 0xF], '\''};
}

base::Result<Value> Reader::read() {
  for (;;) {
    skipSpace();
    if (atEnd()) return std::unexpected(base::Error(std::string(kEndOfInput)));
    Value v;
    bool complete = true;
    const bool ok = (peek() == '[' || peek() == '{') ? openContainer(peek() == '{', v, complete)
                                                     : readScalar(v);
    if (!ok) return std::unexpected(base::Error(std::move(*error_)));
    if (!complete) continue;  // a container was opened; its first value comes next

    releaseReadText();
    // Hand the value up, closing containers for as long as their brackets follow.
    for (;;) {
      const Next next = deliver(std::move(v));
      if (next == Next::failed) return std::unexpected(base::Error(std::move(*error_)));
      if (next == Next::finished) return std::move(result_);
      if (next == Next::value) break;
      v = closeTop();
    }
  }
}

// A text that is the reader's to reuse gives back the pages it has read, a few
// megabytes at a time, so that a large document is not held twice, as text and as
// value, while it is read.
void Reader::releaseReadText() {
  constexpr std::size_t kStep = std::size_t{4} << 20;
  if (storage_ == nullptr || pos_ - released_ < kStep) return;
  os::releasePages(storage_->data() + released_, pos_ - released_);
  released_ = pos_;
}

bool Reader::readScalar(Value& out) {
  switch (peek()) {
    case '"': {
      std::string s;
      if (!readString(s)) return false;
      out = Value(std::move(s));
      return true;
    }
    case 't':
      return readLiteral("true", Value(true), out);
    case 'f':
      return readLiteral("false", Value(false), out);
    case 'n':
      return readLiteral("null", Value(), out);
    default:
      if (peek() == '-' || isDigit(peek())) return readNumber(out);
      return failAt("looking for beginning of value");
  }
}

// Consumes the opening bracket. An empty container is complete at once and comes back
// in `emptyOut`; otherwise a frame is pushed, `complete` cleared and, for an object,
// its first key read.
bool Reader::openContainer(bool isObject, Value& emptyOut, bool& complete) {
  if (frames_.size() >= options_.maxDepth) return fail("exceeded max depth");
  ++pos_;
  skipSpace();
  if (!atEnd() && peek() == (isObject ? '}' : ']')) {
    ++pos_;
    emptyOut = isObject ? Value(Object{}) : Value(Array{});
    return true;
  }
  complete = false;
  frames_.push_back({isObject, isObject ? members_.size() : elements_.size()});
  return !isObject || readMemberKey();
}

// Reads `"key" :` and opens a member slot for the value that follows.
bool Reader::readMemberKey() {
  if (atEnd() || peek() != '"') return failAt("looking for beginning of object key string");
  key_.clear();
  if (!readString(key_)) return false;
  // The slot is made first and the key moved in. (Moving a fresh null Value in instead
  // trips GCC 12's -Wmaybe-uninitialized.) A short key is copied, so that the scratch
  // string keeps its buffer for the next one.
  members_.emplace_back();
  members_.back().first =
      key_.size() > String::kInline ? String(std::move(key_)) : String(std::string_view(key_));
  skipSpace();
  if (atEnd() || peek() != ':') return failAt("after object key");
  ++pos_;
  return true;
}

// Hands a complete value to the innermost open container, or makes it the result,
// and reads what follows it.
Reader::Next Reader::deliver(Value&& v) {
  if (frames_.empty()) {
    result_ = std::move(v);
    skipSpace();
    if (atEnd()) return Next::finished;
    failAt("after top-level value");
    return Next::failed;
  }
  const Frame& top = frames_.back();
  if (top.isObject) {
    members_.back().second = std::move(v);
  } else {
    elements_.push_back(std::move(v));
  }
  skipSpace();
  if (atEnd()) {
    failEndOfInput();
    return Next::failed;
  }
  const char c = peek();
  if (c == ',') {
    ++pos_;
    skipSpace();
    return (!top.isObject || readMemberKey()) ? Next::value : Next::failed;
  }
  if (c == (top.isObject ? '}' : ']')) {
    ++pos_;
    return Next::closed;
  }
  failAt(top.isObject ? "after object key:value pair" : "after array element");
  return Next::failed;
}

// Builds the innermost container from the scratch stacks, sized exactly, and pops it.
Value Reader::closeTop() {
  const Frame top = frames_.back();
  frames_.pop_back();
  if (top.isObject) {
    Object object;
    object.reserve(members_.size() - top.start);
    for (std::size_t i = top.start; i < members_.size(); ++i) {
      object.append(std::move(members_[i].first), std::move(members_[i].second));
    }
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(top.start), members_.end());
    return Value(std::move(object));
  }
  Array array;
  array.reserve(elements_.size() - top.start);
  std::move(elements_.begin() + static_cast<std::ptrdiff_t>(top.start), elements_.end(),
            std::back_inserter(array));
  elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(top.start), elements_.end());
  return Value(std::move(array));
}

bool Reader::readLiteral(std::string_view word, Value v, Value& out) {
  ++pos_;  // the first letter, already matched by the caller
  for (std::size_t i = 1; i < word.size(); ++i, ++pos_) {
    if (atEnd()) return failEndOfInput();
    if (peek() != word[i]) {
      return failAt("in literal " + std::string(word) + " (expecting '" + word[i] + "')");
    }
  }
  out = std::move(v);
  return true;
}

}  // namespace detail

base::Result<Value> parse(std::string_view text, const ReadOptions& options) {
  return detail::Reader(text, options).read();
}

base::Result<Value> parseInPlace(std::string&& text, const ReadOptions& options) {
  return detail::Reader(text, options).read();
}

}  // namespace json
