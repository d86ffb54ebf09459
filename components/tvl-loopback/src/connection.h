#pragma once

// One client connection of a loopback server without its socket: the bytes the
// client sent go in, the requests that pass the access checks go out to be
// answered, their answers come back, and the bytes to send go out. The
// first bytes decide the protocol: the HTTP/2 connection preface starts an
// HTTP/2 session (plain TCP, prior knowledge); anything else is HTTP/1.1
// with keep-alive.
//
// Requests stay small: a request line and headers of at most 8 KiB (a
// header block of that size on HTTP/2), and no body unless the connection
// takes bodies (HTTP/1.1 only), then one of at most its `max_body` bytes,
// read only once the request's head passed the access checks. HTTP/1.1
// takes one request at a time and reads nothing more until it is answered;
// HTTP/2 takes at most 100 streams at once.
//
// Not thread-safe: one connection is driven from one strand.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "access.h"
#include "tvl_loopback/answer.h"

namespace tvl_loopback {

// The largest request head taken: request line and headers.
inline constexpr std::size_t kMaxRequestHead = 8 * 1024;
// The most HTTP/2 streams open at once on one connection.
inline constexpr std::uint32_t kMaxStreams = 100;
// About how many bytes of HTTP/2 frames one `take_output` hands on.
inline constexpr std::size_t kOutputPart = 256 * 1024;

// Where a connection stands, for its time-outs: a request's head is being
// read (from the connection's start until its first request is complete,
// and from the first byte of each later one); a request is being answered;
// or it is idle (nothing asked and nothing begun, or finished while its
// last bytes go out). Bytes that begin no request (HTTP/2's settings and
// pings) leave an idle connection idle.
enum class ConnectionPhase { kHead, kBusy, kIdle };

// A request that passed the access checks, to be answered through
// `Connection::answer` with the same stream (0 on HTTP/1.1).
struct Dispatched {
  std::int32_t stream = 0;
  Request request;
};

// What a connection takes besides bodiless HTTP/1.1 requests.
struct Intake {
  // Whether a client that opens with the HTTP/2 preface speaks HTTP/2;
  // otherwise the preface is an HTTP/1.1 request that cannot be read.
  bool http2 = true;
  // The longest request body taken; 0: a request with a body is refused
  // (413) before any of it is read.
  std::size_t max_body = 0;
};

// A run of bytes to send and the string that holds them, which whoever
// else sends the same bytes shares.
struct OutputPiece {
  std::shared_ptr<const std::string> holder;
  std::string_view bytes;
};

// The bytes to send, in order. Small writes are gathered into one piece; a
// shared body becomes a piece of its own without being copied, so that a
// large answer that many connections send at once is held once.
class Output {
 public:
  void append(std::string_view bytes) { tail_.append(bytes); }
  void append_shared(std::shared_ptr<const std::string> bytes);
  // `bytes`, which lie in what `holder` holds.
  void append_shared(std::shared_ptr<const std::string> holder, std::string_view bytes);
  void append(Output&& other);
  std::size_t size() const;
  bool empty() const { return pieces_.empty() && tail_.empty(); }
  // Everything appended so far, in order; the output is empty afterwards.
  std::vector<OutputPiece> take();

 private:
  void seal();

  std::vector<OutputPiece> pieces_;
  std::string tail_;
};

class Protocol;

class Connection {
 public:
  // Taken by reference to an rvalue along the way, as `Protocol::Submit`
  // takes the request: it is moved once, into the `Dispatched`.
  using Dispatch = std::function<void(Dispatched&&)>;

  // `dispatch` may call `answer` before it returns.
  Connection(AccessRules rules, Dispatch dispatch, Intake intake = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Bytes read from the client.
  void receive(std::string_view bytes);
  // The client sends nothing more (end of stream or a read error).
  void receive_end();
  // The answer to a dispatched request; one for a stream that has gone
  // away is dropped.
  void answer(std::int32_t stream, Answer answer);
  // Takes no further request: what is in progress is answered, then the
  // connection finishes. An idle one finishes at once.
  void shut_down();
  // While an endless answer is being sent: more of it. Dropped otherwise.
  void send_more(std::string_view bytes);
  // Whether an endless answer is being sent now.
  bool streaming() const;

  // The bytes to send now; empty when there are none. An HTTP/2
  // connection hands a long answer on in parts of about `kOutputPart`,
  // the next once these are taken.
  Output take_output();
  // Whether bytes from the client are wanted now.
  bool wants_input() const;
  // Whether the connection is over: close it once the bytes taken so far
  // are sent.
  bool finished() const;
  ConnectionPhase phase() const;

 private:
  // Called for each complete request head: dispatches it or answers 403.
  void submit(std::int32_t stream, Request&& request, const RequestOrigin& origin);

  AccessRules rules_;
  Dispatch dispatch_;
  Intake intake_;
  std::string preface_;  // the first bytes, until the protocol is known
  bool ended_ = false;   // the client ended before the protocol was known
  bool shut_ = false;
  std::unique_ptr<Protocol> protocol_;
};

}  // namespace tvl_loopback
