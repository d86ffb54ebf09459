#include "tvl_http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "connection_pool_impl.h"
#include "parsed_url.h"
#include "orvane_utils/text.h"

namespace tvl_http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return orvane_utils::text::ascii_lower(x) == orvane_utils::text::ascii_lower(y);
  });
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Transfer {
  const Request* request;
  Response* response;
  CURL* handle = nullptr;
  bool too_large = false;
  bool aborted = false;
  bool headers_told = false;
  // Whether a redirect is to be followed, and whether this answer is one:
  // its headers and body are then the client's own, not the caller's.
  bool follows = false;
  bool redirecting = false;
  // The head and body time-outs of `head_timeout`: when the exchange
  // started and when its head came; which of them ran out.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> head_at;
  const char* timed_out = nullptr;
};

void tell_headers(Transfer* t) {
  if (t->redirecting || t->headers_told || !t->request->on_headers) return;
  t->headers_told = true;
  long status = 0;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
  t->request->on_headers(status, t->response->headers);
}

// Room for the whole body as announced, taken at its first piece: grown
// piece by piece, a body of hundreds of megabytes is copied again each time
// it doubles and, while it is, takes half as much memory again. Only within
// the cap, so that a server's word alone cannot make a transfer take more.
void reserve_announced(Transfer* t, std::size_t cap) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length <= 0) return;
  const auto announced = static_cast<std::size_t>(length);
  if (cap == 0 || announced > cap) return;
  t->response->body.reserve(announced);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const std::string_view chunk(data, n);
  if (t->redirecting) return n;
  tell_headers(t);
  if (t->request->on_chunk) {
    if (!t->request->on_chunk(chunk)) {
      t->aborted = true;
      return 0;
    }
    return n;
  }
  const std::size_t cap = t->request->max_body_size;
  if (cap != 0 && t->response->body.size() + n > cap) {
    t->too_large = true;
    return 0;
  }
  if (t->response->body.empty()) reserve_announced(t, cap);
  t->response->body.append(chunk);
  return n;
}

size_t on_body_wanted(char* room, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const auto read = t->request->body_stream->read(std::span<char>(room, size * count));
  if (!read) {
    t->aborted = true;
    return CURL_READFUNC_ABORT;
  }
  return *read;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->cancelled && t->request->cancelled()) {
    t->aborted = true;
    return 1;
  }
  if (t->request->head_timeout.count() > 0) {
    const auto now = std::chrono::steady_clock::now();
    if (!t->head_at && now - t->started > t->request->head_timeout) {
      t->timed_out = "timed out waiting for the answer";
      return 1;
    }
    if (t->head_at && t->request->timeout.count() > 0 && now - *t->head_at > t->request->timeout) {
      t->timed_out = "timed out reading the answer";
      return 1;
    }
  }
  return 0;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  // A new status line starts the headers of the next response (after an
  // interim one).
  if (line.starts_with("HTTP/")) {
    t->response->headers.clear();
    t->redirecting = false;
    return n;
  }
  // The end of the headers: a redirect that is followed goes no further.
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    t->redirecting = t->follows && is_redirect_status(status) && t->response->header("location").has_value();
    if (!t->redirecting && status >= 200) t->head_at = std::chrono::steady_clock::now();
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  using orvane_utils::text::trim_ascii;
  t->response->headers.emplace_back(std::string(trim_ascii(line.substr(0, colon))),
                                    std::string(trim_ascii(line.substr(colon + 1))));
  return n;
}

HttpError::Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpError::Kind::InvalidRequest;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpError::Kind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Kind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return HttpError::Kind::Tls;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpError::Kind::TooManyRedirects;
    case CURLE_FILESIZE_EXCEEDED:
      return HttpError::Kind::TooLarge;
    case CURLE_ABORTED_BY_CALLBACK:
      return HttpError::Kind::Aborted;
    default:
      return HttpError::Kind::Transfer;
  }
}

// The exchange driven step by step on `multi`, asking `cancelled` at
// least every `interval` while it waits. The transfer leaves the multi
// handle when it ends, and its connection stays in that handle's cache.
CURLcode perform_on(CURLM* multi, CURL* h, const Request& request, Transfer& transfer,
                    std::chrono::milliseconds interval) {
  if (curl_multi_add_handle(multi, h) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) break;
    if (request.cancelled && request.cancelled()) {
      transfer.aborted = true;
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(interval.count()), nullptr);
  }
  curl_multi_remove_handle(multi, h);
  return result;
}

struct Hop {
  std::string url;
  std::string method;
  Headers headers;
  bool with_body = true;
};

struct HopResult {
  std::expected<Response, HttpError> answer;
  // Where the answer, a redirect to follow, leads: absolute, or empty when
  // libcurl could not make an address of its Location.
  std::optional<std::string> location;
};

