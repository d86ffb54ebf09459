#pragma once

// A headless application with a store on a temporary folder, the events it
// sends and the log lines written meanwhile: what the tray's tests start
// from.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/headless_dialogs.h"
#include "shell/headless_tray.h"
#include "tavrel_lib/service/store_views.h"
#include "tavrel_lib/tray/tray_slots.h"
#include "tvl_db/database.h"
#include "tvl_models/config.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::tray::testing {

class TrayFixture : public ::testing::Test {
 protected:
  TrayFixture() : app_(shell::make_headless_backend(), runtime_) {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    db_ = std::shared_ptr<tvl_db::Database>(tvl_db::Database::open(dir_.path().string(), options).value());
    tavrel_lib::service::manage_store(app_, db_);
    for (const char* name : {"clipboard-config-changed", "tray:export-logs", "config:changed", "auto-sync-error",
                             "auto-sync-completed", "clipboard:history-restored", "cloud-sync-started", "cloud-sync-finished", "tray-start-region",
                             "tray-start-window", "tray-start-scroll", "tray-start-gif", "tray-recording-stop",
                             "tray-recording-cancel", "tray-recording-toggle-pause"}) {
      app_.listen(name, [this](const shell::Event& e) {
        std::lock_guard lock(mutex_);
        events_.push_back(e.name + (e.target.empty() ? "" : "@" + e.target) + " " + e.payload);
      });
    }
  }
  ~TrayFixture() override { runtime_.shutdown(); }

  void change_settings(const std::function<void(tvl_models::Config&)>& change) {
    ASSERT_TRUE(db_->update_config(change).has_value());
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The log lines of `target` whose message starts with "[Tray]".
  std::vector<std::string> tray_lines() const {
    std::vector<std::string> kept;
    for (const auto& line : log_.lines()) {
      const auto at = line.find("[Tray]");
      if (at != std::string::npos) kept.push_back(line.substr(at));
    }
    return kept;
  }
  shell::HeadlessDialogs& dialogs() { return dynamic_cast<shell::HeadlessDialogs&>(app_.dialogs()); }
  shell::HeadlessTray& tray() { return dynamic_cast<shell::HeadlessTray&>(app_.tray()); }
  TraySlots& slots() { return *slots_of(app_); }
  // Waits up to five seconds for what an action's task does to show.
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
  bool logged(std::string_view line) const {
    return eventually([&] {
      for (const auto& l : tray_lines()) {
        if (l == line) return true;
      }
      return false;
    });
  }

  // Whether the user was told `text`, titled "Tavrel" (the test's desktop
  // shows notifications as log lines).
  bool told(std::string_view text) const {
    const std::string shown = "[Shell] notification: Tavrel: " + std::string(text);
    return eventually([&] {
      for (const auto& l : log_.lines()) {
        if (l.ends_with(shown)) return true;
      }
      return false;
    });
  }

  tvl_testing::LogCapture log_;
  tvl_testing::TempDir dir_;
  tvl_runtime::Runtime runtime_;
  shell::App app_;
  std::shared_ptr<tvl_db::Database> db_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace tavrel_lib::tray::testing
