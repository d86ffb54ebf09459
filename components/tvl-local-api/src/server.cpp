#include "server.h"

#include <unistd.h>

#include <array>
// Optimised builds see a null dereference in Asio's scheduler where the
// reactor hands a finished socket operation back to it; that pointer is the
// scheduler of a live io_context.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <asio.hpp>
#pragma GCC diagnostic pop
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "connection.h"
#include "orvane_utils/log.h"
#include "peer_user.h"
#include "tvl_local_api/routes.h"
#include "tvl_runtime/runtime.h"

namespace tvl_local_api {

namespace {

namespace log = orvane_utils::log;
using asio::ip::tcp;

constexpr std::string_view kLogTarget = "tvl_local_api";
constexpr std::size_t kReadSize = 16 * 1024;
// How long a finished connection reads and drops what its client still
// sends before it closes.
constexpr std::chrono::seconds kLinger{1};

// Accept failures that say the process is out of a resource: accepting is
// paused for a second. Any other failure concerns one connection, which is
// skipped.
bool out_of_resources(const std::error_code& error) {
  if (error.category() != asio::error::get_system_category()) return false;
  const int code = error.value();
  return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

sockaddr_in v4_address(const tcp::endpoint& endpoint) {
  sockaddr_in address{};
  std::memcpy(&address, endpoint.data(), std::min<std::size_t>(sizeof address, endpoint.size()));
  return address;
}

// Whether the program at the other end runs as this process's user; the
// connection is served only then (a failed lookup counts as another user).
bool peer_is_user(const tcp::endpoint& remote, const tcp::endpoint& local) {
  if (!remote.address().is_v4() || !local.address().is_v4()) return false;
  const auto owner = tcp_peer_user(v4_address(remote), v4_address(local));
  if (!owner) {
    log::warn(kLogTarget, "[LocalAPI] refusing {}:{}: {}", remote.address().to_string(), remote.port(),
              owner.error());
    return false;
  }
  if (*owner != ::geteuid()) {
    log::warn(kLogTarget, "[LocalAPI] refusing {}:{}: it belongs to user {}", remote.address().to_string(),
              remote.port(), *owner);
    return false;
  }
  return true;
}

Answer internal_error() { return {500, R"({"message":"Internal error"})", "application/json"}; }

}  // namespace

class Session;

struct Server::State {
  State(std::shared_ptr<tvl_db::Database> database, std::uint16_t listen_port)
      : db(std::move(database)),
        routes(std::make_shared<const Routes>(db)),
        port(listen_port),
        runtime(std::make_unique<tvl_runtime::Runtime>()),
        acceptor(asio::make_strand(runtime->io_context())),
        retry(acceptor.get_executor()) {}

  void accept();
  void serve(tcp::socket socket);
  // Records an open connection; false once the server is stopping.
  bool enter(const std::shared_ptr<Session>& session);
  void leave(Session* session);

  std::shared_ptr<tvl_db::Database> db;
  std::shared_ptr<const Routes> routes;
  std::uint16_t port;
  // First, so that it goes last: the sockets below belong to its loop.
  std::unique_ptr<tvl_runtime::Runtime> runtime;
  tcp::acceptor acceptor;
  asio::steady_timer retry;

  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_map<Session*, std::weak_ptr<Session>> open;
  bool stopping = false;
};

// One accepted connection: its socket on a strand of its own, and the
// protocol state it drives. Handlers and blocking jobs hold it alive; it
// never holds the server, which outlives every handler.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server::State& server, tcp::socket socket, AccessRules rules)
      : server_(server),
        executor_(socket.get_executor()),
        socket_(std::move(socket)),
        connection_(rules, [this](Dispatched request) { dispatch(std::move(request)); }) {}

