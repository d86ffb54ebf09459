#pragma once

// A loopback server's service as the settings page drives it: through
// `set_config` with the program's own settings effects, on a real store.
// Each server names the two settings fields that switch it and pick its
// port.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "tavrel_lib/commands/config_commands.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/settings_effects.h"
#include "tavrel_lib/service/service.h"
#include "tvl_db/database.h"
#include "tvl_models/config.h"
#include "tvl_testing/ports.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands::testing {

// The fields of one server's settings: their keys on the page and their
// members in the record.
struct ServerFields {
  std::string enabled_key;
  std::string port_key;
  bool tvl_models::Config::* enabled;
  std::uint16_t tvl_models::Config::* port;
};

class ServerSettingsTest : public ::testing::Test {
 protected:
  using MakeService = std::function<std::shared_ptr<service::Service>()>;

  ServerSettingsTest(MakeService make, ServerFields fields)
      : make_(std::move(make)),
        fields_(std::move(fields)),
        app_(shell::make_headless_backend(), tvl_runtime::global()),
        dispatcher_(app_) {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    db_ = std::shared_ptr<tvl_db::Database>(tvl_db::Database::open(dir_.path().string(), options).value());
    app_.manage(db_);
    services_->add(make_());
    services_->start({app_, db_});
    bind_config_commands(dispatcher_, make_stand_in_settings_effects(app_), services_);
  }
  ~ServerSettingsTest() override {
    (void)save(false, 0);
    services_->stop();
  }

  static std::uint16_t free_port() { return tvl_testing::free_loopback_port(); }
  // `count` free ports, no two alike.
  static std::vector<std::uint16_t> free_ports(std::size_t count) {
    std::vector<std::uint16_t> ports;
    while (ports.size() < count) {
      const auto p = free_port();
      if (std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
    }
    return ports;
  }

  // Saves the settings page's record with the server's two fields.
  CommandResult save(bool enabled, std::uint16_t port) {
    nlohmann::json page = nlohmann::json::parse(call("get_config").value());
    page[fields_.enabled_key] = enabled;
    page[fields_.port_key] = port;
    return call("set_config", {{"config", page}});
  }
  CommandResult call(const std::string& command, const nlohmann::json& payload = nlohmann::json::object()) {
    return dispatcher_.invoke_and_wait({.command = command, .payload = payload.dump(), .window = "main",
                                        .webviews = {"main"}});
  }

  // Stores settings that serve on `port`, as an earlier run left them,
  // then starts a program with only this server's service: whether
  // `serving` holds while it runs, and whether it still does after its stop.
  std::pair<bool, bool> served_from_the_start(std::uint16_t port, const std::function<bool(std::uint16_t)>& serving) {
    EXPECT_TRUE(db_->update_config([&](tvl_models::Config& c) {
      c.*fields_.enabled = true;
      c.*fields_.port = port;
    }));
    service::Services program;
    program.add(make_());
    program.start({app_, db_});
    const bool running = serving(port);
    program.stop();
    return {running, serving(port)};
  }

  // Saves each port at once from threads of their own; the port the
  // stored settings name afterwards.
  std::uint16_t save_at_once(const std::vector<std::uint16_t>& ports) {
    std::vector<std::thread> savers;
    for (const auto port : ports) savers.emplace_back([this, port] { EXPECT_TRUE(save(true, port).has_value()); });
    for (auto& saver : savers) saver.join();
    return db_->get_config().value().*fields_.port;
  }

  MakeService make_;
  ServerFields fields_;
  tvl_testing::TempDir dir_;
  shell::App app_;
  Dispatcher dispatcher_;
  std::shared_ptr<tvl_db::Database> db_;
  std::shared_ptr<service::Services> services_ = std::make_shared<service::Services>();
};

}  // namespace tavrel_lib::commands::testing
