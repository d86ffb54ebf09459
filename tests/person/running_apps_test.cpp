// The running applications as a person meets them, with other programs'
// windows open: the capture settings' button lists each program once (and
// one opened afterwards at the next press); the snippet editor's
// application picker of a snippet that expands only in the applications
// listed offers the person's installed applications, each once, two
// entries of one name among them.
#include "support/person.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "orvane_utils/text.h"
#include "tvl_mcp/execute_tool.h"
#include "tvl_models/config.h"

namespace tvl_person {
namespace {

// Another program's top-level window, on a connection of its own, with
// the class and title it announces.
class OtherProgram {
 public:
  OtherProgram(const char* klass, const std::string& title) : dpy_(XOpenDisplay(nullptr)) {
    window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 100, 100, 400, 300, 0, 0, 0xffffff);
    XClassHint hint{const_cast<char*>("program"), const_cast<char*>(klass)};
    XSetClassHint(dpy_, window_, &hint);
    XStoreName(dpy_, window_, title.c_str());
    XMapWindow(dpy_, window_);
    XSync(dpy_, False);
  }
  ~OtherProgram() { XCloseDisplay(dpy_); }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

 private:
  Display* dpy_;
  ::Window window_ = 0;
};

class RunningApps : public PersonTest {
 protected:
  // The names the page lists under "Running applications", in its order.
  std::vector<std::string> listed() {
    const auto names = page("settings",
                            "[...document.querySelectorAll('ul[aria-label=\"Running applications\"] li span')]"
                            ".map((e) => e.innerText)");
    std::vector<std::string> out;
    if (names && names->is_array()) {
      for (const auto& name : *names) out.push_back(name.get<std::string>());
    }
    return out;
  }
  static std::size_t times(const std::vector<std::string>& names, const std::string& name) {
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
  }
};

TEST_F(RunningApps, TheCapturePageListsEachOpenProgramOnce) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  OtherProgram orchard("Orchard", "orchard notes");
  OtherProgram orchard_again("Orchard", "orchard list");
  OtherProgram quarry("Quarry", "quarry");
  start();
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_settings_hotkey));
  const ::Window settings = window("Settings");
  ASSERT_NE(settings, 0u) << output();
  ASSERT_TRUE(page_holds("settings", "!!document.querySelector('[data-settings-page=capture-display]')"))
      << page_text("settings");
  ASSERT_TRUE(click_element("settings", settings, "[data-settings-page=capture-display]"));
  ASSERT_TRUE(page_holds("settings", "[...document.querySelectorAll('button')].some((b) => "
                                     "b.innerText.trim() === 'Running applications')"))
      << page_text("settings");
  ASSERT_TRUE(click_text("settings", settings, "Running applications"));
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return times(listed(), "Quarry") == 1; }, 30s)) << page_text("settings");
  auto names = listed();
  EXPECT_EQ(times(names, "Orchard"), 1u) << page_text("settings");
  EXPECT_EQ(times(names, "Quarry"), 1u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return orvane_utils::text::to_lower(a) < orvane_utils::text::to_lower(b);
  })) << page_text("settings");
  screenshot(settings, "capture-running-apps");

  // Opened since: there at the next press.
  OtherProgram later("Lattice", "lattice");
  ASSERT_TRUE(click_text("settings", settings, "Running applications"));
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return times(listed(), "Lattice") == 1; }, 30s))
      << page_text("settings");
  EXPECT_EQ(times(listed(), "Orchard"), 1u);
  stop();
}

TEST_F(RunningApps, TheApplicationPickerOffersEachInstalledProgramOnce) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  {
    // A snippet the person set to expand only in the applications listed,
    // none listed yet.
    auto db = open_store();
    ASSERT_NE(db, nullptr);
    auto group = tvl_mcp::execute_tool(*db, std::make_shared<tvl_mcp::hooks::NoopHost>(), "create_group", {{"title", "Work"}});
    ASSERT_TRUE(group.has_value()) << group.error().text();
    auto made = tvl_mcp::execute_tool(
        *db, std::make_shared<tvl_mcp::hooks::NoopHost>(), "create_snippet",
        {{"description", "Sign-off"}, {"files", {{{"filename", "sign.txt"}, {"content", "Best regards"}}}},
         {"groupKey", (*group)["key"]}});
    ASSERT_TRUE(made.has_value()) << made.error().text();
    auto files = db->get_files();
    ASSERT_TRUE(files.has_value() && files->size() == 1);
    tvl_models::File file = files->front();
    file.expand_in = tvl_models::ExpandIn{"@", {}};
    ASSERT_TRUE(db->update_file(file.key, file).has_value());
  }
  OtherProgram orchard("Orchard", "orchard notes");
  OtherProgram orchard_again("Orchard", "orchard list");
  OtherProgram quarry("Quarry", "quarry");
  // The picker lists what is installed: the person's own entries.
  const auto entries = dir().path() / "data" / "applications";
  std::filesystem::create_directories(entries);
  for (const auto& [file, name] : {std::pair{"orchard.desktop", "Orchard"}, std::pair{"orchard-notes.desktop", "Orchard"},
                                   std::pair{"quarry.desktop", "Quarry"}}) {
    std::ofstream(entries / file) << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=/bin/true\n";
  }
  start();
  const ::Window main = window("Tavrel");
  ASSERT_NE(main, 0u) << output();
  ASSERT_TRUE(focus(main));
  ASSERT_TRUE(click_text("main", main, "Work")) << page_text("main");
  ASSERT_TRUE(click_text("main", main, "Sign-off")) << page_text("main");
  ASSERT_TRUE(page_holds("main", "[...document.querySelectorAll('button')].some((b) => "
                                 "b.innerText.trim() === 'Choose applications…')"))
      << page_text("main");
  ASSERT_TRUE(click_text("main", main, "Choose applications…"));
  const auto offered = [&] {
    const auto names = page("main", "[...document.querySelectorAll('.tvl-app-picker li span')].map((e) => e.innerText)");
    std::vector<std::string> out;
    if (names && names->is_array()) {
      for (const auto& name : *names) out.push_back(name.get<std::string>());
    }
    return out;
  };
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return times(offered(), "Quarry") == 1; }, 30s)) << page_text("main");
  EXPECT_EQ(times(offered(), "Orchard"), 1u) << page_text("main");
  screenshot(main, "editor-application-picker");
  stop();
}

}  // namespace
}  // namespace tvl_person
