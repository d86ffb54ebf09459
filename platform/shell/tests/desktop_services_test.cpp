// The GTK shell's desktop services on a real X display (Xvfb) and a private
// D-Bus session: global hot keys grabbed from the X server and pressed with
// XTest, notifications sent to a small notification server of the test,
// the tray menu as GTK and as a status-notifier panel see it, and the file
// and message dialogs.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/session_bus.h"
#include "tvl_testing/temp_dir.h"
// clang-format off
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
// clang-format on

namespace shell {
namespace {

using namespace std::chrono_literals;
using tvl_testing::BusService;
using tvl_testing::kNotificationsXml;
using tvl_testing::PanelItem;
using tvl_testing::SessionBus;

[[maybe_unused]] testing::Environment* const kBus = testing::AddGlobalTestEnvironment(new SessionBus);

// What a notification server was asked to show.
struct Shown {
  std::string app, icon, summary, body;
};

class DesktopServices : public testing::Test {
 protected:
  DesktopServices() {
    auto backend = make_gtk_backend();
    EXPECT_TRUE(backend.has_value()) << backend.error().text();
    app_ = std::make_unique<App>(std::move(*backend), tvl_runtime::global());
  }
  ~DesktopServices() override {
    app_.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // Runs the main loop on this thread while `body` runs on another; the
  // loop ends when `body` returns.
  void run_with(const std::function<void()>& body) {
    std::thread other([&] {
      body();
      app_->exit(0);
    });
    app_->run();
    other.join();
  }

  std::unique_ptr<App> app_;
};

// --- global hot keys -------------------------------------------------------

// Presses and releases `key` with the modifiers held, as a user would.
void press(Display* dpy, std::initializer_list<KeySym> modifiers, KeySym key) {
  for (const KeySym m : modifiers) XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, m), True, CurrentTime);
  XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, key), True, CurrentTime);
  XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, key), False, CurrentTime);
  for (const KeySym m : modifiers) XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, m), False, CurrentTime);
  XSync(dpy, False);
}

TEST_F(DesktopServices, HotKeysFireWhileGrabbedAndStopWhenReleased) {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, bool>> seen;
  app_->on_shortcut([&](std::string_view accelerator, bool pressed) {
    std::lock_guard lock(mutex);
    seen.emplace_back(accelerator, pressed);
    cv.notify_all();
  });
  const auto wait_for = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return seen.size() >= count; });
  };

  auto& keys = app_->shortcuts();
  ASSERT_TRUE(keys.register_shortcut("Ctrl+Shift+F7").has_value());
  EXPECT_TRUE(keys.is_registered("Ctrl+Shift+F7"));
  auto twice = keys.register_shortcut("Ctrl+Shift+F7");
  ASSERT_FALSE(twice.has_value());
  EXPECT_NE(twice.error().text().find("already registered"), std::string::npos);
  EXPECT_FALSE(keys.register_shortcut("Ctrl+NoSuchKey").has_value());

  // Another program holds Ctrl+Alt+F8 first.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_F8), ControlMask | Mod1Mask, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  auto taken = keys.register_shortcut("Ctrl+Alt+F8");
  ASSERT_FALSE(taken.has_value());
  EXPECT_NE(taken.error().text().find("another program holds these keys"), std::string::npos)
      << taken.error().text();
  EXPECT_FALSE(keys.is_registered("Ctrl+Alt+F8"));

  run_with([&] {
    press(other, {XK_Control_L, XK_Shift_L}, XK_F7);
    ASSERT_TRUE(wait_for(2));
    // Caps Lock on does not stop the hot key.
    press(other, {}, XK_Caps_Lock);
    press(other, {XK_Control_L, XK_Shift_L}, XK_F7);
    ASSERT_TRUE(wait_for(4));
    press(other, {}, XK_Caps_Lock);
    // Other modifiers make another key combination.
    press(other, {XK_Control_L}, XK_F7);
    ASSERT_TRUE(keys.unregister_shortcut("Ctrl+Shift+F7").has_value());
    EXPECT_FALSE(keys.is_registered("Ctrl+Shift+F7"));
    press(other, {XK_Control_L, XK_Shift_L}, XK_F7);
    std::this_thread::sleep_for(500ms);
  });
  XCloseDisplay(other);

  const std::vector<std::pair<std::string, bool>> expected = {
      {"Ctrl+Shift+F7", true}, {"Ctrl+Shift+F7", false}, {"Ctrl+Shift+F7", true}, {"Ctrl+Shift+F7", false}};
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, expected);
}

