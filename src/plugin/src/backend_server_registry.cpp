#include "tavrel_lib/plugin/backend_server_registry.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "orvane_utils/bounded_json.h"
#include "orvane_utils/log.h"
#include "orvane_utils/unique_fd.h"
#include "tavrel_lib/code/child_process.h"
#include "tavrel_lib/code/executor.h"
#include "tavrel_lib/plugin/backend_config.h"
#include "tavrel_lib/plugin/backend_dir.h"
#include "tvl_db/settings.h"
#include "tvl_http/client.h"
#include "tvl_http/connection_pool.h"
#include "tvl_http/status.h"

namespace tavrel_lib::plugin {

namespace ex = code::executor;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "tavrel_lib::plugin::backend_server";

std::string system_text(int error) { return std::error_code(error, std::system_category()).message(); }

// A TCP socket for IPv4, owned by its scope.
orvane_utils::UniqueFd tcp_socket() { return orvane_utils::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::expected<std::uint16_t, std::string> system_port() {
  const auto socket = tcp_socket();
  if (socket.get() < 0) return std::unexpected("failed to bind port: " + system_text(errno));
  auto address = loopback(0);
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected("failed to bind port: " + system_text(errno));
  }
  socklen_t size = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return std::unexpected("local_addr: " + system_text(errno));
  }
  return ntohs(address.sin_port);
}

bool accepts(std::uint16_t port) {
  const auto socket = tcp_socket();
  if (socket.get() < 0) return false;
  auto address = loopback(port);
  return ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// The inodes of the listening sockets in a /proc/net table on `port` at an
// address in `addresses` (as the table writes them).
void listeners_in(const char* table, std::uint16_t port, std::initializer_list<std::string_view> addresses,
                  std::set<std::string>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  const std::string want_port = fmt::format("{:04X}", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const auto colon = local.rfind(':');
    if (state != "0A" || colon == std::string::npos || local.substr(colon + 1) != want_port) continue;
    const std::string_view address = std::string_view(local).substr(0, colon);
    if (std::ranges::find(addresses, address) != addresses.end()) inodes.insert(inode);
  }
}

}  // namespace

namespace backend {

bool port_belongs_to(std::uint16_t port, int pid) {
  std::set<std::string> listeners;
  listeners_in("/proc/net/tcp", port, {"0100007F", "00000000"}, listeners);
  // Every address, and 127.0.0.1 mapped into IPv6.
  listeners_in("/proc/net/tcp6", port,
               {"00000000000000000000000000000000", "0000000000000000FFFF00000100007F"}, listeners);
  if (listeners.empty() || pid <= 0) return false;
  std::set<std::string> held;
  const std::string fd_dir = fmt::format("/proc/{}/fd", pid);
  DIR* dir = ::opendir(fd_dir.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = ::readdir(dir)) {
    char target[128];
    const std::string link = fd_dir + "/" + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string_view text(target, static_cast<std::size_t>(n));
    if (text.starts_with("socket:[") && text.ends_with(']')) held.emplace(text.substr(8, text.size() - 9));
  }
  ::closedir(dir);
  return std::ranges::all_of(listeners, [&](const std::string& inode) { return held.contains(inode); });
}

const tvl_http::Client& shared_http_client() {
  // One client and one pool for the process: every back-end call is a
  // request to a server on this machine, and keeping its connection saves
  // a connect per call.
  static const tvl_http::Client client(tvl_http::ClientOptions{
      .user_agent = {}, .connections = std::make_shared<tvl_http::ConnectionPool>(), .no_proxy = true});
  return client;
}

std::expected<nlohmann::json, std::string> post_to_backend(std::uint16_t port, std::string_view method,
                                                           const nlohmann::json& payload) {
  tvl_http::Request request;
  request.method = "POST";
  request.url = fmt::format("http://127.0.0.1:{}/", port);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = backend::request_text(method, payload);
  request.head_timeout = std::chrono::seconds(30);
  request.timeout = std::chrono::seconds(30);
  request.max_redirects = 0;
  const auto answer = shared_http_client().send(request);
  if (!answer) return std::unexpected(answer.error().text());
  if (!answer->ok()) {
    return std::unexpected("backend HTTP " + tvl_http::status_line(answer->status) + ": " + answer->body);
  }
  auto value = orvane_utils::json::parse_bounded(answer->body);
  if (!value) {
    return std::unexpected("invalid JSON from backend: " + std::string(orvane_utils::json::error_text(value.error())));
  }
  return std::move(*value);
}

}  // namespace backend

