// The libcurl transport: one multi handle per transport, one easy handle per exchange,
// and one single-threaded loop that moves every open exchange forward whenever any of
// them waits. Not safe for use from several threads at once.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/http/ascii.h"
#include "lib/http/curl_api.h"
#include "lib/http/delivery_failure.h"
#include "lib/http/http.h"
#include "lib/http/proxy.h"
#include "lib/http/request_check.h"
#include "lib/http/trust_store.h"
#include "lib/http/url.h"
#include "lib/os/file.h"

namespace http {
namespace {

using detail::CurlApi;

// A body whose reader falls behind stops receiving once this much is buffered, so a
// fast server cannot fill our memory; reading below it lets the transfer go on.
constexpr std::size_t kPauseThreshold = std::size_t{1} << 20;
// The whole response head, interim answers included. Older libcurl builds limit
// single fields but not their number; patched ones stop at 300 KB, so this limit is the
// one that applies everywhere.
constexpr std::size_t kMaxHeadBytes = std::size_t{256} << 10;

base::Error deadlineExceeded() {
  return base::Error("context deadline exceeded", base::ErrorKind::deadline);
}

base::Error interrupted() { return base::Error("interrupted", base::ErrorKind::interrupted); }

struct Settings {
  std::string userAgent;
  std::chrono::milliseconds connectTimeout;
  std::chrono::milliseconds tlsHandshakeTimeout;
  detail::ProxySettings proxies;
  // The certificate authorities to trust: SSL_CERT_FILE / SSL_CERT_DIR, and with OpenSSL
  // the running system's own where these are not set.
  detail::TrustStore trust;
  // On Windows, the certificates of trust.file, read by the program: Schannel's libcurl
  // opens the file through the ANSI file functions, which stop at 260 characters and take
  // the name in the ANSI code page rather than UTF-8. Unset where libcurl reads the file
  // itself, or when the program could not (libcurl then reports the file as it would).
  std::optional<std::string> caFileContents;
  // Whether CURLINFO_SSL_VERIFYRESULT holds OpenSSL's verification codes.
  bool openSsl = false;
  ExchangeObserver observer;
};

// Body bytes received but not yet read. The consumed front is dropped once it is at
// least as large as the rest, so a reader that never quite catches up with a long
// stream does not make the buffer grow.
class ReceiveBuffer {
 public:
  std::size_t unread() const { return data_.size() - offset_; }

  void append(const char* bytes, std::size_t size) {
    if (offset_ > 0 && offset_ >= unread()) {
      data_.erase(0, offset_);
      offset_ = 0;
    }
    data_.append(bytes, size);
  }

  std::size_t take(char* out, std::size_t size) {
    const std::size_t length = std::min(size, unread());
    std::memcpy(out, data_.data() + offset_, length);
    offset_ += length;
    return length;
  }