  void start() {
    asio::dispatch(executor_, [self = shared_from_this()] { self->pump(); });
  }
  void shut_down() {
    asio::post(executor_, [self = shared_from_this()] {
      if (self->closed_) return;
      self->connection_.shut_down();
      self->pump();
    });
  }
  void force_close() {
    asio::post(executor_, [self = shared_from_this()] { self->close(); });
  }

 private:
  // An answer that takes no time to make (no store, or one record read) is
  // made here at once: two trips between threads would cost the request
  // far more than making it. Lists and walks of the group tree run on the
  // blocking pool, and their answer comes back on this connection's strand.
  void dispatch(Dispatched request) {
    std::optional<Answer> quick;
    try {
      quick = server_.routes->answer_quickly(request.method, request.target);
    } catch (...) {
      quick = internal_error();
    }
    if (quick) {
      connection_.answer(request.stream, std::move(*quick));
      return;
    }
    server_.runtime->spawn_blocking(
        [self = shared_from_this(), routes = server_.routes, request = std::move(request)]() mutable {
          Answer answer = Session::answer(*routes, request);
          asio::post(self->executor_, [self, stream = request.stream, answer = std::move(answer)]() mutable {
            if (self->closed_) return;
            self->guarded([&] { self->connection_.answer(stream, std::move(answer)); });
          });
        });
  }

  static Answer answer(const Routes& routes, const Dispatched& request) {
    try {
      return routes.answer(request.method, request.target);
    } catch (...) {
      return internal_error();
    }
  }

  // Runs one step of the protocol; a failure inside it (out of memory)
  // ends this connection only.
  template <class Step>
  void guarded(Step step) {
    try {
      step();
      pump();
    } catch (const std::exception& e) {
      log::error(kLogTarget, "[LocalAPI] connection failed: {}", e.what());
      close();
    }
  }

  void pump() {
    if (closed_ || lingering_) return;
    pending_ += connection_.take_output();
    if (!writing_ && !pending_.empty()) write();
    if (!reading_ && connection_.wants_input()) read();
    if (!writing_ && pending_.empty() && connection_.finished()) linger();
  }

  // Ends the connection once its last answer is sent. With bytes of the
  // client still unread (the body of a refused request), closing would
  // reset the connection and the client could lose the answer that refused
  // it: this side then stops sending and reads and drops what arrives for a
  // moment before the socket closes.
  void linger() {
    std::error_code ignored;
    if (socket_.available(ignored) == 0) {
      close();
      return;
    }
    lingering_ = true;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    linger_.expires_after(kLinger);
    linger_.async_wait([self = shared_from_this()](const std::error_code& error) {
      if (!error) self->close();
    });
    if (!reading_) read();
  }

  void read() {
    reading_ = true;
    socket_.async_read_some(asio::buffer(buffer_),
                            [self = shared_from_this()](const std::error_code& error, std::size_t size) {
                              self->reading_ = false;
                              if (self->closed_) return;
                              if (self->lingering_) {
                                if (error) {
                                  self->close();
                                } else {
                                  self->read();
                                }
                                return;
                              }
                              self->guarded([&] {
                                if (error) {
                                  self->connection_.receive_end();
                                } else {
                                  self->connection_.receive({self->buffer_.data(), size});
                                }
                              });
                            });
  }

  void write() {
    writing_ = true;
    sending_ = std::exchange(pending_, {});
    asio::async_write(socket_, asio::buffer(sending_),
                      [self = shared_from_this()](const std::error_code& error, std::size_t) {
                        self->writing_ = false;
                        if (self->closed_) return;
                        if (error) {
                          self->close();
                          return;
                        }
                        self->pump();
                      });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    linger_.cancel();
    std::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    server_.leave(this);
  }