TEST_F(DesktopServices, PagesHearTheHotKeysTheyRegistered) {
  auto access = AccessTable::build(
      {{"global-shortcut",
        Manifest{{{"allow-register", {"register"}, {}, {}}, {"allow-unregister", {"unregister"}, {}, {}}}, {}}}},
      {{"main", {"main"}, {}, true, {}, {{"global-shortcut:allow-register", {}}, {"global-shortcut:allow-unregister", {}}}}});
  ASSERT_TRUE(access.has_value());
  Context context;
  context.access = std::move(*access);
  app_->configure(std::move(context));
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> payloads;
  app_->listen("global-shortcut://triggered", [&](const Event& e) {
    std::lock_guard lock(mutex);
    EXPECT_EQ(e.target, "main");
    payloads.push_back(e.payload);
    cv.notify_all();
  });
  const CallOrigin main{"main", "main", true, "app://localhost/index.html"};
  const CallOrigin pin{"pin_1", "pin_1", true, "app://localhost/index.html"};
  ASSERT_TRUE(app_->call_from_page(main, "plugin:global-shortcut|register", R"({"shortcut":"Alt+F9"})").has_value());
  EXPECT_FALSE(app_->call_from_page(pin, "plugin:global-shortcut|register", R"({"shortcut":"Alt+F10"})").has_value());

  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  run_with([&] {
    press(dpy, {XK_Alt_L}, XK_F9);
    std::unique_lock lock(mutex);
    cv.wait_for(lock, 10s, [&] { return payloads.size() >= 2; });
  });
  XCloseDisplay(dpy);
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0], R"({"shortcut":"Alt+F9","state":"Pressed"})");
  EXPECT_EQ(payloads[1], R"({"shortcut":"Alt+F9","state":"Released"})");
  EXPECT_TRUE(app_->call_from_page(main, "plugin:global-shortcut|unregister", R"({"shortcut":"Alt+F9"})").has_value());
  EXPECT_FALSE(app_->shortcuts().is_registered("Alt+F9"));
}

// --- notifications -----------------------------------------------------------

TEST_F(DesktopServices, NotificationsReachTheDesktopsServer) {
  // No server yet: the failure is reported, not swallowed.
  auto nobody = app_->notifier().notify({"Saved", "", ""});
  ASSERT_FALSE(nobody.has_value());
  EXPECT_TRUE(nobody.error().text().starts_with("cannot notify: ")) << nobody.error().text();

  std::mutex mutex;
  std::vector<Shown> shown;
  BusService server("org.freedesktop.Notifications", "/org/freedesktop/Notifications", kNotificationsXml,
                    [&](const std::string& method, GVariant* params, const std::string&) -> GVariant* {
                      if (method == "GetCapabilities") {
                        const char* caps[] = {"body", nullptr};
                        return g_variant_new("(^as)", caps);
                      }
                      if (method == "GetServerInformation") {
                        return g_variant_new("(ssss)", "test", "tavrel", "1", "1.2");
                      }
                      if (method != "Notify") return nullptr;
                      const char* app = nullptr;
                      const char* icon = nullptr;
                      const char* summary = nullptr;
                      const char* body = nullptr;
                      g_variant_get_child(params, 0, "&s", &app);
                      g_variant_get_child(params, 2, "&s", &icon);
                      g_variant_get_child(params, 3, "&s", &summary);
                      g_variant_get_child(params, 4, "&s", &body);
                      std::lock_guard lock(mutex);
                      shown.push_back({app, icon, summary, body});
                      return g_variant_new("(u)", static_cast<guint32>(shown.size()));
                    });
  ASSERT_EQ(server.error(), "");

  auto sent = app_->notifier().notify({"Snippet copied", "hello <b>world</b>", "dialog-information"});
  ASSERT_TRUE(sent.has_value()) << sent.error().text();

  // A page's notification goes the same way, once the access table allows it.
  auto access = AccessTable::build(
      {{"notification", Manifest{{{"allow-notify", {"notify"}, {}, {}}, {"allow-batch", {"batch"}, {}, {}}}, {}}}},
      {{"main", {"main"}, {}, true, {}, {{"notification:allow-notify", {}}, {"notification:allow-batch", {}}}}});
  ASSERT_TRUE(access.has_value());
  Context context;
  context.access = std::move(*access);
  app_->configure(std::move(context));
  const CallOrigin main{"main", "main", true, "app://localhost/index.html"};
  EXPECT_TRUE(app_->call_from_page(main, "plugin:notification|notify", R"({"title":"From the page","body":"b"})")
                  .has_value());
  auto untitled = app_->call_from_page(main, "plugin:notification|notify", R"({"body":"b"})");
  ASSERT_FALSE(untitled.has_value());
  EXPECT_EQ(untitled.error(), "missing or invalid argument title");
  EXPECT_FALSE(app_->call_from_page({"voice", "voice", true, "app://localhost/"}, "plugin:notification|notify",
                                    R"({"title":"x"})")
                   .has_value());
  // A batch stops at its first bad notification, and says so.
  auto batch = app_->call_from_page(main, "plugin:notification|batch",
                                    R"({"notifications":[{"title":"One"},{"body":"no title"},{"title":"Three"}]})");
  ASSERT_FALSE(batch.has_value());
  EXPECT_EQ(batch.error(), "missing or invalid argument title");

  std::lock_guard lock(mutex);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].summary, "One");
  EXPECT_EQ(shown[0].app, "Tavrel");
  EXPECT_EQ(shown[0].summary, "Snippet copied");
  EXPECT_EQ(shown[0].body, "hello <b>world</b>");
  EXPECT_EQ(shown[0].icon, "dialog-information");
  EXPECT_EQ(shown[1].summary, "From the page");
  EXPECT_EQ(shown[1].body, "b");
}

