#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
// Optimised builds see a null dereference in Asio's scheduler where the
// reactor hands a finished socket operation back to it; that pointer is the
// scheduler of a live io_context.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <asio.hpp>
#pragma GCC diagnostic pop
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "connection.h"
#include "orvane_utils/log.h"
#include "peer_user.h"
#include "refusal_log.h"
#include "tvl_loopback/loopback_server.h"
#include "tvl_runtime/runtime.h"

namespace tvl_loopback {

namespace {

namespace log = orvane_utils::log;
using asio::ip::tcp;
using TimePoint = std::chrono::steady_clock::time_point;

constexpr std::size_t kReadSize = 16 * 1024;
// How long a finished connection reads and drops what its client still
// sends before it closes.
constexpr std::chrono::seconds kLinger{1};
// Connections taken from the backlog before other work on the acceptor's
// strand (the deadlines) gets its turn.
constexpr int kAcceptBatch = 256;
constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();
constexpr unsigned kMostLoops = 8;

class SteadyClock final : public ServerClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

// Accept failures that say the process is out of a resource: accepting is
// paused for a second. Any other failure concerns one connection, which is
// skipped.
bool out_of_resources(int code) { return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM; }

std::string address_text(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return fmt::format("{}:{}", text, ntohs(address.sin_port));
}

// The connections a server may hold in all: the limit asked for, within
// half of the descriptors this process may open.
std::size_t connection_limit(std::size_t asked) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return asked;
  return std::min<std::size_t>(asked, std::max<rlim_t>(limit.rlim_cur / 2, 1));
}

std::int64_t ticks(TimePoint at) { return at.time_since_epoch().count(); }

Answer internal_error() { return {500, R"({"message":"Internal error"})", "application/json"}; }

// The connections' event loops, one thread each, every connection on one
// of them for its life. One loop shared by several threads hands each
// ready socket from the thread that waited on it to another that runs it,
// a switch between threads for every small request that cost more than
// the request itself.
//
// One loop per core, up to eight: a small answer costs a loop mostly the
// system's work of sending it, so the requests a loop answers in a second
// are bounded whatever it does, and a client that keeps a few connections
// busy (a script, a tool, a load test) is answered as fast as the cores
// it can reach allow. An idle loop costs its thread and three descriptors.
class ConnectionLoops {
 public:
  ConnectionLoops() {
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, kMostLoops);
    for (unsigned i = 0; i < count; ++i) {
      auto& loop = loops_.emplace_back(std::make_unique<Loop>());
      // A loop opens its descriptors with its first socket: opened now, the
      // server's descriptors at rest are all it has from its start.
      { const tcp::socket probe(loop->io); }
      loop->thread = std::thread([&io = loop->io] {
        for (;;) {
          try {
            io.run();
            return;
          } catch (const std::exception& e) {
            log::error("tvl_loopback", "[Loopback] connection loop failed: {}", e.what());
          }
        }
      });
    }
  }
  ~ConnectionLoops() { stop(); }
  ConnectionLoops(const ConnectionLoops&) = delete;
  ConnectionLoops& operator=(const ConnectionLoops&) = delete;

  // Only from the acceptor's strand.
  asio::io_context& next() { return loops_[next_++ % loops_.size()]->io; }

  // Ends every loop and waits for its thread; what is still queued is
  // dropped. Idempotent.
  void stop() {
    for (auto& loop : loops_) {
      loop->guard.reset();
      loop->io.stop();
    }
    for (auto& loop : loops_) {
      if (loop->thread.joinable()) loop->thread.join();
    }
  }

 private:
  struct Loop {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    std::thread thread;
  };
  std::vector<std::unique_ptr<Loop>> loops_;
  std::size_t next_ = 0;
};

}  // namespace

std::shared_ptr<const ServerClock> steady_server_clock() {
  static const auto clock = std::make_shared<const SteadyClock>();
  return clock;
}

class Session;

struct LoopbackServer::State {
  State(std::shared_ptr<const RequestHandler> answers, ServerOptions server_options, std::uint16_t listen_port)
      : handler(std::move(answers)),
        options(std::move(server_options)),
        clock(options.clock ? options.clock : steady_server_clock()),
        limit(connection_limit(options.limits.connections)),
        port(listen_port),
        runtime(std::make_unique<tvl_runtime::Runtime>()),
        acceptor(asio::make_strand(runtime->io_context())),
        retry(acceptor.get_executor()),
        sweeper(acceptor.get_executor()),
        refusals(options.log_tag, options.log_target) {}

