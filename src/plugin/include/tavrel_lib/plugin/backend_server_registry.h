#pragma once

// The plug-in back-end servers that this process started, by plug-in id:
// the local port each listens on and its process. Shared (one per process,
// registered at start-up, empty then) by the commands that start, call and
// stop them; safe from any thread.

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel_lib::plugin {

class BackendServerRegistry {
 public:
  struct Server {
    int port = 0;
    pid_t pid = 0;
  };

  // Records the server of `plugin`, replacing an earlier record.
  void insert(std::string plugin, Server server) {
    std::lock_guard lock(mutex_);
    servers_.insert_or_assign(std::move(plugin), server);
  }
  std::optional<Server> find(std::string_view plugin) const {
    std::lock_guard lock(mutex_);
    auto it = servers_.find(plugin);
    return it == servers_.end() ? std::nullopt : std::optional<Server>(it->second);
  }
  // Takes the record out; none when the plug-in has no server.
  std::optional<Server> remove(std::string_view plugin) {
    std::lock_guard lock(mutex_);
    auto it = servers_.find(plugin);
    if (it == servers_.end()) return std::nullopt;
    const Server server = it->second;
    servers_.erase(it);
    return server;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return servers_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Server, std::less<>> servers_;
};

}  // namespace tavrel_lib::plugin
