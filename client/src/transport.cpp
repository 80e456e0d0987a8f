/*
 * Sends HTTP requests through libcurl and turns each outcome into a response or an error with its
 * causes. HttpPool::perform gives every call its own easy and multi handle, while connections come
 * from a share handle that the whole pool uses. Callbacks gather headers and body in a Transfer,
 * and a CancelFlag can wake the waiting loop from another thread. Idle connections are closed in
 * two steps: claim_idle_sweep grants the sweep, then close_if_idle is called, after each wait it
 * asks for, until it returns nullopt.
 */
#include "zorvic/client/transport.hpp"

#include "zorvic/text.hpp"

#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <string>

#include "zorvic/client/io_error.hpp"

namespace zorvic::client {
namespace {

// The function-local static makes the initialization run once even when threads arrive together.
// Share::create calls this before its first share call.
void global_init() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

// Failures that arise while the connection is being established: the name
// lookup (of the host or the proxy), the TCP connect, the TLS handshake and its
// certificate checks, the proxy's tunnel.
bool is_connect_code(CURLcode rc) noexcept {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_PROXY:
      return true;
    default:
      return false;
  }
}

// The proxy that libcurl itself leaves out: it reads only the lower-case
// http_proxy for http addresses (the upper-case form is ignored as a CGI
// precaution). Like other HTTP clients we honour HTTP_PROXY too, except when
// running under CGI, where HTTP_PROXY may come from a request header.
std::optional<std::string> upper_case_http_proxy(std::string_view url) {
  // An https address fails this test at its fifth character, so the upper-case variable is used
  // for plain http only.
  if (url.size() < 7 || !text::equals_ascii_case_insensitive(url.substr(0, 7), "http://")) return std::nullopt;
  // A non-empty lower-case value is left to libcurl, which reads it itself; an empty one counts as
  // unset.
  const char* lower = std::getenv("http_proxy");
  if (lower && *lower) return std::nullopt;
  // CGI servers set REQUEST_METHOD for the programs they run, so its mere presence, even when
  // empty, marks such a run.
  if (std::getenv("REQUEST_METHOD")) return std::nullopt;
  const char* upper = std::getenv("HTTP_PROXY");
  if (!upper || !*upper) return std::nullopt;
  return std::string(upper);
}

struct CurlEasyDeleter {
  void operator()(CURL* e) const noexcept { curl_easy_cleanup(e); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* m) const noexcept { curl_multi_cleanup(m); }
};
using EasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, CurlMultiDeleter>;

struct HeaderList {
  // Our own list nodes: the strings stay in storage we own (the bearer line in
  // a wiping container), and curl_slist_free_all is never called on them.
  std::vector<std::string> plain;
  SecretString bearer;
  std::vector<curl_slist> nodes;

  // Links the nodes after the vector has its final size. Changing plain, bearer or nodes
  // afterwards would leave the pointers dangling, and libcurl does not copy the list, so this
  // object must outlive the transfer. Two plain lines and a bearer give nodes 0, 1, 2, the last
  // with a null next.
  curl_slist* build(bool with_bearer) {
    nodes.assign(plain.size() + (with_bearer ? 1 : 0), curl_slist{});
    std::size_t i = 0;
    for (auto& s : plain) nodes[i++].data = s.data();
    if (with_bearer) nodes[i++].data = bearer.data();
    // Written as k + 1 < size() because size() - 1 would wrap around for an empty list.
    for (std::size_t k = 0; k + 1 < nodes.size(); ++k) nodes[k].next = &nodes[k + 1];
    return nodes.empty() ? nullptr : nodes.data();
  }
};

// State of one transfer, seen by the callbacks.
struct Transfer {
  CURL* easy = nullptr;
  HttpResponse response;
  bool in_headers = false;      // a header block is being received
  bool headers_done = false;    // the final (non-1xx) header block is complete
  bool stop_body = false;       // the body is not wanted: abort on its first byte
  // Asked with the final status whether the body is wanted. A null pointer or an empty function
  // means that the body is read.
  const std::function<bool(std::uint16_t)>* read_body = nullptr;
  CancelFlag* cancel = nullptr;
};

// The end also loses CR and LF, because libcurl hands over header lines with their line ending.
std::string trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

// libcurl calls this with one complete header line at a time. A return value other than len would
// abort the transfer, so lines that are ignored return len too. The status line opens a block and
// the blank line closes it; what follows the final block counts as trailers and is dropped.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // A new header block (a 1xx answer is followed by another one).
    t->in_headers = true;
    t->response.headers.clear();
    return len;
  }
  if (line == "\r\n" || line == "\n") {
    if (!t->in_headers) return len;
    t->in_headers = false;
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    // An interim answer such as 103 leaves headers_done false, and the next status line clears the
    // headers it brought.
    if (code >= 100 && code < 200) return len;
    t->response.status = static_cast<std::uint16_t>(code);
    t->headers_done = true;
    // Decided on the status alone, before the first body byte. The function itself is tested too,
    // since calling an empty std::function throws.
    if (t->read_body && *t->read_body && !(*t->read_body)(t->response.status)) t->stop_body = true;
    return len;
  }
  if (!t->in_headers) return len;  // trailers
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  // Split at the first colon, so "X-Range: 10:20" keeps "10:20" as its value.
  t->response.headers.push_back({std::string(line.substr(0, colon)), trim_ows(line.substr(colon + 1))});
  return len;
}