  // On the acceptor's strand.
  void accept();
  void admit(int fd, const sockaddr_in& peer);
  void refuse(int fd, Refusal reason, uid_t user, const sockaddr_in& peer, std::string_view detail);
  void arm_sweep();
  void sweep();

  enum class Entry { kEntered, kStopping, kUserLimit, kLimit };
  // Whether a connection of `user` may enter now.
  Entry room_for(uid_t user) const;
  Entry enter(const std::shared_ptr<Session>& session, uid_t user);
  void leave(Session* session, uid_t user);

  std::shared_ptr<const RequestHandler> handler;
  ServerOptions options;
  std::shared_ptr<const ServerClock> clock;
  std::size_t limit;
  std::uint16_t port;
  // First, so that they go last: the sockets below belong to their loops.
  std::unique_ptr<tvl_runtime::Runtime> runtime;
  ConnectionLoops loops;
  tcp::acceptor acceptor;
  asio::steady_timer retry;
  asio::steady_timer sweeper;
  // The acceptor strand's own.
  PeerUsers peers;
  RefusalLog refusals;
  bool sweeping = false;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::unordered_map<Session*, std::weak_ptr<Session>> open;
  std::unordered_map<uid_t, std::size_t> per_user;
  bool stopping = false;
};

// One accepted connection: its socket on a strand of its own, the protocol
// state it drives, and its deadline. Handlers and blocking jobs hold it
// alive; it never holds the server, which outlives every handler.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(LoopbackServer::State& server, tcp::socket socket, uid_t user)
      : server_(server),
        user_(user),
        executor_(socket.get_executor()),
        socket_(std::move(socket)),
        connection_(AccessRules{server.port, true}, [this](Dispatched&& request) { dispatch(std::move(request)); },
                    Intake{server.options.http2, server.options.max_body}),
        since_(server.clock->now()) {
    track();
  }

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

  // Any thread.
  bool due(TimePoint now) const { return ticks(now) >= deadline_.load(std::memory_order_relaxed); }
  // Closes the connection when its deadline has passed; the sweep that
  // found it may be older than the connection's latest step.
  void expire() {
    asio::post(executor_, [self = shared_from_this()] {
      if (self->closed_ || !self->due(self->server_.clock->now())) return;
      if (self->connection_.streaming() && self->stream_) {
        self->guarded([&] {
          self->connection_.send_more(self->stream_->beat);
          self->beat_since_ = self->server_.clock->now();
        });
        return;
      }
      log::debug(self->server_.options.log_target, "{} closing a connection that {}", self->server_.options.log_tag,
                 self->phase_ == ConnectionPhase::kHead ? "sent no complete request in time" : "stayed idle");
      self->close();
    });
  }

 private:
  // An answer that takes no time to make (no store, or one record read) is
  // made here at once: two trips between threads would cost the request
  // far more than making it. The rest runs on the blocking pool, and its
  // answer comes back on this connection's strand.
  void dispatch(Dispatched&& request) {
    std::optional<Answer> quick;
    try {
      quick = server_.handler->answer_quickly(request.request);
    } catch (...) {
      quick = internal_error();
    }
    if (quick) {
      deliver(request.stream, std::move(*quick));
      return;
    }
    server_.runtime->spawn_blocking(
        [self = shared_from_this(), handler = server_.handler, request = std::move(request)]() mutable {
          Answer answer = Session::answer(*handler, request);
          asio::post(self->executor_, [self, stream = request.stream, answer = std::move(answer)]() mutable {
            if (self->closed_) return;
            self->guarded([&] { self->deliver(stream, std::move(answer)); });
          });
        });
  }

  void deliver(std::int32_t stream, Answer answer) {
    if (answer.stream) {
      stream_ = answer.stream;
      beat_since_ = server_.clock->now();
    }
    connection_.answer(stream, std::move(answer));
  }

  static Answer answer(const RequestHandler& handler, const Dispatched& request) {
    try {
      return handler.answer(request.request);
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
      log::error(server_.options.log_target, "{} connection failed: {}", server_.options.log_tag, e.what());
      close();
    }
  }

  void pump() {
    if (closed_ || lingering_) return;
    pending_.append(connection_.take_output());
    // Before any byte goes out: the client may act on the answer (and its
    // clock move on) before the write's call returns.
    track();
    if (!writing_ && !pending_.empty()) write();
    if (!reading_ && connection_.wants_input()) read();
    if (!writing_ && pending_.empty() && connection_.finished()) linger();
  }

  // The deadline of where the connection stands now, counted from when it
  // came to stand there: a head from its first byte, idleness from the end
  // of the last request.
  void track() {
    const ConnectionPhase phase = connection_.phase();
    if (phase != phase_) {
      phase_ = phase;
      since_ = server_.clock->now();
    }
    const auto& limits = server_.options.limits;
    std::int64_t deadline = kNoDeadline;
    if (phase_ == ConnectionPhase::kHead) deadline = ticks(since_ + limits.head_timeout);
    if (phase_ == ConnectionPhase::kIdle) deadline = ticks(since_ + limits.idle_timeout);
    // An endless answer's next beat is its deadline: it is never idle.
    if (stream_ && connection_.streaming()) deadline = ticks(beat_since_ + stream_->every);
    deadline_.store(deadline, std::memory_order_relaxed);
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

  // The pieces go out as one gathered write: a shared body is sent from
  // where it is held.
  void write() {
    writing_ = true;
    sending_ = pending_.take();
    buffers_.clear();
    for (const auto& piece : sending_) buffers_.emplace_back(piece.bytes.data(), piece.bytes.size());
    asio::async_write(socket_, buffers_,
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
    // Its buffers go with the connection, not with the last handler that
    // still holds it.
    pending_ = {};
    sending_ = {};
    buffers_ = {};
    server_.leave(this, user_);
  }

  LoopbackServer::State& server_;
  uid_t user_;
  tcp::socket::executor_type executor_;
  tcp::socket socket_;
  Connection connection_;
  asio::steady_timer linger_{executor_};
  std::array<char, kReadSize> buffer_{};
  Output pending_;                    // taken from the connection, not yet being written
  std::vector<OutputPiece> sending_;  // being written
  std::vector<asio::const_buffer> buffers_;  // over `sending_`
  ConnectionPhase phase_ = ConnectionPhase::kHead;
  TimePoint since_;
  std::optional<AnswerStream> stream_;  // of the endless answer being sent
  TimePoint beat_since_;
  std::atomic<std::int64_t> deadline_{kNoDeadline};
  bool reading_ = false;
  bool writing_ = false;
  bool lingering_ = false;
  bool closed_ = false;
};

void LoopbackServer::State::accept() {
  if (!acceptor.is_open()) return;
  acceptor.async_wait(tcp::acceptor::wait_read, [this](const std::error_code& error) {
    if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
    for (int taken = 0; taken < kAcceptBatch; ++taken) {
      sockaddr_in peer{};
      socklen_t size = sizeof peer;
      // Close-on-exec from the start: a program started by another thread
      // at the wrong moment would keep the connection open.
      const int fd = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer), &size,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        admit(fd, peer);
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (out_of_resources(errno)) {
        log::error(options.log_target, "{} accept error: {}", options.log_tag,
                   std::system_category().message(errno));
        retry.expires_after(std::chrono::seconds(1));
        retry.async_wait([this](const std::error_code& waited) {
          if (!waited) accept();
        });
        return;
      }
      // Any other failure was one connection's, gone before it was taken.
    }
    accept();
  });
}

