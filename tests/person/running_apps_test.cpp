// The capture settings' list of running applications as a person uses it:
// with two other programs' windows open, the button on the capture page
// lists each of them once, and the program's own windows under its own
// name; a third program opened afterwards shows at the next press.
#include "support/person.h"

#include <algorithm>

#include "orvane_utils/text.h"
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

}  // namespace
}  // namespace tvl_person
