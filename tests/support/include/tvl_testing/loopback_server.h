#pragma once

// A small HTTP server on 127.0.0.1 for tests that fake an outside service.
// Register routes on `server()` before `start`; the destructor stops it and
// joins its thread. It counts the connections it accepted, so that a test
// can tell a client that keeps its connections from one that opens one per
// request.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tvl_testing {

// Serves an httplib server's connections on a pool of threads, one each
// for as long as it stays open, and counts them: those accepted since the
// start and those open now (as the server sees them: a connection the
// client closed counts until the server has read its end).
class ConnectionCounter {
 public:
  ConnectionCounter(httplib::Server& server, std::size_t threads) {
    server.new_task_queue = [threads, counts = counts_] { return new CountingQueue(threads, counts); };
  }

  std::size_t accepted() const { return counts_->accepted.load(); }
  std::size_t open() const { return counts_->open.load(); }

 private:
  struct Counts {
    std::atomic<std::size_t> accepted{0};
    std::atomic<std::size_t> open{0};
  };
  // The server hands each accepted connection to its queue as one task,
  // which returns when the connection is closed.
  class CountingQueue : public httplib::TaskQueue {
   public:
    CountingQueue(std::size_t threads, std::shared_ptr<Counts> counts) : pool_(threads), counts_(std::move(counts)) {}
    void enqueue(std::function<void()> fn) override {
      ++counts_->accepted;
      ++counts_->open;
      pool_.enqueue([fn = std::move(fn), counts = counts_] {
        fn();
        --counts->open;
      });
    }
    void shutdown() override { pool_.shutdown(); }

   private:
    httplib::ThreadPool pool_;
    std::shared_ptr<Counts> counts_;
  };

  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

class LoopbackServer {
 public:
  // `threads` serve the connections, one each for as long as it stays
  // open: a client that keeps several open needs as many.
  explicit LoopbackServer(std::size_t threads = CPPHTTPLIB_THREAD_POOL_COUNT) : counter_(server_, threads) {
    // An answer's head and body go out in two writes; on a kept connection
    // the second would wait for the client's delayed acknowledgement.
    server_.set_tcp_nodelay(true);
  }
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return server_; }

  // Binds a free port and starts serving; returns false when it cannot.
  bool start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    return serve();
  }
  // The same on `port`.
  bool start(int port) {
    port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
    return serve();
  }

  void stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }

  int port() const { return port_; }
  // The connections accepted since the start.
  std::size_t accepted() const { return counter_.accepted(); }
  // The connections open now.
  std::size_t open() const { return counter_.open(); }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  bool serve() {
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the accept loop runs would be lost: wait for it.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }

  httplib::Server server_;
  ConnectionCounter counter_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace tvl_testing