// --- tray --------------------------------------------------------------------

// The menu items under `shell` by label, submenus included.
void collect_items(GtkWidget* shell, std::map<std::string, GtkWidget*>& out, int& separators) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = children; l != nullptr; l = l->next) {
    auto* widget = GTK_WIDGET(l->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
      ++separators;
      continue;
    }
    if (!GTK_IS_MENU_ITEM(widget)) continue;
    out[gtk_menu_item_get_label(GTK_MENU_ITEM(widget))] = widget;
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) collect_items(sub, out, separators);
  }
  g_list_free(children);
}

// The tray's menu as GTK holds it: the menu that has an item with `label`.
GtkWidget* find_menu_with(const std::string& label) {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr && found == nullptr; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (child == nullptr || !GTK_IS_MENU(child)) continue;
    std::map<std::string, GtkWidget*> items;
    int separators = 0;
    collect_items(child, items, separators);
    if (items.contains(label)) found = child;
  }
  g_list_free(toplevels);
  return found;
}

TEST_F(DesktopServices, TrayMenuIsBuiltAndItsItemsReachTheMenuHandler) {
  std::vector<std::string> clicked;
  app_->on_menu_event([&](std::string_view id) { clicked.emplace_back(id); });

  auto& tray = app_->tray();
  ASSERT_TRUE(tray.set_menu({{"old", "Old item"}}).has_value());
  ASSERT_TRUE(tray.set_menu({{"show_main", "Open Tavrel"},
                             {.separator = true},
                             {"capture", "Capture", true, false, {{"capture_full", "Full screen"}}},
                             {"paused", "Paused", false},
                             {"quit", "Quit"}})
                  .has_value());
  ASSERT_TRUE(tray.set_tooltip("Tavrel").has_value());
  ASSERT_TRUE(tray.set_visible(true).has_value());

  GtkWidget* menu = find_menu_with("Open Tavrel");
  ASSERT_NE(menu, nullptr);
  // The replaced menu is gone with its items.
  EXPECT_EQ(find_menu_with("Old item"), nullptr);
  std::map<std::string, GtkWidget*> items;
  int separators = 0;
  collect_items(menu, items, separators);
  EXPECT_EQ(separators, 1);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_FALSE(gtk_widget_get_sensitive(items["Paused"]));
  EXPECT_TRUE(gtk_widget_get_sensitive(items["Quit"]));

  for (const char* label : {"Open Tavrel", "Full screen", "Quit", "Capture"}) {
    gtk_menu_item_activate(GTK_MENU_ITEM(items[label]));
  }
  // A submenu's own item only opens it.
  EXPECT_EQ(clicked, (std::vector<std::string>{"show_main", "capture_full", "quit"}));
}

