#include "lib/http/curl_exchange.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "lib/http/ascii.h"
#include "lib/http/delivery_failure.h"
#include "lib/http/libcurl.h"
#include "lib/http/proxy.h"
#include "lib/http/request_check.h"

namespace http::detail {
namespace {

// A body whose reader falls behind stops receiving once this much is buffered, so a
// fast server cannot fill our memory; reading below it lets the transfer go on.
constexpr std::size_t kPauseThreshold = std::size_t{1} << 20;

// Collects the first failing setopt, so that a long list of options reads as a list.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* easy) : easy_(easy) {}

  template <CURLoption option, typename Value>
  OptionSetter& set(Value value) {
    return record(setOption<option>(easy_, value));
  }
  template <CURLoption option>
  OptionSetter& setCallback(CallbackType<option> value) {
    return record(detail::setCallback<option>(easy_, value));
  }

  base::Status status() const {
    if (code_ == CURLE_OK) return {};
    return std::unexpected(base::Error(curl_easy_strerror(code_)));
  }

 private:
  OptionSetter& record(CURLcode code) {
    if (code_ == CURLE_OK) code_ = code;
    return *this;
  }

  CURL* easy_;
  CURLcode code_ = CURLE_OK;
};

}  // namespace

void ReceiveBuffer::append(const char* bytes, std::size_t size) {
  if (offset_ > 0 && offset_ >= unread()) {
    data_.erase(0, offset_);
    offset_ = 0;
  }
  data_.append(bytes, size);
}

std::size_t ReceiveBuffer::take(char* out, std::size_t size) {
  const std::size_t length = std::min(size, unread());
  std::memcpy(out, data_.data() + offset_, length);
  offset_ += length;
  return length;
}

Exchange::Exchange(std::shared_ptr<Engine> engine, const Request& request, const UrlParts& url)
    : engine_(std::move(engine)),
      easy_(curl_easy_init()),
      request_(request),
      tls_(url.scheme == "https"),
      host_(url.host),
      port_(url.port),
      proxy_(engine_->settings().proxies.proxyFor(url.scheme, url.host)) {
  engine_->enlist(this);
}

Exchange::~Exchange() {
  if (easy_ != nullptr && engine_->settings().observer) report();
  detach();
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  if (headerList_ != nullptr) curl_slist_free_all(headerList_);
  engine_->delist(this);
}

void Exchange::detach() {
  if (!attached_) return;
  curl_multi_remove_handle(engine_->multi(), easy_);
  attached_ = false;
}

base::Status Exchange::buildHeaderList(const Headers& fields) {
  std::vector<std::string> lines;
  for (const auto& field : fields.fields()) {
    if (isFramingField(field.name)) continue;
    // libcurl reads "Name:" as "remove this header"; "Name;" sends it with no value.
    lines.push_back(field.value.empty() ? field.name + ";" : field.name + ": " + field.value);
  }
  // Empty values remove what libcurl would add on its own.
  if (fields.get("Accept") == nullptr) lines.push_back("Accept:");
  if (fields.get("Content-Type") == nullptr) lines.push_back("Content-Type:");
  lines.push_back("Expect:");
  for (const auto& line : lines) {
    curl_slist* extended = curl_slist_append(headerList_, line.c_str());
    if (extended == nullptr) return std::unexpected(base::Error("out of memory"));
    headerList_ = extended;
  }
  return {};
}