// The error return ends the transfer on purpose, and body_skipped tells perform not to report it.
// An answer without a body does not get here, so body_skipped stays false even if stop_body is
// set.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (t->stop_body) {
    t->response.body_skipped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->response.body.append(std::string_view(data, len));
  return len;
}

// A non-zero result makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which perform reports as a
// cancellation.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return (t->cancel && t->cancel->cancelled()) ? 1 : 0;
}

std::string os_error_text(long err) {
  return IoError::from_errno(static_cast<int>(err)).message + " (os error " + std::to_string(err) + ")";
}

// Causes run from general to specific: the category, libcurl's detail, the OS error. perform
// relies on this order when it adds the last cause to a body error's message.
TransportError make_error(std::string message, CURLcode rc, const char* errbuf, long os_errno) {
  TransportError e;
  e.message = std::move(message);
  std::string detail = errbuf && *errbuf ? std::string(errbuf) : std::string();
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  const std::string category = curl_easy_strerror(rc);
  // libcurl's detail often ends with the category's text again.
  const std::string tail = ": " + category;
  // With the category "Timeout was reached", the detail "connect: Timeout was reached" is cut to
  // "connect". The strict comparison leaves a detail that is nothing but the tail alone.
  if (detail.size() > tail.size() && detail.compare(detail.size() - tail.size(), tail.size(), tail) == 0)
    detail.resize(detail.size() - tail.size());
  e.causes.push_back(category);
  if (!detail.empty()) e.causes.push_back(std::move(detail));
  if (os_errno != 0) e.causes.push_back(os_error_text(os_errno));
  e.connect = is_connect_code(rc);
  e.timeout = rc == CURLE_OPERATION_TIMEDOUT;
  return e;
}

// The one-line text of a request that got no answer.
std::string sending_failed(std::string_view url) { return "error sending request for url (" + std::string(url) + ")"; }

// For failures that have no CURLcode to explain them: a refused token, a handle that could not be
// set up, a cancellation.
TransportError send_error(std::string_view url, std::string cause) {
  TransportError e;
  e.message = sending_failed(url);
  e.causes.push_back(std::move(cause));
  return e;
}

TransportError cancelled_error(std::string_view url) { return send_error(url, "the request was cancelled"); }

}  // namespace