 private:
  std::string data_;
  std::size_t offset_ = 0;
};

class Exchange;

// The multi handle and the loop over it, shared by the transport and every open body,
// so that a body may outlive the transport that made it.
class Engine {
 public:
  Engine(const CurlApi& api, CURLM* multi, Settings settings)
      : api_(api), multi_(multi), settings_(std::move(settings)) {}
  ~Engine() { api_.multiCleanup(multi_); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const CurlApi& api() const { return api_; }
  CURLM* multi() const { return multi_; }
  const Settings& settings() const { return settings_; }
  base::Error multiError(CURLMcode code) const {
    return base::Error(std::string("curl multi: ") + api_.multiStrerror(code));
  }

  void enlist(Exchange* exchange) { live_.push_back(exchange); }
  void delist(Exchange* exchange) { std::erase(live_, exchange); }

  // Moves all transfers on until `satisfied()` holds. Fails when `deadline` passes
  // first, `interruption` comes (when there is one) or the multi handle breaks.
  base::Status runUntil(const std::function<bool()>& satisfied, Deadline deadline,
                        const os::CancelSource* interruption);

 private:
  void collectFinished();
  // Fails exchanges stuck in a TLS handshake and gives the earliest time at which
  // another one would be.
  Clock::time_point enforceHandshakeLimit(Clock::time_point now);

  const CurlApi& api_;
  CURLM* multi_;
  Settings settings_;
  std::vector<Exchange*> live_;
};

// One request and its answer, from the moment its easy handle joins the multi handle
// until the body is closed or abandoned.
class Exchange {
 public:
  Exchange(std::shared_ptr<Engine> engine, const Request& request, const detail::UrlParts& url)
      : engine_(std::move(engine)),
        easy_(engine_->api().easyInit()),
        request_(request),
        tls_(url.scheme == "https"),
        host_(url.host),
        port_(url.port),
        proxy_(engine_->settings().proxies.proxyFor(url.scheme, url.host)) {
    engine_->enlist(this);
  }
  ~Exchange() {
    if (easy_ != nullptr && engine_->settings().observer) report();
    detach();
    const CurlApi& api = engine_->api();
    if (easy_ != nullptr) api.easyCleanup(easy_);
    if (headerList_ != nullptr) api.slistFreeAll(headerList_);
    engine_->delist(this);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  base::Status configure(const Request& request);
  base::Status start();

  // Takes the handle out of the multi handle. A transfer that has not finished loses
  // its connection; a finished one has already given it back for reuse.
  void detach() {
    if (!attached_) return;
    engine_->api().multiRemoveHandle(engine_->multi(), easy_);
    attached_ = false;
  }

  void markFinished(CURLcode code) {
    finished_ = true;
    result_ = code;
  }
  void fail(base::Error error) {
    detach();
    finished_ = true;
    failure_ = std::move(error);
  }
  // Notes why the exchange was given up before it finished (a deadline, an interruption),
  // for the report.
  void abandon(const base::Error& reason) {
    if (!finished_) abandonedBy_ = reason.message();
  }

  CURL* easy() const { return easy_; }
  Engine& engine() const { return *engine_; }
  Deadline deadline() const { return request_.deadline; }
  const os::CancelSource* interruption() const { return request_.interruption; }
  bool usesTls() const { return tls_; }
  // The proxy this exchange goes through, or "" when it goes directly.
  const std::string& proxy() const { return proxy_; }
  // When the handshake was first seen under way; `now` on the first call.
  Clock::time_point handshakeStart(Clock::time_point now) {
    if (!handshakeStart_) handshakeStart_ = now;
    return *handshakeStart_;
  }
  bool finished() const { return finished_; }
  bool headComplete() const { return headComplete_; }
  int status() const { return status_; }
  Headers takeHeaders();
  bool hasUnread() const { return received_.unread() > 0; }

  std::size_t read(char* buffer, std::size_t size);
  // The failure of a finished exchange, or nullopt when it ended well.
  std::optional<base::Error> failure() const;

 private:
  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
  static int onPrerequest(void* self, char*, char*, int, int);

  bool acceptHeaderLine(std::string_view line);
  void resumeIfDrained();
  base::Status buildHeaderList(const Headers& fields);
  base::Status configureTls();
  bool proxyUsesTls() const;
  std::string describeTransferFailure() const;
  base::ErrorKind delivery() const;
  bool staleRetryFailed() const;
  void report() const;

  std::shared_ptr<Engine> engine_;
  CURL* easy_;
  curl_slist* headerList_ = nullptr;
  Request request_;  // libcurl sends its body from here
  bool tls_;
  std::string host_;
  int port_;
  std::string proxy_;
  std::optional<Clock::time_point> handshakeStart_;
  bool attached_ = false;
  int requestsSent_ = 0;
  // CURLINFO_REQUEST_SIZE when the request was last about to be sent: what a proxy's
  // CONNECT (or an earlier attempt) took, so that the rest is this attempt's own.
  long requestBytesBefore_ = 0;
  bool resendRefused_ = false;
  std::size_t answerBytes_ = 0;  // of the head and the body, as far as they came
  std::string abandonedBy_;

  int status_ = 0;
  std::vector<Headers::Field> headFields_;
  Headers responseHeaders_;  // kept for the report only
  std::size_t headBytes_ = 0;
  bool headTooLarge_ = false;
  bool headComplete_ = false;

  ReceiveBuffer received_;
  bool paused_ = false;

  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  std::optional<base::Error> failure_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

// --- Exchange ---------------------------------------------------------------------

// Collects the first failing setopt, so that a long list of options reads as a list.
class OptionSetter {
 public:
  OptionSetter(const CurlApi& api, CURL* easy) : api_(api), easy_(easy) {}

  template <CURLoption option>
  OptionSetter& setLong(long value) {
    return record(detail::setLong<option>(api_, easy_, value));
  }
  template <CURLoption option>
  OptionSetter& setOffset(curl_off_t value) {
    return record(detail::setOffset<option>(api_, easy_, value));
  }
  template <CURLoption option>
  OptionSetter& setString(const char* value) {
    return record(detail::setString<option>(api_, easy_, value));
  }
  template <CURLoption option>
  OptionSetter& setList(curl_slist* value) {
    return record(detail::setList<option>(api_, easy_, value));
  }
  template <CURLoption option>
  OptionSetter& setPointer(void* value) {
    return record(detail::setPointer<option>(api_, easy_, value));
  }
  template <CURLoption option>
  OptionSetter& setBlob(curl_blob* value) {
    return record(detail::setBlob<option>(api_, easy_, value));
  }
  template <CURLoption option>
  OptionSetter& setCallback(detail::CallbackType<option> value) {
    return record(detail::setCallback<option>(api_, easy_, value));
  }

  base::Status status() const {
    if (code_ == CURLE_OK) return {};
    return std::unexpected(base::Error(api_.easyStrerror(code_)));
  }

 private:
  OptionSetter& record(CURLcode code) {
    if (code_ == CURLE_OK) code_ = code;
    return *this;
  }

  const CurlApi& api_;
  CURL* easy_;
  CURLcode code_ = CURLE_OK;
};

base::Status Exchange::buildHeaderList(const Headers& fields) {
  std::vector<std::string> lines;
  for (const auto& field : fields.fields()) {
    if (detail::isFramingField(field.name)) continue;
    // libcurl reads "Name:" as "remove this header"; "Name;" sends it with no value.
    lines.push_back(field.value.empty() ? field.name + ";" : field.name + ": " + field.value);
  }
  // Empty values remove what libcurl would add on its own.
  if (fields.get("Accept") == nullptr) lines.push_back("Accept:");
  if (fields.get("Content-Type") == nullptr) lines.push_back("Content-Type:");
  lines.push_back("Expect:");
  for (const auto& line : lines) {
    curl_slist* extended = engine_->api().slistAppend(headerList_, line.c_str());
    if (extended == nullptr) return std::unexpected(base::Error("out of memory"));
    headerList_ = extended;
  }
  return {};
}

base::Status Exchange::configure(const Request& request) {
  if (easy_ == nullptr) return std::unexpected(base::Error("curl_easy_init failed"));
  if (auto built = buildHeaderList(request.headers); !built) return built;
  const Settings& settings = engine_->settings();
  void* self = this;
  OptionSetter options(engine_->api(), easy_);
  options.setPointer<CURLOPT_PRIVATE>(self)
      .setString<CURLOPT_URL>(request.url.c_str())
      .setPointer<CURLOPT_ERRORBUFFER>(errorBuffer_)
      .setLong<CURLOPT_NOSIGNAL>(1L)
      .setLong<CURLOPT_FOLLOWLOCATION>(0L)
      .setLong<CURLOPT_CONNECTTIMEOUT_MS>(static_cast<long>(settings.connectTimeout.count()))
      .setString<CURLOPT_ACCEPT_ENCODING>("")
      .setString<CURLOPT_USERAGENT>(settings.userAgent.c_str())
      // "" keeps libcurl from reading the proxy variables itself: whether a request is
      // proxied is decided once, by ProxySettings.
      .setString<CURLOPT_PROXY>(proxy_.c_str())
      .setLong<CURLOPT_SUPPRESS_CONNECT_HEADERS>(1L)
      .setList<CURLOPT_HTTPHEADER>(headerList_)
      .setCallback<CURLOPT_HEADERFUNCTION>(&Exchange::onHeader)
      .setPointer<CURLOPT_HEADERDATA>(self)
      .setCallback<CURLOPT_WRITEFUNCTION>(&Exchange::onBody)
      .setPointer<CURLOPT_WRITEDATA>(self)
      .setCallback<CURLOPT_PREREQFUNCTION>(&Exchange::onPrerequest)
      .setPointer<CURLOPT_PREREQDATA>(self);
  // A forward proxy may close its connection after every answer without saying so
  // (tinyproxy does). A request sent on such a connection in the moment before the close
  // is lost, and libcurl's retry would be a second copy that the guard below refuses. A
  // plain HTTP request through a proxy therefore never reuses a connection; a tunnel
  // (https through CONNECT) stays as it is.
  if (!proxy_.empty() && !tls_) options.setLong<CURLOPT_FORBID_REUSE>(1L);
  if (request.method == "POST" || !request.body.empty()) {
    // The body handed over whole rather than through a read callback: libcurl then
    // sends a small request's head and body in one write, so one TCP segment (and one TLS
    // record) leaves instead of two, which a peer that delays acknowledgements or
    // coalesces small segments would otherwise hold back. libcurl does not copy it;
    // request_ lives as long as the handle.
    options.setLong<CURLOPT_POST>(1L)
        .setOffset<CURLOPT_POSTFIELDSIZE_LARGE>(static_cast<curl_off_t>(request_.body.size()))
        .setPointer<CURLOPT_POSTFIELDS>(request_.body.data());
    if (request.method != "POST") options.setString<CURLOPT_CUSTOMREQUEST>(request.method.c_str());
  } else if (request.method == "GET") {
    options.setLong<CURLOPT_HTTPGET>(1L);
  } else {
    options.setString<CURLOPT_CUSTOMREQUEST>(request.method.c_str());
    // Without this libcurl would wait for the body that the head only describes.
    if (request.method == "HEAD") options.setLong<CURLOPT_NOBODY>(1L);
  }
  if (auto set = options.status(); !set) return set;
  return configureTls();
}

// The same rules towards the service and towards an https:// proxy: certificates
// verified (revocation where it can be checked), TLS 1.2 at least, and the trust store of
// the system or of SSL_CERT_FILE / SSL_CERT_DIR.
base::Status Exchange::configureTls() {
  const Settings& settings = engine_->settings();
  OptionSetter options(engine_->api(), easy_);
  options.setLong<CURLOPT_SSL_VERIFYPEER>(1L)
      .setLong<CURLOPT_SSL_VERIFYHOST>(2L)
      .setLong<CURLOPT_PROXY_SSL_VERIFYPEER>(1L)
      .setLong<CURLOPT_PROXY_SSL_VERIFYHOST>(2L)
      .setLong<CURLOPT_SSLVERSION>(CURL_SSLVERSION_TLSv1_2)
      .setLong<CURLOPT_PROXY_SSLVERSION>(CURL_SSLVERSION_TLSv1_2)
      // Schannel refuses a certificate whenever it cannot reach a revocation list, and a
      // private CA (SSL_CERT_FILE) usually names none, as do the CAs of many company
      // proxies; a certificate known to be revoked is still refused. Other TLS libraries
      // leave revocation alone and ignore the flag.
      .setLong<CURLOPT_SSL_OPTIONS>(CURLSSLOPT_REVOKE_BEST_EFFORT)
      .setLong<CURLOPT_PROXY_SSL_OPTIONS>(CURLSSLOPT_REVOKE_BEST_EFFORT);
  if (auto set = options.status(); !set) return set;
  const detail::TrustStore& trust = settings.trust;
  // Schannel trusts the Windows certificate store when given nothing.
  if (trust.empty() && settings.openSsl && (tls_ || proxyUsesTls())) {
    return std::unexpected(base::Error(detail::noTrustStoreFound()));
  }
  if (settings.caFileContents) {
    // Copied by libcurl, so the blob itself need not outlive the call.
    curl_blob blob{const_cast<char*>(settings.caFileContents->data()),
                   settings.caFileContents->size(), CURL_BLOB_COPY};
    options.setBlob<CURLOPT_CAINFO_BLOB>(&blob).setBlob<CURLOPT_PROXY_CAINFO_BLOB>(&blob);
  } else if (!trust.file.empty()) {
    options.setString<CURLOPT_CAINFO>(trust.file.c_str())
        .setString<CURLOPT_PROXY_CAINFO>(trust.file.c_str());
  }
  if (auto set = options.status(); !set) return set;
  if (trust.directory.empty()) return {};
  // Some TLS libraries (Schannel on Windows) cannot read a directory of hashed
  // certificates; libcurl then refuses the option, and SSL_CERT_DIR is ignored.
  const CurlApi& api = engine_->api();
  const char* directory = trust.directory.c_str();
  for (const CURLcode code : {detail::setString<CURLOPT_CAPATH>(api, easy_, directory),
                              detail::setString<CURLOPT_PROXY_CAPATH>(api, easy_, directory)}) {
    if (code != CURLE_OK && code != CURLE_NOT_BUILT_IN && code != CURLE_UNKNOWN_OPTION) {
      return std::unexpected(base::Error(api.easyStrerror(code)));
    }
  }
  return {};
}

bool Exchange::proxyUsesTls() const { return detail::lowerCase(proxy_).starts_with("https://"); }

base::Status Exchange::start() {
  const CURLMcode code = engine_->api().multiAddHandle(engine_->multi(), easy_);
  if (code != CURLM_OK) return std::unexpected(engine_->multiError(code));
  attached_ = true;
  return {};
}

std::size_t Exchange::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto& exchange = *static_cast<Exchange*>(self);
  const std::size_t length = size * count;
  return exchange.acceptHeaderLine(std::string_view(data, length)) ? length : 0;
}

std::string_view trimFieldSpace(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Parses "HTTP/1.1 204 No Content" or "HTTP/2 200"; 0 when the line is no status line.
int statusOfLine(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  const std::string_view code = line.substr(space + 1, 3);
  if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

// libcurl hands over every line of every head: interim (1xx) answers, the final one,
// and trailers after the body. Only the final head's fields are kept.
bool Exchange::acceptHeaderLine(std::string_view line) {
  if (headComplete_) return true;  // trailers
  headBytes_ += line.size();
  answerBytes_ += line.size();
  if (headBytes_ > kMaxHeadBytes) {
    headTooLarge_ = true;
    return false;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    status_ = statusOfLine(line);
    headFields_.clear();
  } else if (line.empty()) {
    // 101 ends the exchange's HTTP part; any other 1xx is followed by the real answer.
    headComplete_ = status_ >= 200 || status_ == 101;
  } else if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded continuation of the previous field.
    if (!headFields_.empty()) {
      headFields_.back().value += " ";
      headFields_.back().value += trimFieldSpace(line);
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    headFields_.push_back({std::string(trimFieldSpace(line.substr(0, colon))),
                           std::string(trimFieldSpace(line.substr(colon + 1)))});
  }
  return true;
}

Headers Exchange::takeHeaders() {
  Headers headers;
  for (auto& field : headFields_) headers.add(std::move(field.name), std::move(field.value));
  headFields_.clear();
  if (engine_->settings().observer) responseHeaders_ = headers;
  return headers;
}

std::size_t Exchange::onBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto& exchange = *static_cast<Exchange*>(self);
  if (exchange.received_.unread() >= kPauseThreshold) {
    // libcurl keeps these bytes and offers them again once the transfer is resumed.
    exchange.paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  exchange.received_.append(data, size * count);
  exchange.answerBytes_ += size * count;
  return size * count;
}

// libcurl sends a request again on a new connection when the reused one it went out on
// died before any byte of an answer came. The server may have acted on the first copy (a
// repeated tools/call could pay twice), so a request is sent again only when its caller
// allows it, and then once: libcurl calls this before every attempt to send the request,
// with or without a body, and refuses the attempt when this says so.
int Exchange::onPrerequest(void* self, char*, char*, int, int) {
  auto& exchange = *static_cast<Exchange*>(self);
  const int allowed = exchange.request_.resendOnStaleConnection ? 2 : 1;
  if (++exchange.requestsSent_ > allowed) {
    exchange.resendRefused_ = true;
    return CURL_PREREQFUNC_ABORT;
  }
  exchange.requestBytesBefore_ =
      detail::getLong<CURLINFO_REQUEST_SIZE>(exchange.engine_->api(), exchange.easy_);
  return CURL_PREREQFUNC_OK;
}

std::size_t Exchange::read(char* buffer, std::size_t size) {
  const std::size_t length = received_.take(buffer, size);
  resumeIfDrained();
  return length;
}

void Exchange::resumeIfDrained() {
  if (!paused_ || received_.unread() >= kPauseThreshold) return;
  paused_ = false;
  // May call onBody at once with the bytes held back.
  engine_->api().easyPause(easy_, CURLPAUSE_CONT);
}

std::optional<base::Error> Exchange::failure() const {
  if (failure_) return failure_;
  const CurlApi& api = engine_->api();
  if (headTooLarge_) {
    return base::Error("response head exceeds " + std::to_string(kMaxHeadBytes) + " bytes");
  }
  if (result_ == CURLE_OK && !resendRefused_) {
    if (headComplete_) return std::nullopt;
    return base::Error(
        std::string(api.easyStrerror(CURLE_GOT_NOTHING)) + " (the answer ended inside its head)",
        delivery());
  }
  return base::Error(describeTransferFailure(), delivery());
}

// How far the request and its answer got: no byte of the request written (nothing
// reached the service), the request written but nothing back, or an answer begun.
// libcurl sends again only when nothing came back, and a refused attempt writes
// nothing, so what was written is the last attempt's.
base::ErrorKind Exchange::delivery() const {
  if (answerBytes_ > 0) return base::ErrorKind::answerCutOff;
  if (requestsSent_ == 0) return base::ErrorKind::notSent;
  const long written =
      detail::getLong<CURLINFO_REQUEST_SIZE>(engine_->api(), easy_) - requestBytesBefore_;
  return written > 0 ? base::ErrorKind::noAnswer : base::ErrorKind::notSent;
}

std::string Exchange::describeTransferFailure() const {
  const CurlApi& api = engine_->api();
  return detail::describeFailure({
      .code = result_,
      .curlText = api.easyStrerror(result_),
      .detail = errorBuffer_,
      .verifyResult = detail::getLong<CURLINFO_SSL_VERIFYRESULT>(api, easy_),
      .openSslVerifyCodes = engine_->settings().openSsl,
      .connectCode = detail::getLong<CURLINFO_HTTP_CONNECTCODE>(api, easy_),
      .connected = detail::getLong<CURLINFO_PRIMARY_PORT>(api, easy_) != 0,
      .serviceTls = tls_,
      .host = host_,
      .port = port_,
      .proxy = proxy_,
      .osError = detail::getLong<CURLINFO_OS_ERRNO>(api, easy_),
      .answerBytes = answerBytes_,
      .resendRefused = resendRefused_ || (staleRetryFailed() && !request_.resendOnStaleConnection),
  });
}

template <CURLINFO info>
std::int64_t microseconds(const CurlApi& api, CURL* easy) {
  return detail::getOffset<info>(api, easy);
}

// Whether libcurl, after the reused connection died unanswered, went on to a new one
// and failed to connect there: the request's fate is then the first attempt's, which
// had passed connecting. (A request that may not go out twice would have been stopped
// before sending on the new connection anyway.)
bool Exchange::staleRetryFailed() const {
  if (requestsSent_ == 0) return false;
  switch (result_) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return true;
    default:
      return false;
  }
}

void Exchange::report() const {
  const CurlApi& api = engine_->api();
  std::string failure = abandonedBy_;
  if (failure.empty() && finished_) {
    if (auto failed = this->failure()) failure = failed->message();
  }
  const bool connected = detail::getLong<CURLINFO_PRIMARY_PORT>(api, easy_) != 0;
  const std::string shownProxy = detail::withoutProxyCredentials(proxy_, proxy_);
  engine_->settings().observer(ExchangeReport{
      .request = request_,
      .status = headComplete_ ? status_ : 0,
      .responseHeaders = headComplete_ ? &responseHeaders_ : nullptr,
      .reusedConnection = connected && detail::getLong<CURLINFO_NUM_CONNECTS>(api, easy_) == 0,
      .proxy = shownProxy,
      .nameLookupUs = microseconds<CURLINFO_NAMELOOKUP_TIME_T>(api, easy_),
      .connectUs = microseconds<CURLINFO_CONNECT_TIME_T>(api, easy_),
      .tlsUs = microseconds<CURLINFO_APPCONNECT_TIME_T>(api, easy_),
      .firstByteUs = microseconds<CURLINFO_STARTTRANSFER_TIME_T>(api, easy_),
      .totalUs = microseconds<CURLINFO_TOTAL_TIME_T>(api, easy_),
      .failure = failure,
  });
}

// --- Engine -----------------------------------------------------------------------

base::Status Engine::runUntil(const std::function<bool()>& satisfied, Deadline deadline,
                              const os::CancelSource* interruption) {
  // The interruption's descriptor wakes the poll below as soon as it comes; without
  // one, the poll is kept short enough to notice it.
  // (On Windows there is none: curl_socket_t is a SOCKET there.)
  const int wakeHandle = interruption != nullptr ? interruption->wakeHandle() : -1;
  curl_waitfd interruptFd{
      .fd = static_cast<curl_socket_t>(wakeHandle), .events = CURL_WAIT_POLLIN, .revents = 0};
  const unsigned extraFds = wakeHandle >= 0 ? 1 : 0;
  const std::chrono::milliseconds::rep longestWait =
      interruption != nullptr ? interruption->longestSleep().count() : 60000;
  while (!satisfied()) {
    if (interruption != nullptr && interruption->interrupted()) {
      return std::unexpected(interrupted());
    }
    Clock::time_point now = Clock::now();
    if (now >= deadline) return std::unexpected(deadlineExceeded());
    int running = 0;
    if (const CURLMcode code = api_.multiPerform(multi_, &running); code != CURLM_OK) {
      return std::unexpected(multiError(code));
    }
    collectFinished();
    now = Clock::now();
    const Clock::time_point wake = std::min(deadline, enforceHandshakeLimit(now));
    if (satisfied()) break;
    // libcurl shortens the wait to its own next timer, so the cap only bounds the
    // arithmetic when there is no deadline.
    const auto wait = std::clamp<std::chrono::milliseconds::rep>(
        std::chrono::ceil<std::chrono::milliseconds>(wake - now).count(), 0, longestWait);
    int ready = 0;
    const CURLMcode code =
        api_.multiPoll(multi_, &interruptFd, extraFds, static_cast<int>(wait), &ready);
    if (code != CURLM_OK) return std::unexpected(multiError(code));
  }
  return {};
}

void Engine::collectFinished() {
  int queued = 0;
  while (CURLMsg* message = api_.multiInfoRead(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    void* owner = detail::getPointer<CURLINFO_PRIVATE>(api_, message->easy_handle);
    static_cast<Exchange*>(owner)->markFinished(message->data.result);
  }
}

// libcurl has one timeout for TCP, the proxy's CONNECT and TLS together; the service's
// TLS handshake gets its own limit here. An exchange is in that handshake when it knows
// its peer's port (TCP is connected, to the server or the proxy), a proxy it goes
// through has answered CONNECT, and neither the TLS session nor the sending of the
// request has begun; a reused connection goes straight to sending. A proxy that keeps
// silent is thus left to the connect timeout, which names it. libcurl 7.88 sets
// CURLINFO_CONNECT_TIME only once TLS is done too, so the loop notes the time itself.
Clock::time_point Engine::enforceHandshakeLimit(Clock::time_point now) {
  Clock::time_point earliest = Clock::time_point::max();
  for (Exchange* exchange : live_) {
    if (!exchange->usesTls() || exchange->finished() || exchange->headComplete()) continue;
    CURL* easy = exchange->easy();
    const bool connected = detail::getLong<CURLINFO_PRIMARY_PORT>(api_, easy) != 0;
    const bool tunnelled =
        exchange->proxy().empty() || detail::getLong<CURLINFO_HTTP_CONNECTCODE>(api_, easy) != 0;
    const bool tlsDone = detail::getOffset<CURLINFO_APPCONNECT_TIME_T>(api_, easy) != 0;
    const bool sending = detail::getOffset<CURLINFO_PRETRANSFER_TIME_T>(api_, easy) != 0;
    if (!connected || !tunnelled || tlsDone || sending) continue;
    const Clock::time_point limit = exchange->handshakeStart(now) + settings_.tlsHandshakeTimeout;
    if (now >= limit) {
      // Nothing of the request goes out before the handshake is done.
      exchange->fail(base::Error("TLS handshake timeout", base::ErrorKind::notSent));
    } else {
      earliest = std::min(earliest, limit);
    }
  }
  return earliest;
}

// --- Body and transport -------------------------------------------------------------

class CurlBody : public Body {
 public:
  explicit CurlBody(std::shared_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
  ~CurlBody() override { close(); }

  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (!exchange_) return std::unexpected(base::Error("read on closed body"));
    if (size == 0) return 0;
    Exchange& exchange = *exchange_;
    auto progressed =
        exchange.engine().runUntil([&] { return exchange.hasUnread() || exchange.finished(); },
                                   exchange.deadline(), exchange.interruption());
    if (!progressed) {
      exchange.abandon(progressed.error());
      close();
      return std::unexpected(progressed.error());
    }
    if (exchange.hasUnread()) return exchange.read(buffer, size);
    if (auto failure = exchange.failure()) return std::unexpected(*failure);
    return 0;
  }

  void close() override { exchange_.reset(); }

 private:
  std::shared_ptr<Exchange> exchange_;
};

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

  base::Result<Response> roundTrip(const Request& request) override {
    if (auto checked = detail::checkRequest(request); !checked)
      return std::unexpected(checked.error());
    auto url = detail::parseHttpUrl(request.url);
    if (!url) return std::unexpected(url.error());
    auto exchange = std::make_shared<Exchange>(engine_, request, *url);
    if (auto configured = exchange->configure(request); !configured) {
      return std::unexpected(configured.error());
    }
    if (auto started = exchange->start(); !started) return std::unexpected(started.error());
    auto headed =
        engine_->runUntil([&] { return exchange->headComplete() || exchange->finished(); },
                          request.deadline, request.interruption);
    if (!headed) {
      exchange->abandon(headed.error());
      return std::unexpected(headed.error());
    }
    if (!exchange->headComplete()) return std::unexpected(*exchange->failure());
    // The proxy's own refusal of a forwarded plain HTTP request; through a tunnel the same
    // answer fails the CONNECT and is described with the other failures. Either way the
    // request went no further than the proxy.
    if (exchange->status() == 407 && !exchange->proxy().empty()) {
      return std::unexpected(base::Error(detail::describeProxyRefusal(exchange->proxy(), 407),
                                         base::ErrorKind::notSent));
    }
    Response response;
    response.status = exchange->status();
    response.headers = exchange->takeHeaders();
    response.body = std::make_unique<CurlBody>(std::move(exchange));
    return response;
  }

 private:
  std::shared_ptr<Engine> engine_;
};

bool usesOpenSsl(const CurlApi& api) {
  const char* library = api.versionInfo(CURLVERSION_NOW)->ssl_version;
  return library != nullptr && std::string_view(library).starts_with("OpenSSL");
}

std::string defaultUserAgent(const CurlApi& api) {
  return std::string("libcurl/") + api.versionInfo(CURLVERSION_NOW)->version;
}

// See Settings::caFileContents.
std::optional<std::string> caFileContents([[maybe_unused]] const std::string& caFile) {
#ifdef _WIN32
  // Far more than any bundle of CA certificates.
  constexpr std::size_t kMaxBytes = 64 << 20;
  if (!caFile.empty()) {
    if (auto contents = os::readFile(caFile, kMaxBytes)) return *std::move(contents);
  }
#endif
  return std::nullopt;
}

}  // namespace

base::Result<std::unique_ptr<Transport>> newCurlTransport(const CurlOptions& options) {
  const auto& api = detail::curlApi();
  if (!api) return std::unexpected(api.error());
  CURLM* multi = api->multiInit();
  if (multi == nullptr) return std::unexpected(base::Error("curl_multi_init failed"));
  const os::Environment environment =
      options.environment ? *options.environment : os::Environment::fromProcess();
  const bool openSsl = usesOpenSsl(*api);
  detail::TrustStore trust = detail::findSystemTrustStore(environment, openSsl);
  std::optional<std::string> trustedFile = caFileContents(trust.file);
  Settings settings{
      .userAgent = options.userAgent.empty() ? defaultUserAgent(*api) : options.userAgent,
      .connectTimeout = options.connectTimeout,
      .tlsHandshakeTimeout = options.tlsHandshakeTimeout,
      .proxies = detail::ProxySettings::fromEnvironment(environment),
      .trust = std::move(trust),
      .caFileContents = std::move(trustedFile),
      .openSsl = openSsl,
      .observer = options.observer,
  };
  auto engine = std::make_shared<Engine>(*api, multi, std::move(settings));
  return std::unique_ptr<Transport>(std::make_unique<CurlTransport>(std::move(engine)));
}

}  // namespace http