// The ids of the tray items clicked, as the application hears them.
class MenuClicks {
 public:
  explicit MenuClicks(App& app) {
    app.on_menu_event([this](std::string_view id) {
      std::lock_guard lock(mutex_);
      clicked_.emplace_back(id);
      cv_.notify_all();
    });
  }
  void wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 10s, [&] { return clicked_.size() >= count; });
  }
  std::vector<std::string> ids() {
    std::lock_guard lock(mutex_);
    return clicked_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> clicked_;
};

TEST_F(DesktopServices, TrayRegistersWithThePanelWhichSeesAndClicksItsMenu) {
  tvl_testing::PanelWatcher watcher;
  ASSERT_EQ(watcher.error(), "");
  MenuClicks clicked(*app_);
  ASSERT_TRUE(app_->tray()
                  .set_menu({{"show_main", "Open Tavrel"},
                             {.separator = true},
                             {"capture", "Capture", true, false, {{"capture_full", "Full screen"}}},
                             {"paused", "Paused", false},
                             {"quit", "Quit"}})
                  .has_value());

  std::vector<PanelItem> items;
  std::string failure;
  run_with([&] {
    if (!watcher.wait_for_item(10s)) {
      failure = "the tray never registered with the watcher";
      return;
    }
    failure = tvl_testing::read_exported_menu(watcher.sender(), watcher.menu_path(), items);
    // The panel clicks "Open Tavrel" and then "Full screen".
    for (const auto& item : items) {
      if (item.label != "Open Tavrel" && item.label != "Full screen") continue;
      if (auto clicking = tvl_testing::click_exported_item(watcher.sender(), watcher.menu_path(), item.id);
          !clicking.empty()) {
        failure = clicking;
      }
    }
    clicked.wait_for(2);
  });
  ASSERT_EQ(failure, "");

  std::vector<std::string> labels;
  for (const auto& item : items) labels.push_back(item.separator ? "---" : item.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Open Tavrel", "---", "Capture", "Full screen", "Paused", "Quit"}));
  for (const auto& item : items) {
    if (item.label == "Paused") {
      EXPECT_FALSE(item.enabled);
    }
    if (item.label == "Full screen") {
      EXPECT_EQ(item.depth, 2);
    }
  }
  EXPECT_EQ(clicked.ids(), (std::vector<std::string>{"show_main", "capture_full"}));
}

// The tray's menu is rebuilt each time the panel opens it. An item that
// stays keeps the number the panel knows it by, whatever else changed in
// the rebuild (labels, ticks, items that came or went), so that a click on
// the menu the panel read before still reaches its item; ticking an item
// from the program is not a click.
TEST_F(DesktopServices, TrayItemsKeepTheirNumbersWhenTheMenuIsRebuilt) {
  tvl_testing::PanelWatcher watcher;
  ASSERT_EQ(watcher.error(), "");
  MenuClicks clicked(*app_);
  const std::vector<MenuItem> before = {{"show_main", "Open Tavrel"},
                                        {"expansion", "Expansion", true, false, {}, false},
                                        {.separator = true},
                                        {"sync", "Sync", true, false, {{"sync_now", "Sync now"}, {"old", "Old item"}}},
                                        {"quit", "Quit"}};
  const std::vector<MenuItem> after = {{"show_main", "Open Tavrel"},
                                       {"expansion", "Expansion", true, false, {}, true},
                                       {"paused", "Paused until restart", false},
                                       {.separator = true},
                                       {"sync", "Sync", true, false, {{"sync_now", "Sync now (running)", false}}},
                                       {"quit", "Quit"}};
  ASSERT_TRUE(app_->tray().set_menu(before).has_value());

  std::vector<PanelItem> first;
  std::vector<PanelItem> second;
  std::string failure;
  run_with([&] {
    if (!watcher.wait_for_item(10s)) {
      failure = "the tray never registered with the watcher";
      return;
    }
    failure = tvl_testing::read_exported_menu(watcher.sender(), watcher.menu_path(), first);
    if (!failure.empty()) return;
    if (auto set = app_->tray().set_menu(after); !set) {
      failure = set.error().text();
      return;
    }
    failure = tvl_testing::read_exported_menu(watcher.sender(), watcher.menu_path(), second);
    if (!failure.empty()) return;
    // The panel's click on "Quit" as it read it before the rebuild.
    for (const auto& item : first) {
      if (item.label == "Quit") failure = tvl_testing::click_exported_item(watcher.sender(), watcher.menu_path(), item.id);
    }
    clicked.wait_for(1);
  });
  ASSERT_EQ(failure, "");

  const auto id_of = [](const std::vector<PanelItem>& items, const std::string& label) {
    const auto found = std::find_if(items.begin(), items.end(), [&](const PanelItem& i) { return i.label == label; });
    return found == items.end() ? -1 : found->id;
  };
  std::vector<std::string> labels;
  for (const auto& item : second) labels.push_back(item.separator ? "---" : item.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Open Tavrel", "Expansion", "Paused until restart", "---", "Sync",
                                              "Sync now (running)", "Quit"}));
  for (const auto& [label, was] : std::vector<std::pair<std::string, std::string>>{
           {"Open Tavrel", "Open Tavrel"}, {"Expansion", "Expansion"}, {"Sync", "Sync"},
           {"Sync now (running)", "Sync now"}, {"Quit", "Quit"}}) {
    EXPECT_NE(id_of(first, was), -1) << was;
    EXPECT_EQ(id_of(second, label), id_of(first, was)) << label;
  }
  EXPECT_EQ(id_of(second, "Old item"), -1);
  EXPECT_EQ(clicked.ids(), (std::vector<std::string>{"quit"}));
}