// The flag is set before the wakeup, so the loop finds it when its poll returns. The mutex keeps
// the multi handle alive during the call, because perform clears multi_ under the same lock before
// destroying it. With no transfer running, the flag alone stops the next perform that is given it.
void CancelFlag::cancel() noexcept {
  std::lock_guard<std::mutex> lk(mu_);
  cancelled_.store(true, std::memory_order_release);
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

// The first match wins. The pointer leads into the vector and is valid only while that stays
// unchanged.
const std::string* find_header(const std::vector<HttpHeader>& headers, std::string_view name) noexcept {
  for (const auto& h : headers)
    if (text::equals_ascii_case_insensitive(h.name, name)) return &h.value;
  return nullptr;
}

const std::string* HttpResponse::header(std::string_view name) const { return find_header(headers, name); }

// Refusing control characters keeps a CR or LF from ending the header line early; tab is allowed.
// The loop variable is unsigned so that bytes from 0x80 up do not turn negative and fall below
// 0x20. An empty value is valid.
bool is_valid_header_value(std::string_view value) noexcept {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// One libcurl share handle: the connection cache (with DNS and TLS sessions).
// Destroying it closes every connection it holds.
struct HttpPool::Share {
  CURLSH* handle = nullptr;
  // One mutex for each kind of shared data, so a DNS lookup does not wait for the connection
  // cache.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
  ~Share() {
    if (handle) curl_share_cleanup(handle);
  }

  static Result<std::shared_ptr<Share>, TransportError> create() {
    global_init();
    // Must stay at one heap address: libcurl keeps the raw pointer and passes it to the lock
    // callbacks.
    auto share = std::make_shared<Share>();
    share->handle = curl_share_init();
    TransportError e;
    e.message = "error building the HTTP client";
    if (!share->handle) {
      e.causes.push_back("the connection pool could not be created");
      return Err(std::move(e));
    }
    CURLSHcode rc = CURLSHE_OK;
    // After a failure the remaining options are skipped, so rc keeps the first error.
    auto set = [&](CURLSHoption opt, auto value) {
      if (rc == CURLSHE_OK) rc = curl_share_setopt(share->handle, opt, value);
    };
    set(CURLSHOPT_LOCKFUNC, &Share::lock);
    set(CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    set(CURLSHOPT_USERDATA, static_cast<void*>(share.get()));
    set(CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    set(CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    set(CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    if (rc != CURLSHE_OK) {
      e.causes.emplace_back(curl_share_strerror(rc));
      return Err(std::move(e));
    }
    return share;
  }
};

HttpPool::HttpPool(std::shared_ptr<Share> share) : share_(std::move(share)) {}
HttpPool::~HttpPool() = default;

Result<std::shared_ptr<HttpPool>, TransportError> HttpPool::create() {
  auto share = Share::create();
  if (!share) return Err(std::move(share).error());
  return std::shared_ptr<HttpPool>(new HttpPool(std::move(*share)));
}

// Only one sweep runs at a time: the claim lasts until close_if_idle returns nullopt. used_ is
// false until a transfer has ended on the current share, and then there is nothing worth sweeping.
bool HttpPool::claim_idle_sweep() {
  std::lock_guard<std::mutex> lk(mu_);
  if (sweeping_ || !used_) return false;
  sweeping_ = true;
  return true;
}

// A duration means "call again after this long" and keeps the claim; nullopt ends it. If the limit
// were 90 s and the last transfer ended 60 s ago, the result would be 30 s. A transfer in flight
// gives up the claim, and a later one can be made when it has ended.
std::optional<std::chrono::steady_clock::duration> HttpPool::close_if_idle() {
  std::shared_ptr<Share> old;  // released after the lock: closing sockets takes a moment
  std::lock_guard<std::mutex> lk(mu_);
  const auto idle = std::chrono::seconds(POOL_IDLE_SECS);
  const auto since = std::chrono::steady_clock::now() - last_done_;
  if (in_flight_ > 0 || !used_) {
    sweeping_ = false;
    return std::nullopt;
  }
  if (since < idle) return idle - since;
  auto fresh = Share::create();
  // If no new share can be made, the old one stays and used_ remains true, so a later sweep tries
  // again.
  if (fresh) {
    old = std::exchange(share_, std::move(*fresh));
    used_ = false;
  }
  sweeping_ = false;
  return std::nullopt;
}

// Failures before the final header block is complete come back as an error. After that the
// response is returned, and a broken body is noted in its body_error, so callers that need the
// whole body have to look there too. Cancellation is an error in both phases.
Result<HttpResponse, TransportError> HttpPool::perform(const HttpRequest& rq, CancelFlag* cancel) {
  const std::string url(rq.url);
  const std::string method(rq.method);
  if (cancel && cancel->cancelled()) return Err(cancelled_error(url));

  // Headers first: a token that cannot be a header value fails the attempt
  // before anything is sent (and is never echoed in the failure).
  HeaderList headers;
  bool with_bearer = false;
  if (rq.bearer_token) {
    if (!is_valid_header_value(*rq.bearer_token))
      return Err(send_error(url, "the session token is not a valid header value"));
    headers.bearer.append("Authorization: Bearer ");
    headers.bearer.append(*rq.bearer_token);
    with_bearer = true;
  }
  // A header with nothing after the colon makes libcurl leave its own out; without Expect a larger
  // body is not held back for a 100 answer.
  headers.plain.emplace_back("Expect:");
  const bool post_like = method == "POST" || method == "PUT";
  if (rq.json_body) headers.plain.emplace_back("Content-Type: application/json");
  else if (post_like) headers.plain.emplace_back("Content-Type:");  // curl's form type: off

  // This transfer's own reference to the pool's share handle (declared before
  // the easy handle, so that the handle is cleaned up first).
  std::shared_ptr<Share> share;
  {
    std::lock_guard<std::mutex> lk(mu_);
    share = share_;
    ++in_flight_;
  }
  // Runs on each return from here on, so a failed setup cannot leave in_flight_ raised. Being
  // declared before the handles, it counts the transfer out only after both have been cleaned up.
  struct Done {
    HttpPool* pool;
    ~Done() {
      std::lock_guard<std::mutex> lk(pool->mu_);
      --pool->in_flight_;
      pool->used_ = true;
      pool->last_done_ = std::chrono::steady_clock::now();
    }
  } done{this};

  EasyPtr easy(curl_easy_init());
  MultiPtr multi(curl_multi_init());
  if (!easy || !multi) return Err(send_error(url, "the HTTP transfer could not be set up"));
  CURL* e = easy.get();

  Transfer t;
  t.easy = e;
  t.read_body = &rq.read_body;
  t.cancel = cancel;
  char errbuf[CURL_ERROR_SIZE] = {0};

  // Limits the whole transfer, body included. The default is in seconds and the option in
  // milliseconds: 30 would become 30000.
  const long timeout_ms = rq.timeout ? static_cast<long>(rq.timeout->count())
                                     : static_cast<long>(REQUEST_TIMEOUT_SECS * 1000);
  const std::string user_agent(USER_AGENT);
  auto proxy = upper_case_http_proxy(url);

  curl_easy_setopt(e, CURLOPT_SHARE, share->handle);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // A redirect is returned as an ordinary response, so the bearer line is not sent on to another
  // address.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which does not go together with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(POOL_IDLE_SECS));
  curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent.c_str());
  // Otherwise a proxy's answer to CONNECT would reach on_header and pass for the server's final
  // headers.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  if (proxy) curl_easy_setopt(e, CURLOPT_PROXY, proxy->c_str());
  // Neither takes a pooled connection nor leaves its own for later transfers.
  if (rq.own_connection) {
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  }

  if (rq.json_body) {
    // The explicit size lets the body contain zero bytes. libcurl does not copy POSTFIELDS, so the
    // request's body must stay in place until perform returns.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(rq.json_body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, rq.json_body->data());
    // POSTFIELDS already selects POST; CUSTOMREQUEST replaces only the method word, so a PUT still
    // carries the body.
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (post_like) {
    // No body: "Content-Length: 0" and no content type.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.build(with_bearer));

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK)
    return Err(send_error(url, "the HTTP transfer could not be started"));
  if (cancel) {
    std::lock_guard<std::mutex> lk(cancel->mu_);
    // From here cancel() can wake the loop. A cancellation that came earlier is found by the check
    // ahead of the first poll.
    cancel->multi_ = multi.get();
  }

  bool aborted = false;
  CURLcode rc = CURLE_OK;
  bool finished = false;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      // make_error takes a CURLcode, so a failure of the multi interface is reported under this
      // one.
      rc = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE) {
        rc = msg->data.result;
        finished = true;
      }
    }
    if (finished || running == 0) break;
    if (cancel && cancel->cancelled()) {
      aborted = true;
      break;
    }
    // Returns on socket activity, a libcurl timer or a wakeup, and after one second at the latest.
    curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    if (cancel && cancel->cancelled()) {
      aborted = true;
      break;
    }
  }
  if (cancel) {
    std::lock_guard<std::mutex> lk(cancel->mu_);
    cancel->multi_ = nullptr;
  }

  long os_errno = 0;
  curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno);
  long new_connects = 0;
  curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &new_connects);
  // The count is zero when a pooled connection was reused, so connects_ adds up only newly opened
  // ones.
  if (new_connects > 0) connects_.fetch_add(static_cast<std::uint64_t>(new_connects), std::memory_order_relaxed);
  curl_multi_remove_handle(multi.get(), e);

  // The loop or the progress callback may notice the cancellation first; both lead to the same
  // error.
  if (aborted || (rc == CURLE_ABORTED_BY_CALLBACK && cancel && cancel->cancelled()))
    return Err(cancelled_error(url));
  if (!t.headers_done) {
    // A transfer that ended without an error but also without final headers still needs a code
    // that says so.
    if (rc == CURLE_OK) rc = CURLE_GOT_NOTHING;
    return Err(make_error(sending_failed(url), rc, errbuf, os_errno));
  }
  // A skipped body ends with a write error by design and is not reported.
  if (rc != CURLE_OK && !t.response.body_skipped) {
    t.response.body_error =
        make_error("error reading response body from url (" + url + ")", rc, errbuf, os_errno);
    // The one-line text says what went wrong, as it is shown on its own.
    auto& be = *t.response.body_error;
    if (!be.causes.empty()) be.message += ": " + be.causes.back();
  }
  return std::move(t.response);
}

}  // namespace zorvic::client