  Server::State& server_;
  tcp::socket::executor_type executor_;
  tcp::socket socket_;
  Connection connection_;
  asio::steady_timer linger_{executor_};
  std::array<char, kReadSize> buffer_{};
  std::string pending_;  // taken from the connection, not yet being written
  std::string sending_;  // being written
  bool reading_ = false;
  bool writing_ = false;
  bool lingering_ = false;
  bool closed_ = false;
};

void Server::State::accept() {
  if (!acceptor.is_open()) return;
  acceptor.async_accept(asio::make_strand(runtime->io_context()),
                        [this](const std::error_code& error, tcp::socket socket) {
                          if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
                          if (!error) {
                            serve(std::move(socket));
                          } else if (out_of_resources(error)) {
                            log::error(kLogTarget, "[LocalAPI] accept error: {}", error.message());
                            retry.expires_after(std::chrono::seconds(1));
                            retry.async_wait([this](const std::error_code& waited) {
                              if (!waited) accept();
                            });
                            return;
                          }
                          accept();
                        });
}

void Server::State::serve(tcp::socket socket) {
  std::error_code remote_error;
  std::error_code local_error;
  const auto remote = socket.remote_endpoint(remote_error);
  const auto local = socket.local_endpoint(local_error);
  if (remote_error || local_error) return;  // already gone
  socket.set_option(tcp::no_delay(true), remote_error);
  const AccessRules rules{port, peer_is_user(remote, local)};
  auto session = std::make_shared<Session>(*this, std::move(socket), rules);
  if (enter(session)) session->start();
}

bool Server::State::enter(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mutex);
  if (stopping) return false;
  open.emplace(session.get(), session);
  return true;
}

void Server::State::leave(Session* session) {
  {
    std::lock_guard lock(mutex);
    open.erase(session);
  }
  changed.notify_all();
}

Server::Server(std::unique_ptr<State> state) : state_(std::move(state)) {}

Server::~Server() { stop(std::chrono::milliseconds(0)); }

std::uint16_t Server::port() const { return state_->port; }

std::expected<std::unique_ptr<Server>, std::string> Server::start(std::shared_ptr<tvl_db::Database> db,
                                                                  std::uint16_t port) {
  std::unique_ptr<State> state;
  try {
    state = std::make_unique<State>(std::move(db), port);
  } catch (const std::system_error& e) {
    log::error(kLogTarget, "[LocalAPI] failed to create runtime: {}", e.code().message());
    return std::unexpected(e.code().message());
  }
  // IPv4 loopback only: the IPv6 loopback and every other address of the
  // machine stay closed.
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  std::error_code error;
  state->acceptor.open(endpoint.protocol(), error);
  if (!error) state->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) state->acceptor.bind(endpoint, error);
  if (!error) state->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    log::error(kLogTarget, "[LocalAPI] bind 127.0.0.1:{} failed: {}", port, error.message());
    state->runtime->shutdown();
    return std::unexpected(error.message());
  }
  State& running = *state;
  asio::post(running.acceptor.get_executor(), [&running] { running.accept(); });
  return std::unique_ptr<Server>(new Server(std::move(state)));
}

void Server::stop(std::chrono::milliseconds drain) {
  State& state = *state_;
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lock(state.mutex);
    if (state.stopping) return;
    state.stopping = true;
    for (const auto& [key, session] : state.open) {
      if (auto held = session.lock()) sessions.push_back(std::move(held));
    }
  }
  asio::post(state.acceptor.get_executor(), [&state] {
    std::error_code ignored;
    state.acceptor.close(ignored);
    state.retry.cancel();
  });
  for (const auto& session : sessions) session->shut_down();
  sessions.clear();

  {
    std::unique_lock lock(state.mutex);
    state.changed.wait_for(lock, drain, [&] { return state.open.empty(); });
    // Connections still busy after the drain (a client that does not read
    // its answer, a stream that never ends) are closed.
    for (const auto& [key, session] : state.open) {
      if (auto held = session.lock()) held->force_close();
    }
    state.changed.wait_for(lock, std::chrono::seconds(1), [&] { return state.open.empty(); });
  }
  state.runtime->shutdown();
  std::error_code ignored;
  state.acceptor.close(ignored);
}

}  // namespace tvl_local_api