base::Status Exchange::configure() {
  const Request& request = request_;
  if (easy_ == nullptr) return std::unexpected(base::Error("curl_easy_init failed"));
  if (auto built = buildHeaderList(request.headers); !built) return built;
  const CurlSettings& settings = engine_->settings();
  void* self = this;
  OptionSetter options(easy_);
  options.set<CURLOPT_PRIVATE>(self)
      .set<CURLOPT_URL>(request.url.c_str())
      .set<CURLOPT_ERRORBUFFER>(errorBuffer_)
      .set<CURLOPT_NOSIGNAL>(1L)
      .set<CURLOPT_FOLLOWLOCATION>(0L)
      .set<CURLOPT_CONNECTTIMEOUT_MS>(static_cast<long>(settings.connectTimeout.count()))
      .set<CURLOPT_ACCEPT_ENCODING>("")
      .set<CURLOPT_USERAGENT>(settings.userAgent.c_str())
      // "" keeps libcurl from reading the proxy variables itself: whether a request is
      // proxied is decided once, by ProxySettings.
      .set<CURLOPT_PROXY>(proxy_.c_str())
      .set<CURLOPT_SUPPRESS_CONNECT_HEADERS>(1L)
      .set<CURLOPT_HTTPHEADER>(headerList_)
      .setCallback<CURLOPT_HEADERFUNCTION>(&Exchange::onHeader)
      .set<CURLOPT_HEADERDATA>(self)
      .setCallback<CURLOPT_WRITEFUNCTION>(&Exchange::onBody)
      .set<CURLOPT_WRITEDATA>(self)
      .setCallback<CURLOPT_PREREQFUNCTION>(&Exchange::onPrerequest)
      .set<CURLOPT_PREREQDATA>(self)
      .setCallback<CURLOPT_SOCKOPTFUNCTION>(&Exchange::onSocketOpened)
      .set<CURLOPT_SOCKOPTDATA>(self)
      .setCallback<CURLOPT_CLOSESOCKETFUNCTION>(&Engine::closeSocket)
      .set<CURLOPT_CLOSESOCKETDATA>(static_cast<void*>(engine_.get()));
  // A forward proxy may close its connection after every answer without saying so
  // (tinyproxy does). A request sent on such a connection in the moment before the close
  // is lost, and libcurl's retry would be a second copy that the guard below refuses. A
  // plain HTTP request through a proxy therefore never reuses a connection; a tunnel
  // (https through CONNECT) stays as it is.
  if (!proxy_.empty() && !tls_) options.set<CURLOPT_FORBID_REUSE>(1L);
  if (request.method == "POST" || !request.body.empty()) {
    // The body handed over whole rather than through a read callback: libcurl then
    // sends a small request's head and body in one write, so one TCP segment (and one TLS
    // record) leaves instead of two, which a peer that delays acknowledgements or
    // coalesces small segments would otherwise hold back. libcurl does not copy it;
    // request_ lives as long as the handle.
    options.set<CURLOPT_POST>(1L)
        .set<CURLOPT_POSTFIELDSIZE_LARGE>(static_cast<curl_off_t>(request_.body.size()))
        .set<CURLOPT_POSTFIELDS>(request_.body.data());
    if (request.method != "POST") options.set<CURLOPT_CUSTOMREQUEST>(request.method.c_str());
  } else if (request.method == "GET") {
    options.set<CURLOPT_HTTPGET>(1L);
  } else {
    options.set<CURLOPT_CUSTOMREQUEST>(request.method.c_str());
    // Without this libcurl would wait for the body that the head only describes.
    if (request.method == "HEAD") options.set<CURLOPT_NOBODY>(1L);
  }
  if (auto set = options.status(); !set) return set;
  return configureTls();
}

