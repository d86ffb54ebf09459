#pragma once

// A server on 127.0.0.1 that answers the programs of the user who runs this
// process and that no other program on the machine can starve: HTTP/1.1
// with keep-alive, and HTTP/2 over plain TCP for a client that opens with
// the HTTP/2 preface, each connection on one of a few event loops of one
// thread each and the slow answers on a runtime's blocking pool, all its
// own. What it answers is its handler's; how it guards itself is this:
//   - a connection whose peer is another user (asked of the kernel at
//     accept; a lookup that fails counts as another user) is closed at
//     once, before anything of it is read;
//   - at most `connections_per_user` connections of one user and
//     `connections` in all are open; one beyond is closed at accept;
//   - a request's line and headers must arrive within `head_timeout` (from
//     the connection's start, or from the first byte of the next request on
//     a kept-alive one), and a connection that asks nothing for
//     `idle_timeout` is closed, on both protocols;
//   - refusals are logged once a minute per reason and peer user, the first
//     at once and the rest counted.
// Every socket it opens is closed on exec, so no program this process
// starts inherits it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tvl_loopback/answer.h"

namespace tvl_loopback {

// The time the server's deadlines are counted in. Safe from any thread.
class ServerClock {
 public:
  virtual ~ServerClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

// The system's steady clock.
std::shared_ptr<const ServerClock> steady_server_clock();

struct ServerLimits {
  std::size_t connections_per_user = 256;
  // Never more than half of the process's descriptor limit (its soft
  // limit when the server starts), so that the rest of the program keeps
  // room to open files.
  std::size_t connections = 1024;
  std::chrono::milliseconds head_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  // How often, on the system's clock, the deadlines are looked at while a
  // connection is open or refusals wait to be told: a deadline is kept to
  // within this.
  std::chrono::milliseconds sweep{std::chrono::milliseconds(250)};
};

struct ServerOptions {
  ServerLimits limits;
  // Null: `steady_server_clock`.
  std::shared_ptr<const ServerClock> clock;
  // The tag its log lines begin with and their target.
  std::string log_tag = "[Loopback]";
  std::string log_target = "tvl_loopback";
  // Whether a client that opens with the HTTP/2 preface speaks HTTP/2.
  bool http2 = true;
  // The longest request body read (HTTP/1.1); 0: every request with a
  // body is refused 413 unread. A longer body is not read either: its
  // request goes to the handler marked `body_too_large`.
  std::size_t max_body = 0;
};

// What a server answers to a request that passed the access checks (see
// access.h): the request in, the answer out. Safe from any thread.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // The answer when making it takes no time worth moving off the
  // connection's thread; none sends the request to `answer` on the
  // server's blocking pool.
  virtual std::optional<Answer> answer_quickly(const Request& request) const = 0;
  virtual Answer answer(const Request& request) const = 0;
};

class LoopbackServer {
 public:
  // Binds 127.0.0.1:`port` (address reuse, the system's largest backlog;
  // 0: a free port the system picks, then `port()`) and starts accepting. Fails with the system's text, logged ("<tag> bind
  // 127.0.0.1:<port> failed: …"), when the port cannot be bound or the
  // runtime cannot be made.
  static std::expected<std::unique_ptr<LoopbackServer>, std::string> start(
      std::uint16_t port, std::shared_ptr<const RequestHandler> handler, ServerOptions options = {});

  // Closes the listening socket, ends endless answers, lets every
  // connection finish what it is doing (answers in progress are sent, idle
  // connections close) for at most `drain`, closes those still open, and stops the runtime, waiting
  // for answers already being made. Once it returns nothing of the server
  // runs and the port is free. Idempotent.
  void stop(std::chrono::milliseconds drain);

  // Stops without waiting for connections.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const;
  // The connections being served now (refused ones never count).
  std::size_t open_connections() const;

  struct State;

 private:
  explicit LoopbackServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tvl_loopback