void LoopbackServer::State::refuse(int fd, Refusal reason, uid_t user, const sockaddr_in& peer,
                                   std::string_view detail) {
  refusals.refused(reason, user, address_text(peer), detail, clock->now());
  ::close(fd);
  arm_sweep();
}

// Another user's connection is closed before a byte of it is read: what
// it sends is never parsed, buffered or answered, and it holds nothing of
// this process beyond the moment of its accept.
void LoopbackServer::State::admit(int fd, const sockaddr_in& peer) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET) {
    ::close(fd);
    return;
  }
  const auto owner = peers.owner(peer, local);
  if (!owner) {
    refuse(fd, Refusal::kUnknownUser, 0, peer, owner.error());
    return;
  }
  if (*owner != ::geteuid()) {
    refuse(fd, Refusal::kOtherUser, *owner, peer, fmt::format("it belongs to user {}", *owner));
    return;
  }

  // Only this strand adds connections, so the room seen here is still
  // there when the connection enters.
  switch (room_for(*owner)) {
    case Entry::kEntered:
      break;
    case Entry::kStopping:
      ::close(fd);
      return;
    case Entry::kUserLimit:
      refuse(fd, Refusal::kUserLimit, *owner, peer,
             fmt::format("user {} has {} connections open", *owner, options.limits.connections_per_user));
      return;
    case Entry::kLimit:
      refuse(fd, Refusal::kLimit, 0, peer, fmt::format("{} connections are open", limit));
      return;
  }
  tcp::socket socket(loops.next());
  std::error_code error;
  socket.assign(tcp::v4(), fd, error);
  if (error) {
    ::close(fd);
    return;
  }
  socket.set_option(tcp::no_delay(true), error);
  auto session = std::make_shared<Session>(*this, std::move(socket), *owner);
  if (enter(session, *owner) != Entry::kEntered) return;
  session->start();
  arm_sweep();
}

