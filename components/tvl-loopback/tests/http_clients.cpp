#include "http_clients.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <http_parser.h>
#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "orvane_utils/text.h"
#include "tvl_testing/ports.h"

namespace tvl_loopback::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` is readable; false on time-out.
bool readable(int fd, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, static_cast<int>(left)) > 0;
}

}  // namespace

std::uint16_t free_port() { return tvl_testing::free_loopback_port(); }

bool listening(std::uint16_t port) { return Socket(port).connected(); }

Socket::Socket(std::uint16_t port, int receive_buffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  const sockaddr_in address = tvl_testing::loopback_address(port);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

bool Socket::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string Socket::receive(std::chrono::milliseconds timeout) {
  if (!buffered_.empty()) return std::exchange(buffered_, {});
  if (!readable(fd_, Clock::now() + timeout)) return {};
  char buffer[65536];
  const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool Socket::closed_within(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  char buffer[65536];
  while (readable(fd_, deadline)) {
    const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
  }
  return false;
}

namespace {

struct ResponseReader {
  Reply reply;
  std::string field;
  std::string value;
  bool in_value = false;
  bool head_only = false;
  bool complete = false;

  void end_header() {
    reply.headers[orvane_utils::text::ascii_lower(field)] = value;
    field.clear();
    value.clear();
    in_value = false;
  }
};

ResponseReader& reader(http_parser* parser) { return *static_cast<ResponseReader*>(parser->data); }

}  // namespace

std::optional<Reply> Socket::read_http1(bool head_only, std::chrono::milliseconds timeout) {
  ResponseReader state;
  state.head_only = head_only;
  http_parser parser{};
  http_parser_init(&parser, HTTP_RESPONSE);
  parser.data = &state;
  http_parser_settings settings{};
  http_parser_settings_init(&settings);
  settings.on_header_field = [](http_parser* p, const char* at, std::size_t n) {
    auto& r = reader(p);
    if (r.in_value) r.end_header();
    r.field.append(at, n);
    return 0;
  };
  settings.on_header_value = [](http_parser* p, const char* at, std::size_t n) {
    auto& r = reader(p);
    r.in_value = true;
    r.value.append(at, n);
    return 0;
  };
  settings.on_headers_complete = [](http_parser* p) {
    auto& r = reader(p);
    if (r.in_value) r.end_header();
    r.reply.status = static_cast<int>(p->status_code);
    return r.head_only ? 1 : 0;
  };
  settings.on_body = [](http_parser* p, const char* at, std::size_t n) {
    reader(p).reply.body.append(at, n);
    return 0;
  };
  settings.on_message_complete = [](http_parser* p) {
    reader(p).complete = true;
    http_parser_pause(p, 1);
    return 0;
  };

  const auto deadline = Clock::now() + timeout;
  std::string input = std::exchange(buffered_, {});
  for (;;) {
    if (!input.empty()) {
      const auto used = http_parser_execute(&parser, &settings, input.data(), input.size());
      if (state.complete) {
        buffered_ = input.substr(used);
        return state.reply;
      }
      if (HTTP_PARSER_ERRNO(&parser) != HPE_OK) return std::nullopt;
      input.clear();
    }
    if (!readable(fd_, deadline)) return std::nullopt;
    char buffer[65536];
    const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    input.assign(buffer, static_cast<std::size_t>(n));
  }
}

std::string http1_request(const std::string& method, const std::string& target,
                          const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  return out + "\r\n";
}

// --- HTTP/2 ---------------------------------------------------------------

struct Http2Client::Session {
  struct Stream {
    Reply reply;
    bool closed = false;
    bool reset = false;
    std::string body;  // the request body to send
    std::size_t sent = 0;
  };

  nghttp2_session* session = nullptr;
  std::map<std::int32_t, Stream> streams;
  bool server_settings = false;

  static Session& of(void* user_data) { return *static_cast<Session*>(user_data); }

  Session() {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(
        callbacks, [](nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_size,
                      const std::uint8_t* value, std::size_t value_size, std::uint8_t, void* user_data) {
          auto& stream = of(user_data).streams[frame->hd.stream_id];
          const std::string n(reinterpret_cast<const char*>(name), name_size);
          const std::string v(reinterpret_cast<const char*>(value), value_size);
          if (n == ":status") {
            stream.reply.status = std::atoi(v.c_str());
          } else {
            stream.reply.headers[n] = v;
          }
          return 0;
        });
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
        callbacks, [](nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                      std::size_t size, void* user_data) {
          of(user_data).streams[stream_id].reply.body.append(reinterpret_cast<const char*>(data), size);
          return 0;
        });
    nghttp2_session_callbacks_set_on_stream_close_callback(
        callbacks, [](nghttp2_session*, std::int32_t stream_id, std::uint32_t error, void* user_data) {
          auto& stream = of(user_data).streams[stream_id];
          stream.closed = true;
          stream.reset = error != NGHTTP2_NO_ERROR || stream.reply.status == 0;
          return 0;
        });
    nghttp2_session_callbacks_set_on_frame_recv_callback(
        callbacks, [](nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
          if (frame->hd.type == NGHTTP2_SETTINGS && (frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) {
            of(user_data).server_settings = true;
          }
          return 0;
        });
    nghttp2_session_client_new(&session, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  ~Session() { nghttp2_session_del(session); }

  bool flush(Socket& socket) {
    for (;;) {
      const std::uint8_t* data = nullptr;
      const auto size = nghttp2_session_mem_send(session, &data);
      if (size < 0) return false;
      if (size == 0) return true;
      if (!socket.send(std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)))) {
        return false;
      }
    }
  }

  // Reads once; false when the connection ends or stays silent.
  bool read(Socket& socket, Clock::time_point deadline) {
    if (!readable(socket.fd(), deadline)) return false;
    char buffer[65536];
    const auto n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    return nghttp2_session_mem_recv(session, reinterpret_cast<const std::uint8_t*>(buffer),
                                    static_cast<std::size_t>(n)) >= 0;
  }
};

Http2Client::Http2Client(std::uint16_t port) : socket_(port), session_(new Session) {}

Http2Client::~Http2Client() { delete session_; }

bool Http2Client::handshake() {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!session_->server_settings) {
    if (!session_->flush(socket_) || !session_->read(socket_, deadline)) return false;
  }
  return session_->flush(socket_);
}

std::optional<Reply> Http2Client::request(const Headers& headers, const std::optional<std::string>& body) {
  std::vector<nghttp2_nv> nva;
  for (const auto& [name, value] : headers) {
    nva.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                   reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                   NGHTTP2_NV_FLAG_NONE});
  }
  nghttp2_data_provider provider{};
  provider.read_callback = [](nghttp2_session*, std::int32_t stream_id, std::uint8_t* buffer, std::size_t length,
                              std::uint32_t* flags, nghttp2_data_source*, void* user_data) -> ssize_t {
    auto& stream = Session::of(user_data).streams[stream_id];
    const auto size = std::min(length, stream.body.size() - stream.sent);
    std::memcpy(buffer, stream.body.data() + stream.sent, size);
    stream.sent += size;
    if (stream.sent == stream.body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(size);
  };
  // The body is in place before the stream's first frame is produced.
  const std::int32_t next = nghttp2_session_get_next_stream_id(session_->session);
  if (body) session_->streams[static_cast<std::int32_t>(next)].body = *body;
  const std::int32_t id =
      nghttp2_submit_request(session_->session, nullptr, nva.data(), nva.size(), body ? &provider : nullptr, nullptr);
  if (id < 0) return std::nullopt;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (!session_->flush(socket_)) return std::nullopt;
    const auto& stream = session_->streams[id];
    if (stream.closed) {
      if (stream.reset) return std::nullopt;
      return stream.reply;
    }
    if (!session_->read(socket_, deadline)) return std::nullopt;
  }
}

std::vector<std::optional<Reply>> Http2Client::requests(const std::vector<Headers>& all) {
  std::vector<std::int32_t> ids;
  for (const auto& headers : all) {
    std::vector<nghttp2_nv> nva;
    for (const auto& [name, value] : headers) {
      nva.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                     reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                     NGHTTP2_NV_FLAG_NONE});
    }
    ids.push_back(nghttp2_submit_request(session_->session, nullptr, nva.data(), nva.size(), nullptr, nullptr));
  }
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  const auto all_closed = [&] {
    for (const auto id : ids) {
      if (!session_->streams[id].closed) return false;
    }
    return true;
  };
  while (session_->flush(socket_) && !all_closed() && session_->read(socket_, deadline)) {
  }
  std::vector<std::optional<Reply>> replies;
  for (const auto id : ids) {
    const auto& stream = session_->streams[id];
    replies.push_back(stream.closed && !stream.reset ? std::optional<Reply>(stream.reply) : std::nullopt);
  }
  return replies;
}

bool Http2Client::ping() {
  return nghttp2_submit_ping(session_->session, NGHTTP2_FLAG_NONE, nullptr) == 0 && session_->flush(socket_);
}

bool Http2Client::closed_within(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    (void)session_->flush(socket_);
    if (!readable(socket_.fd(), deadline)) return false;
    char buffer[65536];
    const auto n = ::recv(socket_.fd(), buffer, sizeof buffer, 0);
    if (n <= 0) return true;
    nghttp2_session_mem_recv(session_->session, reinterpret_cast<const std::uint8_t*>(buffer),
                             static_cast<std::size_t>(n));
  }
}

Headers h2_get(std::uint16_t port, const std::string& path) {
  return {{":method", "GET"}, {":scheme", "http"}, {":authority", "127.0.0.1:" + std::to_string(port)},
          {":path", path}};
}

// --- another user's connections -----------------------------------------

namespace {

long long monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The child's part of `connect_as`, after the fork: system calls only.
[[noreturn]] void connect_in_child(uid_t user, gid_t group, std::uint16_t port, const std::string& bytes,
                                   std::chrono::milliseconds wait, int rounds, std::vector<pollfd>& fds,
                                   int report) {
  rlimit room{static_cast<rlim_t>(fds.size()) + 64, static_cast<rlim_t>(fds.size()) + 64};
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  if (now.rlim_cur < room.rlim_cur) ::setrlimit(RLIMIT_NOFILE, &room);
  if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0) ::_exit(126);
  ForeignRun run;
  const sockaddr_in address = tvl_testing::loopback_address(port);
  for (int round = 0; round < rounds; ++round) {
    for (auto& entry : fds) {
      entry = {-1, POLLIN, 0};
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        continue;
      }
      ++run.opened;
      if (!bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      entry.fd = fd;
    }
    const long long deadline = monotonic_ms() + wait.count();
    for (;;) {
      bool waiting = false;
      for (const auto& entry : fds) waiting = waiting || entry.fd >= 0;
      const long long left = deadline - monotonic_ms();
      if (!waiting || left <= 0) break;
      if (::poll(fds.data(), fds.size(), static_cast<int>(left)) <= 0) continue;
      for (auto& entry : fds) {
        if (entry.fd < 0 || entry.revents == 0) continue;
        char byte = 0;
        const auto n = ::recv(entry.fd, &byte, 1, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        ++(n > 0 ? run.answered : run.closed);
        ::close(entry.fd);
        entry.fd = -1;
      }
    }
    for (auto& entry : fds) {
      if (entry.fd < 0) continue;
      ++run.silent;
      ::close(entry.fd);
      entry.fd = -1;
    }
  }
  [[maybe_unused]] const auto written = ::write(report, &run, sizeof run);
  ::_exit(0);
}

}  // namespace

ForeignRun connect_as(uid_t user, std::uint16_t port, int count, const std::string& bytes,
                      std::chrono::milliseconds wait, int rounds) {
  const passwd* entry = ::getpwuid(user);
  const gid_t group = entry ? entry->pw_gid : static_cast<gid_t>(user);
  // Made before the fork: the child only makes system calls.
  std::vector<pollfd> fds(static_cast<std::size_t>(count));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) connect_in_child(user, group, port, bytes, wait, rounds, fds, pipe_fds[1]);
  ::close(pipe_fds[1]);
  ForeignRun run;
  ssize_t got = 0;
  do {
    got = ::read(pipe_fds[0], &run, sizeof run);
  } while (got < 0 && errno == EINTR);
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return got == static_cast<ssize_t>(sizeof run) ? run : ForeignRun{};
}

// --- programs -------------------------------------------------------------

ProgramRun run_program(const std::vector<std::string>& argv, std::optional<uid_t> user) {
  std::string program = argv.at(0);
  if (program.find('/') == std::string::npos) {
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    std::size_t from = 0;
    while (from <= path.size()) {
      const auto to = std::min(path.find(':', from), path.size());
      const auto candidate = std::filesystem::path(path.substr(from, to - from)) / program;
      if (::access(candidate.c_str(), X_OK) == 0) {
        program = candidate.string();
        break;
      }
      from = to + 1;
    }
  }
  // Everything the child needs is made before it exists: after fork it only
  // switches user and starts the program.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  gid_t group = 0;
  if (user) {
    const passwd* entry = ::getpwuid(*user);
    group = entry ? entry->pw_gid : static_cast<gid_t>(*user);
  }

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    if (user && (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(*user) != 0)) ::_exit(126);
    ::execv(program.c_str(), args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  ProgramRun run;
  char buffer[4096];
  for (;;) {
    const auto n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace tvl_loopback::testing