// One exchange of a request's chain of redirects: to `hop`'s address, with
// its method and, unless it drops it, the request's body. A redirect that
// is to be followed comes back as its answer with `location` set, the
// caller's callbacks never told of it.
HopResult send_hop(const ClientOptions& options, ConnectionPool::Impl* pool, const Request& request, const Hop& hop,
                   std::chrono::milliseconds timeout) {
  const bool polled = request.cancelled && request.cancel_poll.count() > 0;
  // A pooled request runs on the multi handle that keeps its connection;
  // an unpooled one asked often for its cancel on a multi handle of its
  // own, and any other through libcurl's blocking call.
  PooledTransfer transfer_handles;
  if (pool != nullptr) {
    transfer_handles = pool->take(origin_of(hop.url));
  } else {
    transfer_handles.easy.reset(curl_easy_init());
    if (polled) transfer_handles.multi.reset(curl_multi_init());
  }
  if (!transfer_handles.easy || (polled && !transfer_handles.multi)) {
    return {std::unexpected(HttpError{HttpError::Kind::Transfer, "cannot start a transfer"}), {}};
  }
  CURL* h = transfer_handles.easy.get();

  Response response;
  Transfer transfer{&request, &response, h};
  transfer.follows = request.max_redirects > 0;
  char error[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Only the web's own schemes: a URL from outside must not reach files or
  // other protocols, nor be redirected there.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // With a head time-out the two bounds are kept by the progress check;
  // libcurl's own bound is then only their sum.
  const auto whole = request.head_timeout.count() > 0 && timeout.count() > 0 ? request.head_timeout + timeout : timeout;
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(whole.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  // Redirects are followed here, hop by hop (`Client::send`), where their
  // address, method and body are checked.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // libcurl's own bound on an idle connection's age, in whole seconds,
  // for the moment the pool's closing has not yet come round.
  if (pool != nullptr) {
    const auto age = std::chrono::ceil<std::chrono::seconds>(pool->max_age);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(std::max<std::int64_t>(1, age.count())));
  }
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  if (request.cancelled || request.head_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  if (request.receive_buffer != 0) {
    constexpr std::size_t kMostBuffer = std::size_t{512} << 10;
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(std::min(request.receive_buffer, kMostBuffer)));
  }
  if (request.max_body_size != 0) {
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_size));
  }
  if (!options.user_agent.empty()) {
    curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  }
  if (options.no_proxy) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  if (options.tcp_keepalive_idle.count() > 0) {
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options.tcp_keepalive_idle.count()));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options.tcp_keepalive_idle.count()));
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve(nullptr, &curl_slist_free_all);
  for (const auto& entry : request.resolve) resolve.reset(curl_slist_append(resolve.release(), entry.c_str()));
  if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
  if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  for (const auto& [name, value] : hop.headers) {
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
      return {std::unexpected(HttpError{HttpError::Kind::InvalidRequest, "invalid header " + name}), {}};
    }
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  const std::string_view body = request.shared_body ? std::string_view(*request.shared_body) : request.body;
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(nullptr, &curl_mime_free);
  if (hop.with_body && !request.multipart.empty()) {
    mime.reset(curl_mime_init(h));
    for (const auto& part : request.multipart) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      curl_mime_name(p, part.name.c_str());
      curl_mime_data(p, part.data.data(), part.data.size());
      if (part.filename) curl_mime_filename(p, part.filename->c_str());
      if (part.content_type) curl_mime_type(p, part.content_type->c_str());
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    if (request.backslash_escaped_form_names) {
      curl_easy_setopt(h, CURLOPT_MIME_OPTIONS, static_cast<long>(CURLMIMEOPT_FORMESCAPE));
    }
  } else if (hop.with_body && request.body_stream) {
    if (!request.body_stream->restart()) {
      return {std::unexpected(HttpError{HttpError::Kind::Aborted, "the request's body cannot be sent again"}), {}};
    }
    // An upload of unknown length goes chunked; the method stays the
    // request's own.
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_body_wanted);
    // Taken in large pieces: such a body is a back-up of up to hundreds of
    // megabytes, and each piece costs a call and a chunk's framing.
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 1L << 20);
    curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
  } else if (hop.with_body && (!body.empty() || hop.method == "POST" || hop.method == "PUT" ||
                                hop.method == "PATCH")) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // Sent from where it lies, not from a copy: a body may be a back-up of
    // hundreds of megabytes. The request outlives the transfer, and a
    // pooled handle is reset before it serves another.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  }
  if (hop.with_body && request.body_stream) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  } else if (hop.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (hop.method != "GET" && hop.method != "POST") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  } else if (hop.method == "GET" && hop.with_body && !body.empty()) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
  }

  // Without a cancel to ask, the poll's wait only bounds a step: libcurl
  // wakes it for any activity and for its own time-outs.
  const auto interval = polled ? request.cancel_poll : std::chrono::milliseconds(1000);
  const CURLcode rc = transfer_handles.multi ? perform_on(transfer_handles.multi.get(), h, request, transfer, interval)
                                             : curl_easy_perform(h);
  if (rc != CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (transfer.redirecting) status = 0;
    if (transfer.too_large) {
      return {std::unexpected(HttpError{HttpError::Kind::TooLarge, "response body too large", status}), {}};
    }
    if (transfer.timed_out != nullptr) {
      return {std::unexpected(HttpError{HttpError::Kind::Timeout, transfer.timed_out, status}), {}};
    }
    if (transfer.aborted) {
      return {std::unexpected(HttpError{HttpError::Kind::Aborted, "transfer stopped by the receiver", status}), {}};
    }
    std::string message = error[0] != '\0' ? error : curl_easy_strerror(rc);
    return {std::unexpected(HttpError{kind_of(rc), std::move(message), status}), {}};
  }
  // An answer without a body still tells its headers.
  tell_headers(&transfer);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective != nullptr) response.url = effective;
  std::optional<std::string> location;
  if (transfer.redirecting) {
    char* next = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    location = next != nullptr ? std::string(next) : std::string();
  }
  if (pool != nullptr) pool->give_back(std::move(transfer_handles), origin_of(response.url));
  return {std::move(response), std::move(location)};
}


