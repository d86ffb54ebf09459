#pragma once

// One running server of the local API: a listening socket on 127.0.0.1, on
// a runtime of its own whose workers serve the connections (and answer an
// item with one record read) and whose blocking pool runs the lists and
// the walks of the account's group tree.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "tvl_db/database.h"

namespace tvl_local_api {

class Server {
 public:
  // Binds 127.0.0.1:`port` (address reuse, the system's largest backlog)
  // and starts accepting. Fails with the system's text when the port
  // cannot be bound or the runtime cannot be made.
  static std::expected<std::unique_ptr<Server>, std::string> start(std::shared_ptr<tvl_db::Database> db,
                                                                  std::uint16_t port);

  // Closes the listening socket, lets every connection finish what it is
  // doing (answers in progress are sent, idle connections close) for at
  // most `drain`, closes those still open, and stops the runtime, waiting
  // for store reads already running. Once it returns nothing of the server
  // runs and the port is free. Idempotent.
  void stop(std::chrono::milliseconds drain);

  // Stops without waiting for connections.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;

  struct State;

 private:
  explicit Server(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tvl_local_api