// The same rules towards the service and towards an https:// proxy: certificates
// verified (revocation where it can be checked), TLS 1.2 at least, and the trust store of
// the system or of SSL_CERT_FILE / SSL_CERT_DIR.
base::Status Exchange::configureTls() {
  const CurlSettings& settings = engine_->settings();
  OptionSetter options(easy_);
  options.set<CURLOPT_SSL_VERIFYPEER>(1L)
      .set<CURLOPT_SSL_VERIFYHOST>(2L)
      .set<CURLOPT_PROXY_SSL_VERIFYPEER>(1L)
      .set<CURLOPT_PROXY_SSL_VERIFYHOST>(2L)
      .set<CURLOPT_SSLVERSION>(static_cast<long>(CURL_SSLVERSION_TLSv1_2))
      .set<CURLOPT_PROXY_SSLVERSION>(static_cast<long>(CURL_SSLVERSION_TLSv1_2))
      // Schannel refuses a certificate whenever it cannot reach a revocation list, and a
      // private CA (SSL_CERT_FILE) usually names none, as do the CAs of many company
      // proxies; a certificate known to be revoked is still refused. Other TLS libraries
      // leave revocation alone and ignore the flag.
      .set<CURLOPT_SSL_OPTIONS>(long{CURLSSLOPT_REVOKE_BEST_EFFORT})
      .set<CURLOPT_PROXY_SSL_OPTIONS>(long{CURLSSLOPT_REVOKE_BEST_EFFORT});
  if (auto set = options.status(); !set) return set;
  const TrustStore& trust = settings.trust;
  // Schannel trusts the Windows certificate store when given nothing.
  if (trust.empty() && settings.openSsl && (tls_ || proxyUsesTls())) {
    return std::unexpected(base::Error(noTrustStoreFound()));
  }
  if (settings.caFileContents) {
    // Copied by libcurl, so the blob itself need not outlive the call.
    curl_blob blob{const_cast<char*>(settings.caFileContents->data()),
                   settings.caFileContents->size(), CURL_BLOB_COPY};
    options.set<CURLOPT_CAINFO_BLOB>(&blob).set<CURLOPT_PROXY_CAINFO_BLOB>(&blob);
  } else if (!trust.file.empty()) {
    options.set<CURLOPT_CAINFO>(trust.file.c_str()).set<CURLOPT_PROXY_CAINFO>(trust.file.c_str());
  }
  if (auto set = options.status(); !set) return set;
  if (trust.directory.empty()) return {};
  // Some TLS libraries (Schannel on Windows) cannot read a directory of hashed
  // certificates; libcurl then refuses the option, and SSL_CERT_DIR is ignored.
  const char* directory = trust.directory.c_str();
  for (const CURLcode code : {setOption<CURLOPT_CAPATH>(easy_, directory),
                              setOption<CURLOPT_PROXY_CAPATH>(easy_, directory)}) {
    if (code != CURLE_OK && code != CURLE_NOT_BUILT_IN && code != CURLE_UNKNOWN_OPTION) {
      return std::unexpected(base::Error(curl_easy_strerror(code)));
    }
  }
  return {};
}

bool Exchange::proxyUsesTls() const { return lowerCase(proxy_).starts_with("https://"); }

base::Status Exchange::start() {
  // A request sent on a connection the service has ended would be lost, and one that may
  // not go out twice could not be sent again.
  if (!engine_->mayReuseConnections()) {
    if (const CURLcode set = setOption<CURLOPT_FRESH_CONNECT>(easy_, 1L); set != CURLE_OK) {
      return std::unexpected(base::Error(curl_easy_strerror(set)));
    }
  }
  const CURLMcode code = curl_multi_add_handle(engine_->multi(), easy_);
  if (code != CURLM_OK) return std::unexpected(engine_->multiError(code));
  attached_ = true;
  return {};
}

std::size_t Exchange::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto& exchange = *static_cast<Exchange*>(self);
  const std::size_t length = size * count;
  return exchange.head_.accept(std::string_view(data, length)) ? length : 0;
}

Headers Exchange::takeHeaders() {
  Headers headers = head_.takeHeaders();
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
  exchange.bodyBytes_ += size * count;
  return size * count;
}

int Exchange::onSocketOpened(void* self, curl_socket_t socket, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    static_cast<Exchange*>(self)->sockets_.push_back(static_cast<os::SocketHandle>(socket));
  }
  return CURL_SOCKOPT_OK;
}

void Exchange::noteConnection() {
  connected_ = connected_ || std::ranges::any_of(sockets_, os::isConnected);
}