// The address as a refused redirect names it: where it leads, without its
// user information, query or fragment, which may carry a secret.
std::string shown_address(const std::string& url) {
  auto parsed = detail::parse_absolute(url);
  if (!parsed) return "an address that does not parse";
  CURLU* u = parsed->get();
  for (const auto part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT}) {
    curl_url_set(u, part, nullptr, 0);
  }
  char* text = nullptr;
  if (curl_url_get(u, CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) return "an address that does not parse";
  std::string out(text);
  curl_free(text);
  return out;
}

bool is_own_header(std::string_view name) {
  return iequals(name, "authorization") || iequals(name, "cookie") || iequals(name, "proxy-authorization");
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

Client::Client(ClientOptions options) : options_(std::move(options)) { global_init(); }

std::expected<Response, HttpError> Client::send(const Request& request) const {
  ConnectionPool::Impl* pool = options_.connections ? options_.connections->impl_.get() : nullptr;
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  const std::string origin = origin_of(request.url);
  Hop hop{request.url, request.method, request.headers, true};
  // A time-out of zero is none, as libcurl reads it.
  const bool timed = request.timeout.count() > 0;
  for (int followed = 0;; ++followed) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (followed == 0 || !timed) {
      left = request.timeout;
    } else if (left.count() <= 0) {
      return std::unexpected(HttpError{HttpError::Kind::Timeout, "timed out while following redirects"});
    }
    auto result = send_hop(options_, pool, request, hop, left);
    if (!result.answer || !result.location) return std::move(result.answer);
    const long status = result.answer->status;
    if (followed >= request.max_redirects) {
      return std::unexpected(HttpError{HttpError::Kind::TooManyRedirects,
                                       "Maximum (" + std::to_string(request.max_redirects) + ") redirects followed"});
    }
    std::string next = std::move(*result.location);
    const auto target = detail::parse_absolute(next);
    if (next.empty() || !target) {
      return std::unexpected(HttpError{HttpError::Kind::InvalidRequest, "redirect to an address that does not parse"});
    }
    const std::string next_origin = origin_of(next);
    if (!next_origin.starts_with("http://") && !next_origin.starts_with("https://")) {
      return std::unexpected(HttpError{HttpError::Kind::InvalidRequest, "redirect to a scheme other than http or https"});
    }
    // The web's rules: a 303, and a 301 or 302 to a POST, go on as a GET
    // without the body; any other goes on as it was sent.
    const bool as_get = (status == 303 && hop.method != "HEAD") ||
                        ((status == 301 || status == 302) && hop.method == "POST");
    if (request.redirects == Request::Redirects::kSameOrigin) {
      if (next_origin != origin) {
        return std::unexpected(HttpError{HttpError::Kind::RedirectRefused,
                                         "redirect to another origin refused: " + shown_address(next)});
      }
      if (as_get && hop.method != "GET") {
        return std::unexpected(HttpError{HttpError::Kind::RedirectRefused,
                                         "redirect that would send " + hop.method + " again as GET refused: " +
                                             shown_address(next)});
      }
    }
    if (as_get) {
      hop.method = "GET";
      hop.with_body = false;
      std::erase_if(hop.headers, [](const auto& header) { return iequals(header.first, "content-type"); });
    }
    // A bearer token or a password is for the host it was written for: a
    // redirect elsewhere must not carry it on.
    if (next_origin != origin) {
      std::erase_if(hop.headers, [](const auto& header) { return is_own_header(header.first); });
    }
    hop.url = std::move(next);
  }
}

}  // namespace tvl_http
