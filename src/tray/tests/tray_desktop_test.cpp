// The tray on the GTK shell under Xvfb, with a session bus of the test's
// own: the menu a status-notifier panel reads lists the tray's items, its
// icon is the program's own file, and the tray's notifications reach the
// desktop's notification server titled "Tavrel".
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "shell/app.h"
#include "tavrel_lib/service/store_views.h"
#include "tavrel_lib/tray/tray_handler.h"
#include "tavrel_lib/tray/tray_menu.h"
#include "tvl_db/database.h"
#include "tvl_models/config.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/session_bus.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::tray {
namespace {

using namespace std::chrono_literals;
using tvl_testing::BusService;

[[maybe_unused]] ::testing::Environment* const kBus =
    ::testing::AddGlobalTestEnvironment(new tvl_testing::SessionBus);

class TrayDesktop : public ::testing::Test {
 protected:
  TrayDesktop() {
    auto backend = shell::make_gtk_backend();
    EXPECT_TRUE(backend.has_value()) << backend.error().text();
    app_ = std::make_unique<shell::App>(std::move(*backend), tvl_runtime::global());
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    db_ = std::shared_ptr<tvl_db::Database>(tvl_db::Database::open(dir_.path().string(), options).value());
    tavrel_lib::service::manage_store(*app_, db_);
    EXPECT_TRUE(db_->update_config([](tvl_models::Config& c) {
                     c.language = "en";
                     c.account_type = "local";
                   }).has_value());
  }
  ~TrayDesktop() override {
    app_.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // Runs the main loop on this thread while `body` runs on another.
  void run_with(const std::function<void()>& body) {
    std::thread other([&] {
      body();
      app_->exit(0);
    });
    app_->run();
    other.join();
  }

  tvl_testing::TempDir dir_;
  std::shared_ptr<tvl_db::Database> db_;
  std::unique_ptr<shell::App> app_;
};

TEST_F(TrayDesktop, APanelReadsTheTraysItemsFromTheExportedMenu) {
  tvl_testing::PanelWatcher watcher;
  ASSERT_EQ(watcher.error(), "");
  ASSERT_TRUE(menu::create_tray(*app_, dir_.path() / "icon").has_value());

  std::vector<tvl_testing::PanelItem> items;
  std::string failure, icon_name;
  run_with([&] {
    if (!watcher.wait_for_item(10s)) {
      failure = "the tray never registered with the watcher";
      return;
    }
    failure = tvl_testing::read_exported_menu(watcher.sender(), watcher.menu_path(), items);
    if (failure.empty()) {
      failure = tvl_testing::read_item_text(watcher.sender(), watcher.item_path(), "IconName", icon_name);
    }
  });
  ASSERT_EQ(failure, "");
  // The panel reads the program's own icon from its file.
  EXPECT_EQ(icon_name, (dir_.path() / "icon" / "tavrel-tray.png").string());
  EXPECT_TRUE(std::filesystem::is_regular_file(icon_name));

  std::vector<std::string> top;
  for (const auto& item : items) {
    if (item.depth == 1) top.push_back(item.separator ? "---" : item.label);
  }
  const std::string version = "Tavrel v" + app_->identity().version;
  EXPECT_THAT(top, ::testing::ElementsAre(version, "---", "Enable Tavrel", "Start Minimized", "---", "Screenshot",
                                        "Recording", "Clipboard History", "Developer Tools", "---",
                                        "Check for Updates... (not in this version yet)", "Feedback... (not in this version yet)", "Official Website (not in this version yet)", "---",
                                        "Preferences...", "Open Search Window", "Open Main Window", "Restart App",
                                        "Quit"));
  const auto clear = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.label == "Clear History"; });
  ASSERT_NE(clear, items.end());
  EXPECT_EQ(clear->depth, 2);
  EXPECT_FALSE(items.front().enabled);  // the version line
}

// What a notification server was asked to show.
struct Shown {
  std::string summary, body;
};

TEST_F(TrayDesktop, NotificationsReachTheServerTitledTavrel) {
  std::mutex mutex;
  std::vector<Shown> shown;
  BusService server("org.freedesktop.Notifications", "/org/freedesktop/Notifications", tvl_testing::kNotificationsXml,
                    [&](const std::string& method, GVariant* params, const std::string&) -> GVariant* {
                      if (method == "GetCapabilities") {
                        const char* caps[] = {"body", nullptr};
                        return g_variant_new("(^as)", caps);
                      }
                      if (method == "GetServerInformation") return g_variant_new("(ssss)", "test", "t", "1", "1.2");
                      if (method != "Notify") return nullptr;
                      const char* summary = nullptr;
                      const char* body = nullptr;
                      g_variant_get_child(params, 3, "&s", &summary);
                      g_variant_get_child(params, 4, "&s", &body);
                      std::lock_guard lock(mutex);
                      shown.push_back({summary, body});
                      return g_variant_new("(u)", static_cast<guint32>(shown.size()));
                    });
  ASSERT_EQ(server.error(), "");
  // The user opens a quick-save folder that is not there.
  auto capture = db_->get_capture_config().value();
  capture.save.quick_save = {.enabled = true, .dir = (dir_ / "gone").string()};
  ASSERT_TRUE(db_->set_capture_config(capture).has_value());
  handler::handle_tray_menu_event(*app_, "screenshot_open_quick_save_dir");
  std::lock_guard lock(mutex);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "Tavrel");
  EXPECT_EQ(shown[0].body, "Quick save folder does not exist or is not a folder. Check the path in Settings.");
}

}  // namespace
}  // namespace tavrel_lib::tray
