#include "tvl_testing/apache_dav.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tvl_testing/child_process.h"
#include "tvl_testing/ports.h"

namespace tvl_testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kApache = "/usr/sbin/apache2";
constexpr std::string_view kModules = "/usr/lib/apache2/modules";
constexpr std::string_view kUser = "www-data";

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string configuration(const std::filesystem::path& dir, int port) {
  std::string conf;
  for (const char* module : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic", "dav",
                             "dav_fs"}) {
    conf += "LoadModule " + std::string(module) + "_module " + std::string(kModules) + "/mod_" + module + ".so\n";
  }
  const std::string root = (dir / "root").string();
  conf += "ServerRoot " + dir.string() + "\n";
  conf += "DefaultRuntimeDir " + dir.string() + "\n";
  conf += "ServerName 127.0.0.1\n";
  conf += "Listen 127.0.0.1:" + std::to_string(port) + "\n";
  conf += "PidFile " + (dir / "httpd.pid").string() + "\n";
  conf += "ErrorLog " + (dir / "error.log").string() + "\n";
  conf += "User " + std::string(kUser) + "\nGroup " + std::string(kUser) + "\n";
  conf += "DocumentRoot " + root + "\n";
  conf += "DavLockDB " + (dir / "lock" / "DavLock").string() + "\n";
  conf += "<Directory />\n  AllowOverride None\n</Directory>\n";
  conf += "<Directory " + root + ">\n";
  conf += "  Dav On\n  AuthType Basic\n  AuthName \"tavrel\"\n";
  conf += "  AuthUserFile " + (dir / "htpasswd").string() + "\n";
  conf += "  Require valid-user\n</Directory>\n";
  // A folder that takes no request body over 1 MiB: a server that refuses
  // a document halfway through it.
  conf += "<Directory " + root + "/limited>\n  LimitRequestBody 1048576\n</Directory>\n";
  return conf;
}

bool give_to(const std::filesystem::path& path, uid_t uid, gid_t gid) { return ::chown(path.c_str(), uid, gid) == 0; }

}  // namespace

ApacheDav::ApacheDav() = default;

ApacheDav::~ApacheDav() { stop(); }

bool ApacheDav::start(std::string& error) {
  if (!std::filesystem::exists(kApache)) {
    error = "apache2 is not installed (scripts/install-deps.sh installs it)";
    return false;
  }
  const passwd* user = ::getpwnam(std::string(kUser).c_str());
  if (user == nullptr) {
    error = "no user www-data";
    return false;
  }
  const auto& dir = dir_.path();
  // The server's user passes through the test's private folder to its own.
  ::chmod(dir.c_str(), 0711);
  std::filesystem::create_directories(dir / "root");
  std::filesystem::create_directories(dir / "lock");
  {
    ChildProcess htpasswd({"htpasswd", "-b", "-c", (dir / "htpasswd").string(), username_, password_},
                          {.output_file = (dir / "htpasswd.out").string()});
    if (htpasswd.wait_for(20s) != 0) {
      error = "htpasswd failed: " + read_all(dir / "htpasswd.out");
      return false;
    }
  }
  for (const auto& path : {dir / "root", dir / "lock", dir / "htpasswd"}) {
    if (!give_to(path, user->pw_uid, user->pw_gid)) {
      error = "cannot give " + path.string() + " to www-data";
      return false;
    }
  }
  // The port is free when chosen but may be taken before Apache binds it.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = free_loopback_port();
    std::ofstream(dir / "httpd.conf") << configuration(dir, port_);
    std::filesystem::remove(dir / "httpd.pid");
    // In the foreground, as this process's child, which it does not
    // outlive even when a test dies without its destructors.
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{std::string(kApache), "-f", (dir / "httpd.conf").string(), "-D", "FOREGROUND"},
        ChildProcess::Options{.output_file = (dir / "start.out").string(), .parent_death_signal = SIGTERM});
    // It writes its pid file once it listens.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(dir / "httpd.pid") && server_->running() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    if (std::filesystem::exists(dir / "httpd.pid")) return true;
    error = "apache2 did not start: " + read_all(dir / "start.out") + read_all(dir / "error.log");
    stop();
  }
  return false;
}

void ApacheDav::stop() {
  if (!server_) return;
  // Stopped by the pid it wrote, as its own scripts stop it; the child
  // handle only waits for it.
  const pid_t pid = static_cast<pid_t>(std::atol(read_all(dir_.path() / "httpd.pid").c_str()));
  if (pid > 0) ::kill(pid, SIGTERM);
  if (!server_->wait_for(20s)) server_->signal(SIGKILL);
  server_.reset();
}

std::string ApacheDav::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string ApacheDav::error_log() const { return read_all(dir_.path() / "error.log"); }

}  // namespace tvl_testing
