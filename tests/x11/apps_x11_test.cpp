// The application list and the toast on a real desktop: desktop entries
// in the data folders of the test's own, their icons found in the hicolor
// theme through the GTK shell, one launched as the desktop launches it (a
// stub that leaves a marker); the toast on the one of two monitors under
// the pointer, above the others and on every workspace, its page reading
// an action with "&" and "#" as it was given.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pasteboard/pasteboard.h"
#include "shell/app.h"
#include "tavrel_lib/apps/apps_service.h"
#include "tavrel_lib/context/app_context.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/scoped_env.h"
#include "tvl_testing/temp_dir.h"
// After the program's headers, whose names X11's macros (None, Status)
// would clash with.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
// clang-format on
#include "support/screenshot.h"
#include "support/wm_windows.h"
#include "support/gtk_pages.h"
#include "support/monitors.h"
#include "support/page_probe_client.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tvl_testing::eventually;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The desktop's data folder of the test: a shown entry with a theme icon
// that starts `stub`, and one marked not to be shown.
void lay_out_data(const fs::path& data, const fs::path& stub) {
  write(data / "applications" / "tvl-stub.desktop",
        "[Desktop Entry]\nType=Application\nName=Stub Writer\nExec=" + stub.string() + "\nIcon=tvl-stub-app\n");
  write(data / "applications" / "tvl-hidden.desktop",
        "[Desktop Entry]\nType=Application\nName=Hidden Stub\nExec=" + stub.string() + "\nNoDisplay=true\n");
  write(data / "icons" / "hicolor" / "index.theme",
        "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n");
  const pasteboard::Image red{48, 48, [] {
                                std::vector<std::uint8_t> rgba;
                                for (int i = 0; i < 48 * 48; ++i) rgba.insert(rgba.end(), {200, 20, 20, 255});
                                return rgba;
                              }()};
  write(data / "icons" / "hicolor" / "48x48" / "apps" / "tvl-stub-app.png", *pasteboard::encode_png(red));
}

// Whether the window manager's state of `window` holds `state`.
bool has_state(Display* dpy, ::Window window, const char* state) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(dpy, window, XInternAtom(dpy, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    found = std::find(atoms, atoms + count, XInternAtom(dpy, state, False)) != atoms + count;
  }
  if (data != nullptr) XFree(data);
  return found;
}