struct BackendServerRegistry::Impl {
  struct Server {
    ex::SupervisedChild child;
    std::uint16_t port = 0;
    Clock::time_point last_used;
  };

  Options options;
  mutable std::mutex mutex;
  std::map<std::string, Server, std::less<>> servers;

  // Takes out the servers that must go; they are ended by the caller,
  // outside the lock (ending waits until their processes are gone).
  std::vector<Server> evict(std::uint64_t idle_timeout_sec, std::uint64_t max_instances) {
    std::vector<Server> gone;
    const auto now = Clock::now();
    const auto idle = std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(idle_timeout_sec, 1u << 30)));
    for (auto it = servers.begin(); it != servers.end();) {
      if (now - it->second.last_used > idle) {
        gone.push_back(std::move(it->second));
        it = servers.erase(it);
      } else {
        ++it;
      }
    }
    if (servers.empty() || servers.size() < max_instances) return gone;
    auto oldest = std::ranges::min_element(servers, {}, [](const auto& entry) { return entry.second.last_used; });
    orvane_utils::log::debug(kTarget, "[PluginBackend] LRU evicted: {}", oldest->first);
    gone.push_back(std::move(oldest->second));
    servers.erase(oldest);
    return gone;
  }

  std::optional<Server> take(std::string_view key) {
    const std::lock_guard lock(mutex);
    const auto it = servers.find(key);
    if (it == servers.end()) return std::nullopt;
    Server server = std::move(it->second);
    servers.erase(it);
    return server;
  }

  // Drops the server of `key` if it is still the one on `port`.
  void drop(std::string_view key, std::uint16_t port) {
    std::optional<Server> server;
    {
      const std::lock_guard lock(mutex);
      const auto it = servers.find(key);
      if (it == servers.end() || it->second.port != port) return;
      server = std::move(it->second);
      servers.erase(it);
    }
  }

  std::expected<Server, std::string> start(BackendParts store, std::string_view key, std::uint16_t port) {
    const auto config = backend::parse_backend_config(store.library, key);
    if (!config) return std::unexpected(config.error());
    if (config->mode != "http") return std::unexpected("backend.mode must be http to use registry");
    const auto places = options.places();
    if (!places.base) return std::unexpected(places.base.error());
    const auto folder = backend::prepare_backend_dir(store, key, *places.base, places.npm_folder);
    if (!folder) return std::unexpected(folder.error());
    const auto cwd = backend::backend_working_dir(*folder, *config);
    if (!cwd) return std::unexpected(cwd.error());
    const auto settings = store.settings.config_snapshot();
    const tvl_models::Config fallback{};
    const tvl_models::Config& record = settings && *settings ? **settings : fallback;
    const auto program = backend::backend_program(*config, record);
    if (!program) return std::unexpected(program.error());
    ex::ChildSpec spec{.program = *program,
                       .args = {config->entry},
                       .path = ex::get_extended_path_with_prefix(record.plugin_backend_path_prefix),
                       .cwd = cwd->string(),
                       .env = {"TAVREL_BACKEND_PORT=" + std::to_string(port)}};
    spec.args.insert(spec.args.end(), config->args.begin(), config->args.end());
    auto child = ex::SupervisedChild::start(spec);
    if (!child) return std::unexpected("failed to spawn " + config->runtime + ": " + child.error().os_error().message());
    for (int attempt = 0;; ++attempt) {
      if (accepts(port)) break;
      // A back end that has gone will never listen: no reason to wait on.
      if (child->exited()) return std::unexpected("backend HTTP server exited before it was ready");
      if (attempt + 1 >= options.ready_attempts) return std::unexpected("backend HTTP server did not become ready in time");
      std::this_thread::sleep_for(options.ready_interval);
    }
    if (!backend::port_belongs_to(port, child->pid())) {
      return std::unexpected(fmt::format("backend HTTP server on port {} is not the plug-in's", port));
    }
    return Server{std::move(*child), port, Clock::now()};
  }
};

BackendServerRegistry::BackendServerRegistry() : BackendServerRegistry(Options{}) {}

BackendServerRegistry::BackendServerRegistry(Options options) : impl_(std::make_shared<Impl>()) {
  if (!options.pick_port) options.pick_port = system_port;
  if (!options.places) options.places = backend::default_places;
  impl_->options = std::move(options);
}

BackendServerRegistry::~BackendServerRegistry() { shutdown_all(); }

