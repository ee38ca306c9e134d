/*
 * Plays back scripted replies: roundTrip() records the request, takes the next reply and wraps its
 * chunks in a ChunkedBody. Body and transport share a flag for each response, so the transport can
 * tell whether a body was closed even after the body is gone.
 */
#include "lib/http/testing/scripted_transport.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace http::testing {

ChunkedBody::ChunkedBody(std::vector<std::string> chunks, std::optional<base::Error> readError,
                         std::shared_ptr<bool> closed)
    : chunks_(std::move(chunks)), readError_(std::move(readError)), closed_(std::move(closed)) {}

base::Result<std::size_t> ChunkedBody::read(char* buffer, std::size_t size) {
  if (*closed_) return std::unexpected(base::Error("read after close"));
  // Steps over used-up chunks and empty ones, since returning 0 for an empty chunk would look like
  // the end of the body.
  while (next_ < chunks_.size() && offset_ == chunks_[next_].size()) {
    ++next_;
    offset_ = 0;
  }
  if (next_ == chunks_.size()) {
    if (readError_) return std::unexpected(*readError_);
    return 0;
  }
  const std::string& chunk = chunks_[next_];
  // A chunk longer than the buffer is spread over several reads: "abc" with a size of 2 gives 2
  // bytes, then 1.
  const std::size_t count = std::min(size, chunk.size() - offset_);
  std::memcpy(buffer, chunk.data() + offset_, count);
  offset_ += count;
  return count;
}

base::Result<Response> ScriptedTransport::roundTrip(const Request& request) {
  requests_.push_back(request);
  if (replies_.empty()) {
    return std::unexpected(
        base::Error("unscripted " + request.method + " request: " + request.body));
  }
  Reply reply = std::move(replies_.front());
  replies_.pop_front();
  // A failed send produces no body, so no flag is added for it.
  if (reply.sendError) return std::unexpected(*reply.sendError);
  Response response;
  response.status = reply.status;
  for (auto& field : reply.headers) response.headers.add(field.name, field.value);
  bodiesClosed_.push_back(std::make_shared<bool>(false));
  response.body = std::make_unique<ChunkedBody>(std::move(reply.chunks), std::move(reply.readError),
                                                bodiesClosed_.back());
  return response;
}

// Also true when no response has been handed out.
bool ScriptedTransport::allBodiesClosed() const {
  return std::ranges::all_of(bodiesClosed_, [](const auto& closed) { return *closed; });
}

}  // namespace http::testing