void Exchange::socketClosing(os::SocketHandle socket) {
  const auto owned = std::ranges::find(sockets_, socket);
  if (owned == sockets_.end()) return;
  connected_ = connected_ || os::isConnected(socket);
  sockets_.erase(owned);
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
  exchange.connected_ = true;
  exchange.requestBytesBefore_ = getInfo<CURLINFO_REQUEST_SIZE>(exchange.easy_);
  // libcurl counts the connections it made for this exchange; none yet means that this
  // attempt goes out on a kept-alive one. The report names the connection of the last
  // attempt that went out, not of one refused above.
  exchange.sentOnReusedConnection_ = getInfo<CURLINFO_NUM_CONNECTS>(exchange.easy_) == 0;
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
  curl_easy_pause(easy_, CURLPAUSE_CONT);
}

base::Error Exchange::abandon(base::Error reason) {
  if (finished_) return reason;
  abandonedBy_ = reason.message();
  if (delivery() != base::ErrorKind::notSent) return reason;
  std::string message = reason.message();
  return base::Error(std::move(message), base::ErrorKind::notSent, std::move(reason));
}

std::optional<base::Error> Exchange::failure() const {
  if (failure_) return failure_;
  if (head_.tooLarge()) {
    return base::Error("response head exceeds " + std::to_string(kMaxResponseHeadBytes) + " bytes");
  }
  if (result_ == CURLE_OK && !resendRefused_ && head_.complete()) return std::nullopt;
  return base::Error(describeTransferFailure(), delivery());
}

// How far the request and its answer got: no byte of the request written (nothing
// reached the service), the request written but nothing back, or an answer begun.
// libcurl sends again only when nothing came back, and a refused attempt writes
// nothing, so what was written is the last attempt's.
base::ErrorKind Exchange::delivery() const {
  if (answerBytes() > 0) return base::ErrorKind::answerCutOff;
  if (requestsSent_ == 0) return base::ErrorKind::notSent;
  const long written = getInfo<CURLINFO_REQUEST_SIZE>(easy_) - requestBytesBefore_;
  return written > 0 ? base::ErrorKind::noAnswer : base::ErrorKind::notSent;
}

std::string Exchange::describeTransferFailure() const {
  return describeFailure({
      .code = result_,
      .curlText = curl_easy_strerror(result_),
      .detail = errorBuffer_,
      .verifyResult = getInfo<CURLINFO_SSL_VERIFYRESULT>(easy_),
      .openSslVerifyCodes = engine_->settings().openSsl,
      .connectCode = getInfo<CURLINFO_HTTP_CONNECTCODE>(easy_),
      .connected = connected_,
      .serviceTls = tls_,
      .host = host_,
      .port = port_,
      .proxy = proxy_,
      .osError = getInfo<CURLINFO_OS_ERRNO>(easy_),
      .answerBytes = answerBytes(),
      .headCutOff = result_ == CURLE_OK && !head_.complete(),
      .resendRefused = resendRefused_ || (staleRetryFailed() && !request_.resendOnStaleConnection),
  });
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
  std::string failure = abandonedBy_;
  if (failure.empty() && finished_) {
    if (auto failed = this->failure()) failure = failed->message();
  }
  const std::string shownProxy = withoutProxyCredentials(proxy_, proxy_);
  // The *_TIME_T informations are in microseconds.
  engine_->settings().observer(ExchangeReport{
      .request = request_,
      .status = head_.complete() ? head_.status() : 0,
      .responseHeaders = head_.complete() ? &responseHeaders_ : nullptr,
      .reusedConnection = sentOnReusedConnection_,
      .proxy = shownProxy,
      .nameLookupUs = getInfo<CURLINFO_NAMELOOKUP_TIME_T>(easy_),
      .connectUs = getInfo<CURLINFO_CONNECT_TIME_T>(easy_),
      .tlsUs = getInfo<CURLINFO_APPCONNECT_TIME_T>(easy_),
      .firstByteUs = getInfo<CURLINFO_STARTTRANSFER_TIME_T>(easy_),
      .totalUs = getInfo<CURLINFO_TOTAL_TIME_T>(easy_),
      .failure = failure,
  });
}

}  // namespace http::detail
