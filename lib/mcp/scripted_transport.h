// Test double of http::Transport: records every request and answers with replies
// scripted in advance, in order. Bodies come in chunks (one chunk at most per read),
// may end in a read error, and report whether they were closed. A request that finds
// no reply left fails the test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/http/http.h"

namespace mcp::testing {

struct Reply {
  int status = 200;
  std::vector<http::Headers::Field> headers;
  std::vector<std::string> chunks;
  std::optional<base::Error> readError;  // after the chunks, instead of the end
  std::optional<base::Error> sendError;  // roundTrip fails with this instead
};

class ChunkedBody : public http::Body {
 public:
  ChunkedBody(std::vector<std::string> chunks, std::optional<base::Error> readError,
              std::shared_ptr<bool> closed = std::make_shared<bool>(false))
      : chunks_(std::move(chunks)), readError_(std::move(readError)), closed_(std::move(closed)) {}

  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    EXPECT_FALSE(*closed_) << "read after close";
    while (next_ < chunks_.size() && offset_ == chunks_[next_].size()) {
      ++next_;
      offset_ = 0;
    }
    if (next_ == chunks_.size()) {
      if (readError_) return std::unexpected(*readError_);
      return 0;
    }
    const std::string& chunk = chunks_[next_];
    const std::size_t count = std::min(size, chunk.size() - offset_);
    std::memcpy(buffer, chunk.data() + offset_, count);
    offset_ += count;
    return count;
  }
  void close() override { *closed_ = true; }

 private:
  std::vector<std::string> chunks_;
  std::optional<base::Error> readError_;
  std::shared_ptr<bool> closed_;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;
};

class ScriptedTransport : public http::Transport {
 public:
  void script(Reply reply) { replies_.push_back(std::move(reply)); }

  base::Result<http::Response> roundTrip(const http::Request& request) override {
    requests_.push_back(request);
    if (replies_.empty()) {
      ADD_FAILURE() << "unscripted " << request.method << " request: " << request.body;
      return std::unexpected(base::Error("unscripted request"));
    }
    Reply reply = std::move(replies_.front());
    replies_.pop_front();
    if (reply.sendError) return std::unexpected(*reply.sendError);
    http::Response response;
    response.status = reply.status;
    for (auto& field : reply.headers) response.headers.add(field.name, field.value);
    bodiesClosed_.push_back(std::make_shared<bool>(false));
    response.body = std::make_unique<ChunkedBody>(std::move(reply.chunks),
                                                  std::move(reply.readError), bodiesClosed_.back());
    return response;
  }

  const std::vector<http::Request>& requests() const { return requests_; }
  std::size_t unusedReplies() const { return replies_.size(); }
  bool allBodiesClosed() const {
    return std::all_of(bodiesClosed_.begin(), bodiesClosed_.end(),
                       [](const auto& closed) { return *closed; });
  }

 private:
  std::deque<Reply> replies_;
  std::vector<http::Request> requests_;
  std::vector<std::shared_ptr<bool>> bodiesClosed_;
};

}  // namespace mcp::testing
