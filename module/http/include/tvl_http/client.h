#pragma once

// The one way the program talks HTTP to the outside: every outgoing request
// goes through `Client::send`. Time-outs, redirects (bounded, and for the
// requests that carry an account's data only within their own origin), the
// system proxy (the usual *_proxy environment variables), multipart forms,
// size caps and streamed bodies; TLS certificates are always verified.
// Headers a request carries for its own host (Authorization, Cookie) are
// never sent on to another host, port or scheme a redirect leads to. A
// followed redirect sends the method and the body again, but where the web's
// rules make it a GET (a 303, or a 301 or 302 to a POST). Each request opens
// its own connection, unless the client was made with a connection pool
// (tvl_http/connection_pool.h). A `Client` is safe to use from many threads
// at once; `send` blocks the calling thread, so call it from worker or
// blocking threads, never the main loop.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tvl_http/connection_pool.h"

namespace tvl_http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct MultipartPart {
  std::string name;
  std::string data;                       // the part's bytes
  std::optional<std::string> filename;    // sent as a file part when set
  std::optional<std::string> content_type;
};

// A request body still being made while it is sent: read in pieces as
// they come, from any thread libcurl calls on (the sending one).
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Copies the next bytes, at most `room`'s size, into `room`, waiting for
  // them while the body is still being made: how many, 0 at its end, none
  // when the body cannot be made (the exchange then fails as Aborted).
  virtual std::optional<std::size_t> read(std::span<char> room) = 0;
  // Starts the body again from its first byte, for a redirect followed
  // with it; false when it cannot be (the exchange fails as Aborted).
  virtual bool restart() = 0;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;  // sent as is when not empty (set Content-Type yourself)
  // Sent instead of `body` when set: a large body the caller goes on
  // reading while it is sent (a back-up checksummed meanwhile), shared
  // rather than copied.
  std::shared_ptr<const std::string> shared_body;
  // Sent instead of either when set: a body sent as it is made, its length
  // unknown (chunked), and sent again from its start on a followed
  // redirect as `body` is.
  std::shared_ptr<BodyStream> body_stream;
  std::vector<MultipartPart> multipart;  // a multipart/form-data body when not empty
  std::chrono::milliseconds timeout{30'000};  // the whole exchange, redirects included; zero: none
  // When not zero: the answer's head must arrive within this time from the
  // start of the exchange (a server that takes the request and says
  // nothing is given up on), and `timeout` then bounds the body alone,
  // counted from the head. Either running out fails as Timeout. Checked
  // about once a second.
  std::chrono::milliseconds head_timeout{0};
  std::chrono::milliseconds connect_timeout{10'000};
  int max_redirects = 10;          // 0: do not follow redirects
  // Where a followed redirect may lead. kAny: any http or https address.
  // kSameOrigin: only the scheme, host and port of `url`, and never as a
  // GET that drops the request's method and body: such a redirect is not
  // followed, and the exchange fails as RedirectRefused, its message naming
  // the address it led to (without its query, which may hold a secret).
  enum class Redirects { kAny, kSameOrigin };
  Redirects redirects = Redirects::kAny;
  std::size_t max_body_size = 0;   // 0: no cap; otherwise larger answers fail
  // Receives the body in pieces instead of collecting it; return false to
  // stop the transfer (it then fails as aborted).
  std::function<bool(std::string_view)> on_chunk;
  // The most bytes one read of the socket takes (libcurl's receive
  // buffer, at most 512 KiB); zero: libcurl's own, 16 KiB. A download of
  // many megabytes takes fewer reads and waits on the socket; the body
  // still comes to `on_chunk` in pieces of at most 16 KiB.
  std::size_t receive_buffer = 0;
  // Called once with the final answer's status and headers, before its
  // first body byte; lets a streamed download learn its announced length.
  std::function<void(long status, const Headers&)> on_headers;
  // Polled while the exchange runs; true stops it at once (it then fails
  // as aborted). Lets an owner that gives up on a request free its thread.
  std::function<bool()> cancelled;
  // How often `cancelled` is asked while the exchange waits on the network;
  // zero: as the transfer reports its progress (about once a second when
  // nothing arrives). A pooled request keeps its connection either way; a
  // cancelled one closes it.
  std::chrono::milliseconds cancel_poll{0};
  // Names resolved to addresses of this machine's choosing, each
  // "host:port:address", and a file of certificate authorities trusted
  // instead of the system's: for tests that reach a service's own host
  // name on a local server.
  std::vector<std::string> resolve;
  std::string ca_file;
  // Quotes a form part's name and file name with backslashes ("a\"b")
  // rather than percent escapes, for services that read them so.
  bool backslash_escaped_form_names = false;
};

struct Response {
  long status = 0;
  Headers headers;  // in the order received; names as the server wrote them
  std::string body;
  std::string url;  // after redirects

  // The first header of that name, compared without letter case.
  std::optional<std::string> header(std::string_view name) const;
  bool ok() const { return status >= 200 && status < 300; }
};

struct HttpError {
  enum class Kind {
    InvalidRequest,
    Connect,
    Timeout,
    Tls,
    TooManyRedirects,
    RedirectRefused,
    TooLarge,
    Aborted,
    Transfer
  };
  Kind kind;
  std::string message;
  // The status of an answer whose body failed to arrive in full; 0 when no
  // answer came (or only a redirect's).
  long status = 0;

  std::string text() const { return message; }
};

struct ClientOptions {
  std::string user_agent;
  // Where the client keeps connections between requests; none: each
  // request opens its own. Clients made with the same pool share it.
  std::shared_ptr<ConnectionPool> connections;
  // Every request goes straight to its server, whatever the proxy settings
  // of the environment say.
  bool no_proxy = false;
  // Probes an idle connection after this long; zero: none.
  std::chrono::seconds tcp_keepalive_idle{0};
};

class Client {
 public:
  explicit Client(ClientOptions options = {});

  // Sends one request. Any HTTP status is an answer; only a failed exchange
  // is an error.
  std::expected<Response, HttpError> send(const Request& request) const;

 private:
  ClientOptions options_;
};

}  // namespace tvl_http
