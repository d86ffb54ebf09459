#pragma once

// Clients for the server tests, each speaking to 127.0.0.1 as a real
// program does: a plain socket that writes whatever bytes a test gives and
// reads HTTP/1.1 answers back through http-parser; an HTTP/2 client over
// nghttp2 that sends exactly the headers a test names; and the curl and
// nghttp programs, optionally started as another user.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tvl_loopback::testing {

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// A port on 127.0.0.1 that nothing listens on right now.
std::uint16_t free_port();

// Whether something accepts connections on 127.0.0.1:port.
bool listening(std::uint16_t port);

// A blocking TCP connection to 127.0.0.1.
class Socket {
 public:
  // `receive_buffer`: the socket's receive buffer size, set before it
  // connects (0: the system's); a small one keeps the server's answer in
  // its own send queue until this side reads.
  explicit Socket(std::uint16_t port, int receive_buffer = 0);
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool send(const std::string& bytes);
  // Reads what arrives within `timeout`; empty on end of stream or time-out.
  std::string receive(std::chrono::milliseconds timeout);
  // True when the server closes the connection within `timeout`.
  bool closed_within(std::chrono::milliseconds timeout);

  // Reads one HTTP/1.1 answer; `head_only` for the answer to HEAD. None
  // when the connection ends or stays silent for `timeout` first.
  std::optional<Reply> read_http1(bool head_only = false,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  int fd_ = -1;
  std::string buffered_;
};

// "GET <target> HTTP/1.1" with the headers given, in order.
std::string http1_request(const std::string& method, const std::string& target,
                          const std::vector<std::pair<std::string, std::string>>& headers);

using Headers = std::vector<std::pair<std::string, std::string>>;

// An HTTP/2 connection with prior knowledge.
class Http2Client {
 public:
  explicit Http2Client(std::uint16_t port);
  ~Http2Client();
  Http2Client(const Http2Client&) = delete;
  Http2Client& operator=(const Http2Client&) = delete;

  // Sends the preface and settings and waits for the server's settings.
  bool handshake();
  // Sends one request with exactly `headers` (pseudo-headers included)
  // and, when `body` is set, that body after them. None when the stream is
  // reset or the connection ends first.
  std::optional<Reply> request(const Headers& headers, const std::optional<std::string>& body = std::nullopt);
  // Sends every request at once, then waits for all of them.
  std::vector<std::optional<Reply>> requests(const std::vector<Headers>& requests);
  // Sends a PING, which asks the server for nothing but its answering PING.
  bool ping();
  // Sends `bytes` as they are, outside the session's framing.
  bool send_raw(const std::string& bytes) { return socket_.send(bytes); }
  // True when the server ends the connection within `timeout`.
  bool closed_within(std::chrono::milliseconds timeout);

  struct Session;

 private:
  Socket socket_;
  Session* session_ = nullptr;
};

// Headers of a GET to the server at `port` with the usual host.
Headers h2_get(std::uint16_t port, const std::string& path);

// A program run to its end: its exit code and standard output.
struct ProgramRun {
  int exit_code = -1;
  std::string output;
};

// The user nobody: another user of this machine for `connect_as`.
inline constexpr uid_t kNobody = 65534;

// What a child running as `user` (and that user's group) saw of the
// connections it opened to 127.0.0.1:`port`: `count` of them at once,
// `bytes` sent on each, then each waited on for at most `wait` until the
// server closed it (or sent something); `rounds` times over. The child
// switches user before it opens anything, as another user's program would.
struct ForeignRun {
  int opened = 0;
  int closed = 0;    // ended by the server, nothing received
  int answered = 0;  // the server sent bytes
  int silent = 0;    // still open after `wait`
};
ForeignRun connect_as(uid_t user, std::uint16_t port, int count, const std::string& bytes,
                      std::chrono::milliseconds wait, int rounds = 1);

// Runs `argv` (looked up on PATH) with its standard output collected; as
// `user` (and that user's group) when set, switched to before the program
// starts, as a program of another user would run.
ProgramRun run_program(const std::vector<std::string>& argv, std::optional<uid_t> user = std::nullopt);

}  // namespace tvl_loopback::testing
