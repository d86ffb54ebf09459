// The capsule: its size for the candidates it shows and its place on the
// display under the pointer, as a table; and the window itself on the
// headless shell: made on the first show with the flags that keep it out
// of the user's way, click-through unless asked, kept when hidden.
#include <gtest/gtest.h>

#include <thread>

#include "engine_test_support.h"
#include "shell/app.h"
#include "shell/headless_window.h"
#include "tavrel_lib/voice/capsule.h"

namespace tavrel_lib::voice {
namespace {

using namespace std::chrono_literals;

TEST(CapsuleGeometry, SizeForTheCandidatesAndPlaceOnTheDisplay) {
  const struct {
    std::size_t pills;
    CapsuleSize size;
  } sizes[] = {{0, {180, 132}}, {1, {220, 186}}, {2, {220, 216}}, {3, {220, 246}}, {4, {220, 276}}, {5, {220, 276}}};
  for (const auto& c : sizes) EXPECT_EQ(capsule_size(c.pills), c.size) << c.pills;

  const auto display = [](double x, double y, double w, double h) {
    return std::optional<windows::DisplayBounds>({.bounds = {x, y, w, h}, .work_area = {x, y, w, h}});
  };
  const struct {
    std::optional<windows::DisplayBounds> display;
    CapsuleSize size;
    windows::Position at;
  } places[] = {
      {display(0, 0, 1440, 900), {180, 132}, {630, 618}},
      {display(1440, 0, 1920, 1080), {220, 186}, {2290, 744}},
      {display(0, 0, 150, 900), {180, 132}, {0, 618}},  // narrower than the capsule: its left edge
      {display(0, 0, 800, 200), {180, 132}, {310, 0}},  // too low for the margin: its top
      {std::nullopt, {180, 132}, {100, 100}},
  };
  for (const auto& c : places) {
    EXPECT_EQ(capsule_position(c.display, c.size), c.at) << c.size.width << "x" << c.size.height;
  }
}

class CapsuleWindow : public testing::Test {
 protected:
  void SetUp() override { loop_ = std::thread([this] { app_.run(); }); }
  void TearDown() override {
    capsule_.reset();
    app_.exit(0);
    loop_.join();
  }
  std::shared_ptr<shell::HeadlessWindow> window() {
    auto found = app_.window("voice");
    return found ? std::dynamic_pointer_cast<shell::HeadlessWindow>(*found) : nullptr;
  }

  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  std::thread loop_;
  std::atomic<int> replays_{0};
  std::unique_ptr<Capsule> capsule_ = std::make_unique<Capsule>(app_, [this] { ++replays_; });
};

TEST_F(CapsuleWindow, MadeOnTheFirstShowOutOfTheWayAndKeptWhenHidden) {
  EXPECT_FALSE(capsule_->exists());
  capsule_->show();
  ASSERT_TRUE(keyboard::test::eventually([&] { return window() && window()->is_visible(); }));
  const auto& config = window()->config();
  EXPECT_EQ(config.url, "/#/voice");
  EXPECT_FALSE(config.decorations);
  EXPECT_TRUE(config.always_on_top);
  EXPECT_TRUE(config.non_activating);
  EXPECT_TRUE(config.sticky);
  EXPECT_TRUE(config.skip_taskbar);
  EXPECT_TRUE(window()->ignores_cursor_events()) << "clicks pass through it";
  EXPECT_TRUE(keyboard::test::eventually([&] { return replays_.load() >= 1; }));

  capsule_->set_interactive(true);
  capsule_->set_pill_rows(2);
  EXPECT_FALSE(window()->ignores_cursor_events());
  EXPECT_TRUE(keyboard::test::eventually([&] {
    const auto g = window()->geometry();
    return g.width == 220 && g.height == 216;
  }));

  capsule_->hide();
  EXPECT_TRUE(keyboard::test::eventually([&] { return !window()->is_visible(); }));
  EXPECT_TRUE(window()->ignores_cursor_events());
  // The next show is the plain capsule again.
  capsule_->show();
  EXPECT_TRUE(keyboard::test::eventually([&] {
    const auto g = window()->geometry();
    return window()->is_visible() && g.width == 180 && g.height == 132;
  }));
}

TEST_F(CapsuleWindow, MadeAheadItStaysHidden) {
  capsule_->ensure();
  ASSERT_TRUE(keyboard::test::eventually([&] { return window() != nullptr; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(window()->is_visible());
  EXPECT_EQ(replays_.load(), 0);
}

}  // namespace
}  // namespace tavrel_lib::voice