// --- dialogs -------------------------------------------------------------------

// Answers the dialog of type `type` that is showing with `response`, from
// inside the loop the dialog runs, until the timer is gone: the dialog's
// loop ends and the source is never dispatched again, or five seconds pass.
struct DialogAnswer {
  GType type;
  int response;
  std::string title;  // of the dialog answered
  int ticks = 0;
  int seen = 0;  // ticks since it appeared
  // A file chooser's filters, each as "name: the sample names it lists",
  // and the name its filter box shows.
  std::vector<std::string> filters;
  std::vector<std::string> filter_shown;
};

// The texts the visible combo boxes under `widget` show, internal children
// included.
void shown_combo_texts(GtkWidget* widget, std::vector<std::string>& out) {
  if (GTK_IS_COMBO_BOX_TEXT(widget) && gtk_widget_is_visible(widget)) {
    if (gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(widget))) {
      out.emplace_back(text);
      g_free(text);
    }
  }
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), +[](GtkWidget* child, gpointer data) {
      shown_combo_texts(child, *static_cast<std::vector<std::string>*>(data));
    }, &out);
  }
}

void read_filters(GtkWidget* dialog, DialogAnswer& answer) {
  if (!GTK_IS_FILE_CHOOSER(dialog)) return;
  GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
  for (GSList* f = filters; f != nullptr; f = f->next) {
    auto* filter = GTK_FILE_FILTER(f->data);
    const char* name = gtk_file_filter_get_name(filter);
    std::string listed = std::string(name != nullptr ? name : "") + ":";
    for (const char* sample : {"a.png", "b.jpg", "c.jpeg", "d.webp", "e.gif", "f.svg", "g.txt", "H.JPG"}) {
      GtkFileFilterInfo info{};
      info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
      info.display_name = sample;
      if (gtk_file_filter_filter(filter, &info)) listed += std::string(" ") + sample;
    }
    answer.filters.push_back(listed);
  }
  g_slist_free(filters);
  shown_combo_texts(dialog, answer.filter_shown);
}

gboolean answer_dialog(gpointer data) {
  auto* answer = static_cast<DialogAnswer*>(data);
  if (++answer->ticks > 250) return G_SOURCE_REMOVE;
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* dialog = nullptr;
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, answer->type) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      dialog = GTK_WIDGET(l->data);
    }
  }
  g_list_free(toplevels);
  if (dialog == nullptr) return G_SOURCE_CONTINUE;
  // Give the dialog time to read its folder, as a user would.
  if (++answer->seen < 10) return G_SOURCE_CONTINUE;
  const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
  answer->title = title != nullptr ? title : "";
  if (answer->seen == 10) read_filters(dialog, *answer);
  // Its button, as the user clicks it; file choosers check the name first
  // and close once it passes.
  if (answer->seen % 10 == 0) {
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), answer->response)));
  }
  return G_SOURCE_CONTINUE;
}

// Runs `show` (which waits for the dialog) while `answer` answers it.
template <typename F>
auto with_answer(DialogAnswer& answer, F show) {
  const guint timer = g_timeout_add(20, &answer_dialog, &answer);
  auto result = show();
  if (GSource* source = g_main_context_find_source_by_id(nullptr, timer)) g_source_destroy(source);
  return result;
}

