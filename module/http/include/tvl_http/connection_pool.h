#pragma once

// Connections kept open between requests. A `Client` made with a pool
// (`ClientOptions::connections`) takes a transfer from it for each request
// and gives it back when the exchange has ended, with the one connection
// that transfer last used still open, so that the next request to the same
// server skips the connect and TLS hand-shake. A transfer whose exchange
// failed is closed rather than kept.
//
// At most `max_idle` transfers wait in the pool, each holding at most one
// connection: requests running at the same time each have their own, and
// what comes back while the pool is full is closed. So no more than
// `max_idle` connections stay open between requests, whatever ran at once.
// Every operation is safe from any thread; the destructor closes what is
// kept, and must not run while a request of a client that shares the pool
// is in flight.

#include <cstddef>
#include <memory>

namespace tvl_http {

class ConnectionPool {
 public:
  static constexpr std::size_t kDefaultIdle = 6;

  explicit ConnectionPool(std::size_t max_idle = kDefaultIdle);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  std::size_t max_idle() const;
  // How many transfers wait in the pool now.
  std::size_t idle() const;

  struct Impl;

 private:
  friend class Client;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tvl_http
