#pragma once

// A service: a part of the program that runs for as long as the program
// does (a server, a worker thread, a timer, a session), is started once the
// store is open, follows the settings while it runs and is stopped at exit.
// The program keeps its services in one ordered list (`Services`): started
// in that order, reloaded in that order after every write of the settings
// record by a settings command (the whole record, or one field a service
// owns), stopped in the reverse order.
//
// A service's operations are called one at a time (the list serialises
// them), `start` first; `reload` and `stop` only after a `start` that
// succeeded; nothing after `stop`.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace shell {
class App;
}
namespace tvl_db {
class Database;
}
namespace tvl_models {
struct Config;
}

namespace tavrel_lib::service {

// What a service is started with: the application (its managed state, its
// windows and the runtime it posts to) and the opened store. Both outlive
// the service's `stop`.
struct Context {
  shell::App& app;
  std::shared_ptr<tvl_db::Database> db;
};

class Service {
 public:
  virtual ~Service() = default;

  // The short name the list's log lines give it ("local-api").
  virtual std::string_view name() const = 0;
  // Starts what the service runs, from the stored settings where it has
  // any; the error's text when it cannot run.
  virtual std::expected<void, std::string> start(const Context& context) = 0;
  // The settings record was replaced: `before` is the record it replaced
  // (none when that could not be read: every field counts as changed),
  // `after` the one stored now. A service restarts what the fields it owns
  // ask for and leaves everything else alone; the error's text is what the
  // settings page is answered with (the settings stay stored). A service
  // that follows no setting (or reads its switches only at start) keeps
  // this one, which does nothing.
  virtual std::expected<void, std::string> reload(const std::optional<tvl_models::Config>& before,
                                                  const tvl_models::Config& after);
  // Stops and joins what `start` started.
  virtual void stop() = 0;
};

// Whether any of `fields` (members of `tvl_models::Config`) differs between
// the records; true without a `before`.
template <typename Config, typename... Fields>
bool changed(const std::optional<std::type_identity_t<Config>>& before, const Config& after, Fields... fields) {
  return !before || ((*before.*fields != after.*fields) || ...);
}

// The program's services in their order. Safe from any thread: start,
// reload and stop run one at a time, so a settings save that overlaps the
// exit either reloads a running service or finds it stopped.
class Services {
 public:
  Services() = default;
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  // Appends `service`; the order of adding is the order of starting. Before
  // `start` only.
  void add(std::shared_ptr<Service> service);

  // Starts each service in order, logging "[Services] Started <name>"; a
  // service whose start fails (an error, or an exception, whose text is
  // then the error) is logged at Error ("[Services] <name> did not start:
  // <error>") and left out of reloads and the stop, and the next one
  // starts. Once; later calls do nothing.
  void start(const Context& context);

  // Reloads every started service in order, also after one failed; the
  // first error, if any. Nothing before `start` or after `stop`.
  std::expected<void, std::string> reload(const std::optional<tvl_models::Config>& before,
                                          const tvl_models::Config& after);

  // Stops the started services in the reverse order, logging
  // "[Services] Stopped <name>" after each. Later calls do nothing.
  void stop();

 private:
  enum class Phase { Idle, Running, Stopped };

  std::mutex mutex_;
  Phase phase_ = Phase::Idle;
  std::vector<std::shared_ptr<Service>> services_;
  std::vector<std::shared_ptr<Service>> running_;
};

}  // namespace tavrel_lib::service