TEST_F(DesktopServices, DialogsAnswerWhatTheUserChose) {
  tvl_testing::TempDir dir;
  std::ofstream(dir / "a.png") << "a";
  auto& dialogs = app_->dialogs();

  DialogAnswer save{GTK_TYPE_FILE_CHOOSER_DIALOG, GTK_RESPONSE_ACCEPT, ""};
  const auto saved = with_answer(save, [&] {
    return dialogs.save({.title = "Export library", .folder = dir.path(), .file_name = "library.json"});
  });
  EXPECT_EQ(save.title, "Export library");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, dir / "library.json");

  DialogAnswer cancel{GTK_TYPE_FILE_CHOOSER_DIALOG, GTK_RESPONSE_CANCEL, ""};
  EXPECT_FALSE(with_answer(cancel, [&] {
                 return dialogs.save({.title = "Export", .folder = dir.path(), .file_name = "x.json"});
               }).has_value());
  EXPECT_EQ(cancel.title, "Export");
  EXPECT_EQ(cancel.filters, std::vector<std::string>{}) << "no filter asked for, none offered";

  // Named filters are offered in their order, the first one shown, each
  // listing the files of its extensions in any letter case.
  DialogAnswer typed{GTK_TYPE_FILE_CHOOSER_DIALOG, GTK_RESPONSE_CANCEL, ""};
  EXPECT_FALSE(with_answer(typed, [&] {
                 return dialogs.save({.folder = dir.path(),
                                      .file_name = "shot.png",
                                      .filters = {{"PNG Image", {"png"}}, {"JPEG Image", {"jpg", "jpeg"}}}});
               }).has_value());
  EXPECT_EQ(typed.filters, (std::vector<std::string>{"PNG Image: a.png", "JPEG Image: b.jpg c.jpeg H.JPG"}));
  EXPECT_EQ(typed.filter_shown, std::vector<std::string>{"PNG Image"});
  DialogAnswer images{GTK_TYPE_FILE_CHOOSER_DIALOG, GTK_RESPONSE_CANCEL, ""};
  EXPECT_FALSE(with_answer(images, [&] {
                 return dialogs.open({.folder = dir.path(), .filters = {{"Images", {"png", "jpeg", "gif", "svg"}}}});
               }).has_value());
  EXPECT_EQ(images.filters, std::vector<std::string>{"Images: a.png c.jpeg e.gif f.svg"});
  EXPECT_EQ(images.filter_shown, std::vector<std::string>{"Images"});

  DialogAnswer folder{GTK_TYPE_FILE_CHOOSER_DIALOG, GTK_RESPONSE_ACCEPT, ""};
  const auto chosen = with_answer(folder, [&] {
    return dialogs.open({.title = "Choose a folder", .folder = dir.path(), .directory = true});
  });
  ASSERT_TRUE(chosen.has_value());
  ASSERT_EQ(chosen->size(), 1u);
  EXPECT_EQ(chosen->front(), dir.path());

  DialogAnswer ok{GTK_TYPE_MESSAGE_DIALOG, GTK_RESPONSE_OK, ""};
  with_answer(ok, [&] {
    dialogs.message("Import finished", "12 snippets");
    return true;
  });
  EXPECT_EQ(ok.title, "Import finished");  // its window named for the task list, as a question is
  EXPECT_GE(ok.seen, 10);

  // A notice waits for nobody and holds no window; the next one takes its
  // place rather than stacking a second window.
  const auto notices = [] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::vector<GtkWidget*> shown;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l != nullptr; l = l->next) {
      if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) shown.push_back(GTK_WIDGET(l->data));
    }
    g_list_free(toplevels);
    return shown;
  };
  dialogs.notice("Tavrel", "Recording is not in this version yet.");
  dialogs.notice("Tavrel", "Capture is not in this version yet.");
  auto shown = notices();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(shown[0])));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(shown[0])), "Tavrel");
  gchar* text = nullptr;
  g_object_get(shown[0], "secondary-text", &text, nullptr);
  EXPECT_STREQ(text, "Capture is not in this version yet.");
  g_free(text);
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(shown[0]), GTK_RESPONSE_OK)));
  EXPECT_TRUE(notices().empty());
  // Closed, the next notice comes in a window again.
  dialogs.notice("Tavrel", "Again.");
  EXPECT_EQ(notices().size(), 1u);
}

// --- displays, pointer and theme --------------------------------------------

