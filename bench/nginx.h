#pragma once

// nginx from Debian as the reference a server benchmark runs beside ours:
// the program as it is, serving given answer bytes as static files from a
// temporary folder of its own (`worker_processes auto`, no access log),
// until the benchmark ends. HTTP/1.1 with sendfile on one port and HTTP/2
// with prior knowledge on another, without sendfile, with which nginx 1.22
// holds each small HTTP/2 answer some 40 ms for the client's
// acknowledgement and sends a large one at less than half the rate. A file
// given with a ".gz" beside it is sent from there to a client whose
// Accept-Encoding takes gzip (`gzip_static`). A POST
// gets the file too (its body read and dropped), so that a JSON-RPC server
// can be measured against the same requests answered with the same bytes.

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tvl_models/record_key.h"
#include "tvl_testing/ports.h"

namespace bench_nginx {

inline bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = tvl_testing::loopback_address(port);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

class Nginx {
 public:
  // Each file's name (flat) and bytes.
  explicit Nginx(const std::vector<std::pair<std::string, std::string>>& files) {
    dir_ = std::filesystem::temp_directory_path() / ("tavrel-nginx-" + tvl_models::new_uuid());
    std::filesystem::create_directories(dir_ / "html");
    std::filesystem::create_directories(dir_ / "logs");
    for (const auto& [name, bytes] : files) std::ofstream(dir_ / "html" / name, std::ios::binary) << bytes;
    http1_port_ = tvl_testing::free_loopback_port();
    http2_port_ = tvl_testing::free_loopback_port();
    const std::string root = (dir_ / "html").string();
    // The static files answer a POST 405: turned into the file itself.
    const std::string post = "error_page 405 =200 $uri;";
    std::ofstream(dir_ / "nginx.conf")
        << "worker_processes auto;\n"
           "error_log logs/error.log;\n"
           "pid logs/nginx.pid;\n"
           "events { worker_connections 1024; }\n"
           "http {\n"
           "  access_log off;\n"
           "  sendfile on;\n"
           "  tcp_nopush on;\n"
           "  keepalive_requests 100000000;\n"
           "  default_type application/json;\n"
           // A file's precompressed ".gz" beside it goes to a client that
           // takes gzip, with "content-encoding: gzip".
           "  gzip_static on;\n"
           "  client_body_temp_path logs/body; proxy_temp_path logs/proxy; fastcgi_temp_path logs/fastcgi;\n"
           "  uwsgi_temp_path logs/uwsgi; scgi_temp_path logs/scgi;\n"
           "  server { listen 127.0.0.1:"
        << http1_port_ << "; root " << root << "; " << post
        << " }\n"
           "  server { listen 127.0.0.1:"
        << http2_port_ << " http2; root " << root << "; sendfile off; " << post << " }\n}\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string prefix = dir_.string() + "/";
      ::execlp("nginx", "nginx", "-p", prefix.c_str(), "-c", "nginx.conf", "-g", "daemon off;", nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 500 && !(accepts(http1_port_) && accepts(http2_port_)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Nginx() {
    if (pid_ > 0) {
      // QUIT: the master lets its workers finish and waits for them.
      ::kill(pid_, SIGQUIT);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool running() const { return pid_ > 0 && accepts(http1_port_) && accepts(http2_port_); }
  std::string url(bool http2, const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(http2 ? http2_port_ : http1_port_) + "/" + name;
  }

 private:
  std::filesystem::path dir_;
  std::uint16_t http1_port_ = 0;
  std::uint16_t http2_port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace bench_nginx
