#pragma once

// A loopback server run as the settings say: a switch and a port of the
// settings record ask for it, a save that changes either replaces it, and
// its handler is made from the store it serves. The local API and the MCP
// server are each one; a plug-in's back-end server is another.
//
// `SettingsServer` holds the slot (server_slot.h) and says, in the
// server's own words, what became of each replacement: "<tag> listening on
// http://127.0.0.1:<port><endpoint>" when one runs, the slot's own line
// ("<tag> bind 127.0.0.1:<port> failed: …") and a `ListenError` when its
// port cannot be bound. `SettingsServerOf` reads the two fields of a
// record type, and the stored record from a store type, for it. Neither
// knows a record: the server that uses it names them.
//
// Safe from any thread: whole replacements run one at a time, so two
// settings saves that overlap leave exactly one server. Every call blocks
// while the previous server drains.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tvl_loopback/loopback_server.h"
#include "tvl_loopback/server_slot.h"

namespace tvl_loopback {

// Why a server did not start: the server, its port and the system's text.
struct ListenError {
  std::string server;
  std::uint16_t port = 0;
  std::string reason;

  // "<server> could not listen on 127.0.0.1:<port>: <reason>"
  std::string text() const;
};

// Who a server is, in its texts.
struct ServerNames {
  // As a `ListenError` names it: "Local API".
  std::string server;
  // Its log lines' tag and target, which its `ServerOptions` take too.
  std::string log_tag;
  std::string log_target;
  // What the "listening on" line adds after the address: "" or "/sse".
  std::string endpoint;
};

class SettingsServer {
 public:
  using Make = std::function<std::shared_ptr<const RequestHandler>()>;

  // Every server it starts guards itself as `options` say, under the tag
  // and target of `names`; a replacement waits `drain` for the old one's
  // connections.
  SettingsServer(ServerNames names, ServerOptions options, std::chrono::milliseconds drain);
  // Stops the server without waiting for its connections.
  ~SettingsServer();
  SettingsServer(const SettingsServer&) = delete;
  SettingsServer& operator=(const SettingsServer&) = delete;

  // In its turn: asks `wanted` what to run, stops the running server, if
  // any (its connections drained), then starts the one asked for with the
  // handler `make` gives.
  std::expected<void, ListenError> replace(const std::function<ServerSlot::Wanted()>& wanted, const Make& make);
  // A start whose settings could not be read: logged ("<tag> get_config
  // failed: <reason>, skipping"), nothing else.
  void skip_start(std::string_view reason) const;

  // The port of the server that listens now; none when none does.
  std::optional<std::uint16_t> listening_port() const;
  // The connections it serves now; 0 when no server listens.
  std::size_t open_connections() const;

 private:
  ServerNames names_;
  ServerSlot slot_;
};

// A `SettingsServer` over the settings record `Config`, stored in `Store`
// (a shared handle the handler is made from): the record's `enabled` and
// `port` fields ask for the server, `read` reads the stored record (or
// says why it cannot), `make` makes the handler for a store.
template <class Store, class Config>
class SettingsServerOf {
 public:
  struct Fields {
    bool Config::*enabled;
    std::uint16_t Config::*port;
  };
  using Read = std::function<std::expected<Config, std::string>(Store&)>;
  using Make = std::function<std::shared_ptr<const RequestHandler>(const std::shared_ptr<Store>&)>;

  SettingsServerOf(ServerNames names, ServerOptions options, std::chrono::milliseconds drain, Fields fields,
                   Read read, Make make)
      : server_(std::move(names), std::move(options), drain),
        fields_(fields),
        read_(std::move(read)),
        make_(std::move(make)) {}

  // The stored record of a store whose `get_config()` answers it or an
  // error with its `text()`: the `read` of the program's servers.
  static std::expected<Config, std::string> stored_config(Store& store) {
    auto config = store.get_config();
    if (!config) return std::unexpected(config.error().text());
    return std::move(*config);
  }

  // Reads the stored settings and applies them as `reload_with_config`
  // does. Settings that cannot be read leave everything as it is, logged
  // (`SettingsServer::skip_start`). The outcome reaches the log only.
  void start_if_enabled(const std::shared_ptr<Store>& store) {
    auto config = read_(*store);
    if (!config) {
      server_.skip_start(config.error());
      return;
    }
    (void)reload_with_config(store, *config);
  }

  // Stops the running server, if any, then starts one on the record's port
  // when the record enables it and the port is not 0. A port that cannot
  // be bound is the error; no server runs then.
  std::expected<void, ListenError> reload_with_config(const std::shared_ptr<Store>& store, const Config& config) {
    return server_.replace([&] { return wanted(config); }, [&] { return make_(store); });
  }

  // As `reload_with_config`, with the settings stored when this restart's
  // turn comes; `fallback` when they cannot be read. Saves that overlap
  // then leave the server the last stored record asks for.
  std::expected<void, ListenError> reload_with_stored_config(const std::shared_ptr<Store>& store,
                                                             const Config& fallback) {
    return server_.replace(
        [&] {
          const auto stored = read_(*store);
          return wanted(stored ? *stored : fallback);
        },
        [&] { return make_(store); });
  }

  // Whether a save from `before` (none: not known) to `after` touches the
  // fields this server runs from.
  bool changed_by(const std::optional<Config>& before, const Config& after) const {
    return !before || (*before).*fields_.enabled != after.*fields_.enabled ||
           (*before).*fields_.port != after.*fields_.port;
  }

  std::optional<std::uint16_t> listening_port() const { return server_.listening_port(); }
  std::size_t open_connections() const { return server_.open_connections(); }

 private:
  ServerSlot::Wanted wanted(const Config& config) const {
    return {config.*fields_.enabled, config.*fields_.port};
  }

  SettingsServer server_;
  Fields fields_;
  Read read_;
  Make make_;
};

}  // namespace tvl_loopback