TEST_F(DesktopServices, PagesReadTheDisplaysThePointerAndTheTheme) {
  std::vector<std::string> commands = {"available_monitors", "primary_monitor", "current_monitor",
                                       "monitor_from_point", "cursor_position", "theme", "set_theme",
                                       "is_maximized", "internal_toggle_maximize"};
  Manifest window;
  std::vector<Grant> grants;
  for (const auto& c : commands) {
    window.permissions.push_back({"allow-" + c, {c}, {}, {}});
    grants.push_back({"core:window:allow-" + c, {}});
  }
  auto access = AccessTable::build({{"core:window", window}}, {{"main", {"main"}, {}, true, {}, grants}});
  ASSERT_TRUE(access.has_value());
  Context context;
  context.access = std::move(*access);
  app_->configure(std::move(context));
  ASSERT_TRUE(app_->create_window({.label = "main", .url = "about:blank", .width = 300, .height = 200,
                                   .visible = true, .center = true}).has_value());
  const CallOrigin main{"main", "main", true, "app://localhost/index.html"};
  const auto call = [&](const std::string& command, const char* args = "{}") {
    auto r = app_->call_from_page(main, "plugin:window|" + command, args);
    EXPECT_TRUE(r.has_value()) << command << ": " << r.error();
    return nlohmann::json::parse(r.value_or("null"));
  };

  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XTestFakeMotionEvent(dpy, -1, 123, 456, CurrentTime);
  XSync(dpy, False);
  const int width = DisplayWidth(dpy, DefaultScreen(dpy));
  const int height = DisplayHeight(dpy, DefaultScreen(dpy));
  XCloseDisplay(dpy);

  const auto all = call("available_monitors");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["size"], (nlohmann::json{{"width", width}, {"height", height}}));
  EXPECT_EQ(all[0]["position"], (nlohmann::json{{"x", 0}, {"y", 0}}));
  EXPECT_EQ(all[0]["scaleFactor"], 1.0);
  EXPECT_EQ(call("primary_monitor"), all[0]);
  EXPECT_EQ(call("current_monitor"), all[0]);
  EXPECT_EQ(call("monitor_from_point", R"({"x":10,"y":10})"), all[0]);
  EXPECT_TRUE(call("monitor_from_point", R"({"x":-5,"y":10})").is_null());
  EXPECT_EQ(call("cursor_position"), (nlohmann::json{{"x", 123}, {"y", 456}}));
  EXPECT_EQ(call("is_maximized"), false);
  // The window manager maximizes the window on request.
  call("internal_toggle_maximize");
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (call("is_maximized") != true && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(call("is_maximized"), true);

  call("set_theme", R"({"value":"dark"})");
  EXPECT_EQ(call("theme"), "dark");
  call("set_theme", R"({"value":null})");
  EXPECT_EQ(call("theme"), "light");
  EXPECT_FALSE(app_->call_from_page(main, "plugin:window|set_theme", R"({"value":"blue"})").has_value());
}

// Setting GTK's colour scheme, even to the one it shows, makes GTK load its
// theme again and restyle every window (20 to 50 ms of the main loop), and
// every page applies its theme as it opens: only a change may reach GTK.
TEST_F(DesktopServices, OnlyAChangedThemeMakesGtkRestyleTheWindows) {
  GtkSettings* settings = gtk_settings_get_default();
  int reloads = 0;
  const gulong watch = g_signal_connect(
      settings, "notify::gtk-application-prefer-dark-theme",
      G_CALLBACK(+[](GObject*, GParamSpec*, gpointer count) { ++*static_cast<int*>(count); }),
      &reloads);
  struct Case {
    std::optional<std::string> asked;
    std::string shown;
    bool reload;
  };
  app_->backend().set_theme("light");
  // In order: each case starts from the theme the one before left.
  const std::vector<Case> cases = {
      {"dark", "dark", true},        {"dark", "dark", false},        {"light", "light", true},
      {"light", "light", false},     {std::nullopt, "light", false}, {"dark", "dark", true},
      {std::nullopt, "light", true}, {std::nullopt, "light", false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    reloads = 0;
    app_->backend().set_theme(c.asked);
    EXPECT_EQ(reloads, c.reload ? 1 : 0) << "case " << i << ": " << c.asked.value_or("system");
    EXPECT_EQ(app_->backend().theme(), c.shown) << "case " << i;
  }
  g_signal_handler_disconnect(settings, watch);
}

}  // namespace
}  // namespace shell