void LoopbackServer::State::arm_sweep() {
  if (sweeping || !acceptor.is_open()) return;
  sweeping = true;
  sweeper.expires_after(options.limits.sweep);
  sweeper.async_wait([this](const std::error_code& error) {
    sweeping = false;
    if (!error) sweep();
  });
}

// Looks at every deadline; runs while a connection is open or refusals
// wait to be told, so that an idle server wakes for nothing.
void LoopbackServer::State::sweep() {
  const TimePoint now = clock->now();
  const bool counting = refusals.flush(now);
  std::vector<std::shared_ptr<Session>> due;
  bool serving = false;
  {
    std::lock_guard lock(mutex);
    serving = !open.empty();
    for (const auto& [key, weak] : open) {
      if (auto session = weak.lock(); session && session->due(now)) due.push_back(std::move(session));
    }
  }
  for (const auto& session : due) session->expire();
  if (serving || counting) arm_sweep();
}

LoopbackServer::State::Entry LoopbackServer::State::room_for(uid_t user) const {
  std::lock_guard lock(mutex);
  if (stopping) return Entry::kStopping;
  const auto mine = per_user.find(user);
  if (mine != per_user.end() && mine->second >= options.limits.connections_per_user) return Entry::kUserLimit;
  if (open.size() >= limit) return Entry::kLimit;
  return Entry::kEntered;
}

LoopbackServer::State::Entry LoopbackServer::State::enter(const std::shared_ptr<Session>& session, uid_t user) {
  std::lock_guard lock(mutex);
  if (stopping) return Entry::kStopping;
  ++per_user[user];
  open.emplace(session.get(), session);
  return Entry::kEntered;
}

void LoopbackServer::State::leave(Session* session, uid_t user) {
  {
    std::lock_guard lock(mutex);
    if (open.erase(session) != 0) {
      const auto it = per_user.find(user);
      if (it != per_user.end() && --it->second == 0) per_user.erase(it);
    }
  }
  changed.notify_all();
}

LoopbackServer::LoopbackServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

LoopbackServer::~LoopbackServer() { stop(std::chrono::milliseconds(0)); }

std::uint16_t LoopbackServer::port() const { return state_->port; }

std::size_t LoopbackServer::open_connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->open.size();
}

std::expected<std::unique_ptr<LoopbackServer>, std::string> LoopbackServer::start(
    std::uint16_t port, std::shared_ptr<const RequestHandler> handler, ServerOptions options) {
  std::unique_ptr<State> state;
  const std::string tag = options.log_tag;
  const std::string target = options.log_target;
  try {
    state = std::make_unique<State>(std::move(handler), std::move(options), port);
  } catch (const std::system_error& e) {
    log::error(target, "{} failed to create runtime: {}", tag, e.code().message());
    return std::unexpected(e.code().message());
  }
  // IPv4 loopback only: the IPv6 loopback and every other address of the
  // machine stay closed.
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  std::error_code error;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error.assign(errno, std::system_category());
  } else {
    state->acceptor.assign(tcp::v4(), fd, error);
    if (error) ::close(fd);
  }
  if (!error) state->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) state->acceptor.bind(endpoint, error);
  if (!error) state->acceptor.listen(asio::socket_base::max_listen_connections, error);
  // Port 0 asks the system for a free one: the Host rule names the one it gave.
  if (!error && port == 0) state->port = state->acceptor.local_endpoint(error).port();
  if (error) {
    log::error(target, "{} bind 127.0.0.1:{} failed: {}", tag, port, error.message());
    state->runtime->shutdown();
    return std::unexpected(error.message());
  }
  State& running = *state;
  asio::post(running.acceptor.get_executor(), [&running] { running.accept(); });
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(state)));
}

void LoopbackServer::stop(std::chrono::milliseconds drain) {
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
    state.sweeper.cancel();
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
  // After the blocking pool, which posts its answers to the loops.
  state.loops.stop();
  std::error_code ignored;
  state.acceptor.close(ignored);
}

}  // namespace tvl_loopback