std::expected<nlohmann::json, std::string> BackendServerRegistry::request(BackendParts store,
                                                                          std::string_view snippet_key,
                                                                          std::string_view method,
                                                                          nlohmann::json payload) {
  const auto settings = store.settings.config_snapshot();
  if (!settings) return std::unexpected(settings.error().text());
  const std::uint64_t idle = (*settings)->plugin_backend_idle_timeout_sec;
  const std::uint64_t max = (*settings)->plugin_backend_max_instances;
  Impl& impl = *impl_;

  std::vector<Impl::Server> gone;
  std::optional<std::uint16_t> reused;
  std::expected<std::uint16_t, std::string> port = std::unexpected(std::string());
  {
    const std::lock_guard lock(impl.mutex);
    gone = impl.evict(idle, max);
    if (const auto it = impl.servers.find(snippet_key); it != impl.servers.end()) {
      it->second.last_used = Clock::now();
      reused = it->second.port;
    } else {
      port = impl.options.pick_port();
    }
  }
  gone.clear();  // ended here, outside the lock

  if (reused) {
    auto answer = backend::post_to_backend(*reused, method, payload);
    if (!answer) {
      orvane_utils::log::error(kTarget, "[PluginBackend] request HTTP failed snippet_key={} err={}", snippet_key,
                               answer.error());
      impl.drop(snippet_key, *reused);
    }
    return answer;
  }
  if (!port) return std::unexpected(port.error());

  auto server = impl.start(store, snippet_key, *port);
  if (!server) {
    orvane_utils::log::error(kTarget, "[PluginBackend] spawn failed snippet_key={} err={}", snippet_key,
                             server.error());
    return std::unexpected(server.error());
  }
  std::optional<Impl::Server> replaced;
  {
    const std::lock_guard lock(impl.mutex);
    gone = impl.evict(idle, max);
    server->last_used = Clock::now();
    if (auto it = impl.servers.find(snippet_key); it != impl.servers.end()) {
      replaced = std::move(it->second);
      it->second = std::move(*server);
    } else {
      impl.servers.emplace(std::string(snippet_key), std::move(*server));
    }
  }
  gone.clear();
  replaced.reset();

  auto answer = backend::post_to_backend(*port, method, payload);
  if (!answer) {
    orvane_utils::log::error(kTarget, "[PluginBackend] request HTTP failed after spawn snippet_key={} err={}",
                             snippet_key, answer.error());
    impl.drop(snippet_key, *port);
    return answer;
  }
  {
    const std::lock_guard lock(impl.mutex);
    if (auto it = impl.servers.find(snippet_key); it != impl.servers.end() && it->second.port == *port) {
      it->second.last_used = Clock::now();
    }
  }
  return answer;
}

std::vector<std::string> BackendServerRegistry::list_running() const {
  const std::lock_guard lock(impl_->mutex);
  std::vector<std::string> keys;
  for (const auto& [key, server] : impl_->servers) keys.push_back(key);
  return keys;
}

std::size_t BackendServerRegistry::size() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->servers.size();
}

int BackendServerRegistry::pid_of(std::string_view snippet_key) const {
  const std::lock_guard lock(impl_->mutex);
  const auto it = impl_->servers.find(snippet_key);
  return it == impl_->servers.end() ? 0 : it->second.child.pid();
}

void BackendServerRegistry::shutdown(std::string_view snippet_key) {
  if (auto server = impl_->take(snippet_key)) {
    server.reset();
    orvane_utils::log::debug(kTarget, "[PluginBackend] shutdown: {}", snippet_key);
  }
}

void BackendServerRegistry::shutdown_all() {
  std::map<std::string, Impl::Server, std::less<>> all;
  {
    const std::lock_guard lock(impl_->mutex);
    all.swap(impl_->servers);
  }
  for (auto& [key, server] : all) {
    server.child.end();
    orvane_utils::log::debug(kTarget, "[PluginBackend] shutdown_all: {}", key);
  }
}

void BackendServerRegistry::apply_limits(std::uint64_t idle_timeout_sec, std::uint64_t max_instances) {
  std::vector<Impl::Server> gone;
  {
    const std::lock_guard lock(impl_->mutex);
    gone = impl_->evict(idle_timeout_sec, std::numeric_limits<std::uint64_t>::max());
    while (impl_->servers.size() > max_instances) {
      auto more = impl_->evict(idle_timeout_sec, impl_->servers.size());
      for (auto& server : more) gone.push_back(std::move(server));
    }
  }
}

}  // namespace tavrel_lib::plugin
