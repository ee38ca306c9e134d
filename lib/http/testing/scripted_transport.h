// Test doubles of http::Transport and http::Body, for the tests and fuzzers of the code
// above the transport. ScriptedTransport records every request and answers with replies
// scripted in advance, in order. Its bodies come in chunks (one chunk at most per read),
// may end in a read error, and report whether they were closed.
//
// A misuse of the double is a fault of the test, answered with an error that names it
// rather than with a test framework's assertion, so that fuzzers can use it too: a
// request that finds no reply left fails with "unscripted <method> request: <body>"
// (and is still recorded, so a check of requests() sees it), a read after close fails
// with "read after close".
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/http/http.h"

namespace http::testing {

struct Reply {
  int status = 200;
  std::vector<Headers::Field> headers;
  std::vector<std::string> chunks;
  std::optional<base::Error> readError;  // after the chunks, instead of the end
  std::optional<base::Error> sendError;  // roundTrip fails with this instead
};

class ChunkedBody : public Body {
 public:
  ChunkedBody(std::vector<std::string> chunks, std::optional<base::Error> readError,
              std::shared_ptr<bool> closed = std::make_shared<bool>(false));

  base::Result<std::size_t> read(char* buffer, std::size_t size) override;
  void close() override { *closed_ = true; }

 private:
  std::vector<std::string> chunks_;
  std::optional<base::Error> readError_;
  std::shared_ptr<bool> closed_;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;
};

class ScriptedTransport : public Transport {
 public:
  void script(Reply reply) { replies_.push_back(std::move(reply)); }

  base::Result<Response> roundTrip(const Request& request) override;

  const std::vector<Request>& requests() const { return requests_; }
  std::size_t unusedReplies() const { return replies_.size(); }
  bool allBodiesClosed() const;

 private:
  std::deque<Reply> replies_;
  std::vector<Request> requests_;
  std::vector<std::shared_ptr<bool>> bodiesClosed_;
};

}  // namespace http::testing
