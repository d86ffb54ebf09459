// The busy bracket every sync run opens, as the windows and the tray see it.

#include "tavrel_lib/tray/sync_busy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "run_fixture.h"
#include "tavrel_lib/tray/tray_menu.h"

namespace tavrel_lib::sync {
namespace {

using ::testing::ElementsAre;
using tray::cloud_sync_busy::Bracket;
using tray::cloud_sync_busy::depth;

class SyncBusy : public testing::RunFixture {
 protected:
  shell::HeadlessTray& tray() { return dynamic_cast<shell::HeadlessTray&>(app_.tray()); }
};

// The tray is drawn only as the first run starts and the last one ends:
// a mark left on it between survives the runs nested inside.
TEST_F(SyncBusy, NestedRunsEmitEachTimeAndRefreshTheTrayOnlyAtTheEdges) {
  ASSERT_TRUE(tray::menu::create_tray(app_, device_.data_dir() / "icon").has_value());
  {
    const Bracket outer(app_, "manual");
    EXPECT_NE(tray().state().tooltip, "");
    ASSERT_TRUE(tray().set_tooltip("mark").has_value());
    {
      const Bracket inner(app_, "tray");
      EXPECT_EQ(depth().load(), 2u);
    }
    EXPECT_EQ(tray().state().tooltip, "mark");
  }
  EXPECT_EQ(tray().state().tooltip, "");
  EXPECT_EQ(depth().load(), 0u);
  EXPECT_THAT(events(), ElementsAre(R"(cloud-sync-started {"source":"manual"})", R"(cloud-sync-started {"source":"tray"})",
                                    "cloud-sync-finished null", "cloud-sync-finished null"));
}

TEST_F(SyncBusy, AFailedRunAndADroppedTaskStillFinish) {
  // No WebDAV settings: the upload fails inside its bracket.
  EXPECT_EQ(runs().upload(device_.handle()).error().text(), "Sync disabled");
  EXPECT_THAT(events(), ElementsAre(R"(cloud-sync-started {"source":"manual"})", "cloud-sync-finished null"));
  clear_events();

  // A task that holds its bracket and is dropped before it runs.
  auto task = std::make_unique<std::function<void()>>(
      [held = std::make_shared<Bracket>(app_, "manual")] { (void)held; });
  EXPECT_EQ(depth().load(), 1u);
  task.reset();
  EXPECT_EQ(depth().load(), 0u);
  EXPECT_THAT(events(), ElementsAre(R"(cloud-sync-started {"source":"manual"})", "cloud-sync-finished null"));
}

TEST_F(SyncBusy, AnUnderflowLogsOnceAndEmitsNothing) {
  {
    const Bracket run(app_, "manual");
    // Closed elsewhere already.
    depth().store(0);
  }
  EXPECT_EQ(depth().load(), 0u);
  EXPECT_THAT(events(), ElementsAre(R"(cloud-sync-started {"source":"manual"})"));
  EXPECT_THAT(lines("[CloudSync]"), ElementsAre("[CloudSync] cloud_sync_end underflow, ignoring"));
}

}  // namespace
}  // namespace tavrel_lib::sync
