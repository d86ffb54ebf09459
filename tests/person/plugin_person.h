#pragma once

// What the plug-in back-end scenarios share: a plug-in's page opened from
// the search panel as a person finds it, and the processes left running
// under the test's folder (the program's runtime folder is in it).

#include "support/person.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tvl_models/config.h"

namespace tvl_person {

// A long-lived back end: a local HTTP server on the port it is given,
// answering with `who` and the name it was sent.
inline std::string http_back_end(const std::string& who) {
  return R"(import json, os
from http.server import BaseHTTPRequestHandler, HTTPServer
class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        request = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        body = json.dumps({"greeting": ")" +
         who + R"( " + request["payload"]["name"]}).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
HTTPServer(("127.0.0.1", int(os.environ["TAVREL_BACKEND_PORT"])), Handler).serve_forever()
)";
}

// The processes that run in a folder under `root`, with their command lines.
inline std::vector<std::string> processes_under(const std::filesystem::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", ec);
    if (ec || !cwd.string().starts_with(root.string())) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), {});
    std::ranges::replace(line, '\0', ' ');
    found.push_back(name + ": " + line);
  }
  return found;
}

class PluginPersonTest : public PersonTest {
 protected:
  // The plug-in titled `title` opened from the search panel, as a person
  // finds it: the panel's hot key, the title typed, Return.
  void open_from_search(const std::string& title) {
    ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_search_hotkey));
    const ::Window panel = window("Search");
    ASSERT_NE(panel, 0u) << output();
    ASSERT_TRUE(tvl_x11_test::eventually([&] { return has_focus(panel); }, 30s)) << "the panel has no keys";
    type(title);
    ASSERT_TRUE(page_holds("search", "document.querySelectorAll('.tvl-search-results [role=option]').length >= 1"))
        << page_text("search");
    keys().tap(XK_Return);
  }
  // The search panel put away by its hot key, when it is up.
  void put_search_away() {
    const ::Window panel = window("Search", 1s);
    if (panel == 0 || !viewable(panel)) return;
    ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_search_hotkey));
    ASSERT_TRUE(tvl_x11_test::eventually([&] { return !viewable(panel); }, 10s)) << "the panel stays";
  }
  // The row of the settings' list of running back ends that shows the
  // back end of the plug-in `key` (any, when empty), as a selector.
  static std::string back_end_row(const std::string& key) {
    return key.empty() ? "[data-backend]" : "[data-backend=\"" + key + "\"]";
  }
  // The settings window, brought up by its hot key when it is not shown,
  // on its page of running back ends once that lists the back end of the
  // plug-in `key` (any, when empty); 0, with the failure said, when it does not.
  ::Window settings_listing_back_end(const std::string& key) {
    if (window("Settings", 1s) == 0 && !press_hotkey(tvl_models::Config::defaults().toggle_settings_hotkey)) {
      ADD_FAILURE() << "the settings' hot key did not go out";
      return 0;
    }
    const ::Window settings = window("Settings");
    if (settings == 0 || !page_holds("settings", "!!document.querySelector('[data-settings-page=plugin-backend]')")) {
      ADD_FAILURE() << "no settings window with a page of back ends\n" << output();
      return 0;
    }
    // A window that has only just come up may not take the first click.
    if (!focus(settings)) {
      ADD_FAILURE() << "the settings window takes no keys";
      return 0;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!click_text("settings", settings, "Plug-in back ends")) break;
      if (page_holds("settings", "!!document.querySelector(" + nlohmann::json(back_end_row(key)).dump() + ")", 10s)) {
        return settings;
      }
    }
    ADD_FAILURE() << "the back end of " << key << " is not listed\n" << page_text("settings");
    return 0;
  }
};

}  // namespace tvl_person
