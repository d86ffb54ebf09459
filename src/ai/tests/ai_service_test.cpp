// The AI service on a headless application: the image store is swept at
// its start and again at each daily turn, and its stop switches the chats
// off.
#include "tavrel_lib/ai/ai_service.h"

#include <gtest/gtest.h>

#include "chat_fixture.h"
#include "shell/app.h"
#include "tvl_runtime/runtime.h"

namespace tavrel_lib::ai {
namespace {

namespace fs = std::filesystem;

class AiServiceTest : public testing::ChatTest {
 protected:
  // An image nothing names, changed two days ago, large enough with the
  // others to open the orphan step.
  fs::path orphan(const std::string& name) {
    const auto path = images_ / name;
    { std::ofstream touch(path); }
    fs::resize_file(path, kAiImagesOrphanSweepMinBytes / 2 + 1);
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(48));
    return path;
  }
  bool gone_soon(const fs::path& path) {
    for (int i = 0; i < 200 && fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !fs::exists(path);
  }

  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
};

TEST_F(AiServiceTest, SweepsAtStartAndEveryTurnThenStopsTheChats) {
  const auto first = orphan("a.png");
  const auto second = orphan("b.png");
  auto service = make_ai_service(dir_ / "data", std::chrono::milliseconds(300));
  std::shared_ptr<tvl_db::Database> db(db_.get(), [](tvl_db::Database*) {});
  ASSERT_TRUE(service->start({app_, db}).has_value());
  EXPECT_TRUE(gone_soon(first));
  EXPECT_TRUE(gone_soon(second));

  // Images saved later go at a later turn.
  const auto later = orphan("c.png");
  const auto with = orphan("d.png");
  EXPECT_TRUE(gone_soon(later));
  EXPECT_TRUE(gone_soon(with));

  auto stop = app_.state<ChatStop>();
  ASSERT_TRUE(stop.has_value());
  EXPECT_FALSE((*stop)->stopping());
  service->stop();
  EXPECT_TRUE((*stop)->stopping());
  // No turn after the stop.
  const auto after = orphan("e.png");
  orphan("f.png");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_TRUE(fs::exists(after));
}

}  // namespace
}  // namespace tavrel_lib::ai
