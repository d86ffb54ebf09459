#pragma once

// Connections kept open between requests. A `Client` made with a pool
// (`ClientOptions::connections`) takes a transfer from it for each request
// and gives it back when the exchange has ended, with the one connection
// that transfer last used still open, so that the next request to the same
// server skips the connect and TLS hand-shake. A request that asks for its
// cancel often (`Request::cancel_poll`) is pooled the same way. A transfer
// whose exchange failed or was cancelled is closed rather than kept, so a
// connection left in the middle of an answer never serves another request.
//
// At most `max_idle` transfers to one server (scheme, host and port) wait
// in the pool, each holding at most one connection: requests running at the
// same time each have their own, and what comes back while that server's
// share is full is closed. So no more than `max_idle` connections to a
// server stay open between requests, whatever ran at once. A connection
// that waited `max_idle_age` is closed by the pool, whether or not another
// request comes. Every operation is safe from any thread; the destructor
// closes what is kept, and must not run while a request of a client that
// shares the pool is in flight.

#include <chrono>
#include <cstddef>
#include <memory>

namespace tvl_http {

class ConnectionPool {
 public:
  static constexpr std::size_t kDefaultIdle = 6;
  // Below the two minutes after which libcurl itself no longer trusts an
  // idle connection, and below the idle limits common servers keep.
  static constexpr std::chrono::milliseconds kDefaultIdleAge{90'000};

  explicit ConnectionPool(std::size_t max_idle = kDefaultIdle,
                          std::chrono::milliseconds max_idle_age = kDefaultIdleAge);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // At most how many connections to one server wait.
  std::size_t max_idle() const;
  std::chrono::milliseconds max_idle_age() const;
  // How many transfers wait in the pool now, to every server.
  std::size_t idle() const;

  struct Impl;

 private:
  friend class Client;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tvl_http
