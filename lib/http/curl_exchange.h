// One request and its answer on the libcurl transport: the easy handle's options, the
// callbacks through which libcurl hands over the head and the body, and what the
// exchange's end is reported as.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/http/curl_engine.h"
#include "lib/http/http.h"
#include "lib/http/response_head.h"
#include "lib/http/url.h"
#include "lib/os/clock.h"
#include "lib/os/socket.h"

namespace http::detail {

// Body bytes received but not yet read. The consumed front is dropped once it is at
// least as large as the rest, so a reader that never quite catches up with a long
// stream does not make the buffer grow.
class ReceiveBuffer {
 public:
  std::size_t unread() const { return data_.size() - offset_; }
  void append(const char* bytes, std::size_t size);
  std::size_t take(char* out, std::size_t size);

 private:
  std::string data_;
  std::size_t offset_ = 0;
};

// From the moment its easy handle joins the multi handle until the body is closed or
// abandoned.
class Exchange {
 public:
  Exchange(std::shared_ptr<Engine> engine, const Request& request, const UrlParts& url);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  base::Status configure();
  base::Status start();

  // Takes the handle out of the multi handle. A transfer that has not finished loses
  // its connection; a finished one has already given it back for reuse.
  void detach();

  void markFinished(CURLcode code) {
    finished_ = true;
    result_ = code;
  }
  void fail(base::Error error) {
    detach();
    finished_ = true;
    failure_ = std::move(error);
  }
  // Gives the exchange up before it finished (a deadline, an interruption): notes why,
  // for the report, and returns `reason`, marked as notSent when no byte of the request
  // had left, so that a caller may know that nothing reached the server.
  base::Error abandon(base::Error reason);

  CURL* easy() const { return easy_; }
  Engine& engine() const { return *engine_; }
  Deadline deadline() const { return request_.deadline; }
  const os::CancelSource* interruption() const { return request_.interruption; }
  bool usesTls() const { return tls_; }
  // The proxy this exchange goes through, or "" when it goes directly.
  const std::string& proxy() const { return proxy_; }
  // Looks whether a connection of this exchange's own (to the server or the proxy) is up
  // yet; once seen, it counts as made, also after libcurl has closed it again. libcurl 8
  // names the connection's address only once the proxy's tunnel and TLS are done too, so
  // the exchange keeps the sockets that libcurl opens for it and asks the system.
  void noteConnection();
  // libcurl is about to close `socket`. When it is one of this exchange's, whether it
  // came up is noted, and the exchange lets it go: the system may give its number to the
  // next socket opened, another exchange's, whose connection is not this one's.
  void socketClosing(os::SocketHandle socket);
  bool connected() const { return connected_; }
  // When the handshake was first seen under way; `now` on the first call.
  os::Clock::TimePoint handshakeStart(os::Clock::TimePoint now) {
    if (!handshakeStart_) handshakeStart_ = now;
    return *handshakeStart_;
  }
  bool finished() const { return finished_; }
  bool headComplete() const { return head_.complete(); }
  int status() const { return head_.status(); }
  Headers takeHeaders();
  bool hasUnread() const { return received_.unread() > 0; }

  std::size_t read(char* buffer, std::size_t size);
  // The failure of a finished exchange, or nullopt when it ended well.
  std::optional<base::Error> failure() const;

 private:
  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
  static int onPrerequest(void* self, char*, char*, int, int);
  static int onSocketOpened(void* self, curl_socket_t socket, curlsocktype purpose);

  void resumeIfDrained();
  base::Status buildHeaderList(const Headers& fields);
  base::Status configureTls();
  bool proxyUsesTls() const;
  std::size_t answerBytes() const { return head_.bytes() + bodyBytes_; }
  std::string describeTransferFailure() const;
  base::ErrorKind delivery() const;
  bool staleRetryFailed() const;
  void report() const;

  std::shared_ptr<Engine> engine_;
  CURL* easy_;
  curl_slist* headerList_ = nullptr;
  // libcurl sends the body from here, and the observer is shown the request as sent.
  Request request_;
  bool tls_;
  std::string host_;
  int port_;
  std::string proxy_;
  std::optional<os::Clock::TimePoint> handshakeStart_;
  // The open sockets that libcurl made for this exchange's connection attempts (more than
  // one when it tries several addresses), and whether one of them was seen connected.
  std::vector<os::SocketHandle> sockets_;
  bool connected_ = false;
  bool attached_ = false;
  int requestsSent_ = 0;
  // CURLINFO_REQUEST_SIZE when the request was last about to be sent: what a proxy's
  // CONNECT (or an earlier attempt) took, so that the rest is this attempt's own.
  long requestBytesBefore_ = 0;
  // Whether the request last went out on a kept-alive connection; a request that never
  // went out had none to reuse.
  bool sentOnReusedConnection_ = false;
  bool resendRefused_ = false;
  std::string abandonedBy_;

  ResponseHead head_;
  Headers responseHeaders_;  // kept for the report only
  ReceiveBuffer received_;
  std::size_t bodyBytes_ = 0;  // as far as the body came, read or not
  bool paused_ = false;

  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  std::optional<base::Error> failure_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace http::detail