TEST(AppsX11, EntriesWithThemeIconsLaunchAndTheToastGoesUnderThePointer) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_TRUE(tvl_x11_test::split_screen());
  tvl_testing::TempDir dir;
  const fs::path data = dir.path() / "share";
  const fs::path stub = dir.path() / "stub-app";
  const fs::path marker = dir.path() / "launched";
  write(stub, "#!/bin/sh\necho launched > '" + marker.string() + "'\n");
  ::chmod(stub.c_str(), 0755);
  lay_out_data(data, stub);
  tvl_testing::ScopedEnv env;
  env.set("XDG_DATA_DIRS", data.string() + ":/usr/share");
  env.set("XDG_DATA_HOME", (dir.path() / "home-share").string());
  env.set("XDG_CACHE_HOME", (dir.path() / "cache").string());
  env.set("TAVREL_TEST_PAGE_PROBE", (dir.path() / "probe.sock").string());
  // Without the accessibility bridge: it keeps what it allocates at start.
  env.set("NO_AT_BRIDGE", "1");

  shell::App app(shell::create_backend(shell::BackendKind::Gtk), tvl_runtime::global());
  app.configure(tavrel_lib::context::build_app_context());
  tavrel_lib::apps::install_apps_plugins(app);
  tavrel_lib::apps::ShowToast show;
  const auto service = tavrel_lib::apps::make_toast_service(
      {.offer_show_toast = [&](shell::App&, tavrel_lib::apps::ShowToast s) { show = std::move(s); }});
  ASSERT_TRUE(service->start({app, nullptr}).has_value());
  const shell::CallOrigin main{"main", "main", true, "app://localhost/index.html"};
  const auto call = [&](const std::string& command, const json& args) {
    const auto answer = app.call_from_page(main, command, args.dump());
    return answer ? json::parse(*answer) : json("refused: " + answer.error());
  };

  const auto failures = tvl_x11_test::run_as_user(app, [&](Display* dpy, std::vector<std::string>& failed) {
    // The entry is listed with its theme icon's file; the hidden one not.
    json entry;
    const bool listed = eventually(
        [&] {
          for (const auto& e : call("plugin:applications|get_app_list", json::object())) {
            if (e.value("name", "") == "Stub Writer") entry = e;
            if (e.value("name", "") == "Hidden Stub") failed.push_back("the hidden entry is listed");
          }
          return entry.is_object();
        },
        30s);
    if (!listed) {
      failed.push_back("the entry is not listed");
      return;
    }
    if (entry["path"] != (data / "applications" / "tvl-stub.desktop").string()) {
      failed.push_back("listed at " + entry["path"].dump());
    }
    if (entry["icon_path"] != (data / "icons" / "hicolor" / "48x48" / "apps" / "tvl-stub-app.png").string()) {
      failed.push_back("its icon is " + entry["icon_path"].dump());
    }
    const auto icon = call("plugin:applications|get_app_icon", {{"path", entry["path"]}});
    if (!icon.is_object() || !icon["image_data"].get<std::string>().starts_with("data:image/png;base64,")) {
      failed.push_back("no icon: " + icon.dump());
    }
    // Launched as the desktop launches it.
    const auto launched = call("plugin:applications|launch_app", {{"path", entry["path"]}});
    if (!launched.is_null()) failed.push_back("launch: " + launched.dump());
    if (!eventually([&] { return fs::exists(marker); }, 20s)) failed.push_back("the stub never ran");
    const auto refused = call("plugin:applications|launch_app", {{"path", stub.string()}});
    if (refused != json("refused: Not a listed application: " + stub.string())) {
      failed.push_back("a path outside the list: " + refused.dump());
    }

    // The toast, with the pointer on the right monitor.
    XWarpPointer(dpy, 0, DefaultRootWindow(dpy), 0, 0, 0, 0, 1400, 500);
    XSync(dpy, False);
    if (!show) {
      failed.push_back("the service offered no show");
      return;
    }
    if (auto shown = show(app, "a&b#c"); !shown) failed.push_back("show: " + shown.error());
    ::Window toast = 0;
    int x = -1;
    int y = -1;
    eventually(
        [&] {
          if (toast == 0) toast = tvl_x11_test::find_window(dpy, "Toast");
          if (toast == 0 || !tvl_x11_test::viewable(dpy, toast)) return false;
          ::Window child = 0;
          XTranslateCoordinates(dpy, toast, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
          return x == 1360 && y == 810;
        },
        20s);
    if (x != 1360 || y != 810) failed.push_back("the toast is at " + std::to_string(x) + ", " + std::to_string(y));
    // Above the others, in no task list, on every workspace (the desktop
    // 0xFFFFFFFF of the window manager's, which has no sticky state).
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"}) {
      if (!has_state(dpy, toast, state)) failed.push_back(std::string("the toast is not ") + state);
    }
    if (const auto desktop = tvl_x11_test::window_cardinal(dpy, toast, "_NET_WM_DESKTOP"); desktop != 0xFFFFFFFFul) {
      failed.push_back("the toast is on desktop " + std::to_string(desktop.value_or(0)));
    }
    const std::string read = "new URLSearchParams(location.hash.split('?').slice(1).join('?')).get('action')";
    std::optional<std::string> action;
    eventually(
        [&] {
          action = tvl_x11_test::ask_probe(dir.path() / "probe.sock", "toast\t" + read);
          return action && *action == "ok \"a&b#c\"";
        },
        30s);
    if (!action || *action != "ok \"a&b#c\"") failed.push_back("the page read " + action.value_or("nothing"));
  });
  service->stop();
  EXPECT_EQ(failures, std::vector<std::string>{});
}

}  // namespace
