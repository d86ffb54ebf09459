#include "tvl_http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "connection_pool_impl.h"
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

struct Transfer {
  const Request* request;
  Response* response;
  CURL* handle = nullptr;
  bool too_large = false;
  bool aborted = false;
  bool headers_told = false;
};

void tell_headers(Transfer* t) {
  if (t->headers_told || !t->request->on_headers) return;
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

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->cancelled && t->request->cancelled()) {
    t->aborted = true;
    return 1;
  }
  return 0;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  // A new status line starts the headers of the next response of a redirect.
  if (line.starts_with("HTTP/")) {
    t->response->headers.clear();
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

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

Client::Client(ClientOptions options) : options_(std::move(options)) { global_init(); }

std::expected<Response, HttpError> Client::send(const Request& request) const {
  const bool polled = request.cancelled && request.cancel_poll.count() > 0;
  ConnectionPool::Impl* pool = options_.connections ? options_.connections->impl_.get() : nullptr;
  // A pooled request runs on the multi handle that keeps its connection;
  // an unpooled one asked often for its cancel on a multi handle of its
  // own, and any other through libcurl's blocking call.
  PooledTransfer transfer_handles;
  if (pool != nullptr) {
    transfer_handles = pool->take(origin_of(request.url));
  } else {
    transfer_handles.easy.reset(curl_easy_init());
    if (polled) transfer_handles.multi.reset(curl_multi_init());
  }
  if (!transfer_handles.easy || (polled && !transfer_handles.multi)) {
    return std::unexpected(HttpError{HttpError::Kind::Transfer, "cannot start a transfer"});
  }
  CURL* h = transfer_handles.easy.get();

  Response response;
  Transfer transfer{&request, &response, h};
  char error[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Only the web's own schemes: a URL from outside must not reach files or
  // other protocols, nor be redirected there.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  // A bearer token or a password is for the host it was written for: a
  // redirect elsewhere must not carry it on.
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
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
  if (request.cancelled) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  if (request.max_body_size != 0) {
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_size));
  }
  if (!options_.user_agent.empty()) {
    curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
  }
  if (options_.no_proxy) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  if (options_.tcp_keepalive_idle.count() > 0) {
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options_.tcp_keepalive_idle.count()));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options_.tcp_keepalive_idle.count()));
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve(nullptr, &curl_slist_free_all);
  for (const auto& entry : request.resolve) resolve.reset(curl_slist_append(resolve.release(), entry.c_str()));
  if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
  if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  for (const auto& [name, value] : request.headers) {
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
      return std::unexpected(HttpError{HttpError::Kind::InvalidRequest, "invalid header " + name});
    }
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(nullptr, &curl_mime_free);
  if (!request.multipart.empty()) {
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
  } else if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
             request.method == "PATCH") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // Sent from where it lies, not from a copy: a body may be a back-up of
    // hundreds of megabytes. The request outlives the transfer, and a
    // pooled handle is reset before it serves another.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
  }
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" && request.method != "POST") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET" && !request.body.empty()) {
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
    if (status >= 300 && status < 400 && request.max_redirects > 0) status = 0;
    if (transfer.too_large) {
      return std::unexpected(HttpError{HttpError::Kind::TooLarge, "response body too large", status});
    }
    if (transfer.aborted) {
      return std::unexpected(HttpError{HttpError::Kind::Aborted, "transfer stopped by the receiver", status});
    }
    std::string message = error[0] != '\0' ? error : curl_easy_strerror(rc);
    return std::unexpected(HttpError{kind_of(rc), std::move(message), status});
  }
  // An answer without a body still tells its headers.
  tell_headers(&transfer);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective != nullptr) response.url = effective;
  if (pool != nullptr) pool->give_back(std::move(transfer_handles), origin_of(response.url));
  return response;
}

}  // namespace tvl_http
