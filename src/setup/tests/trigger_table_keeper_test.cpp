// The trigger table kept current while the program runs: a run that edits
// the library and is then killed leaves the next start a table to match by
// that holds its edits.

#include "trigger_table_keeper.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "tvl_db/database.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/killed_child.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::setup {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<tvl_db::Database> open_store(const std::filesystem::path& dir) {
  tvl_db::OpenOptions options;
  options.credentials.use_keyring = false;
  auto db = tvl_db::Database::open(dir.string(), options);
  if (!db) return nullptr;
  return std::shared_ptr<tvl_db::Database>(std::move(*db));
}

// The abbreviation of the store's only file, renamed `n` times.
std::string renamed(int n) { return "ab" + std::to_string(n); }

struct EditingRun {
  const char* name;
  TriggerTableKeeper::Delays delays;
  // Renames the abbreviation this many times one after another, as an
  // editor saving as the user types, waiting for no write of the table.
  int edits_without_pause;
};

// The abbreviation a start matches by while it builds the list, from the
// table the killed run left; none when there was none to match by. Asked
// from another thread as the list is installed, while the start still
// holds its readers: a key typed then.
std::string matched_from_table(tvl_db::Database& db) {
  std::string matched = "none";
  std::future<tvl_db::TriggerList> asked;
  auto heard = db.on_triggers_rebuilt([&](std::span<const tvl_db::TriggerEntry>) {
    if (asked.valid()) return;
    asked = std::async(std::launch::async, [&db] { return db.get_match_triggers(); });
    // Without a table the key waits for the build to end.
    if (asked.wait_for(2s) != std::future_status::ready) return;
    const auto list = asked.get();
    if (list && list->size() == 1) matched = std::string(list->front().abbr_prefix());
  });
  db.hold_triggers();
  (void)db.build_held_triggers();
  return matched;
}

// A run in a child process: the keeper follows its store while it renames
// an abbreviation; once the keeper wrote a table after the last rename,
// the child is killed with SIGKILL, never reaching its close. Started
// again, the program matches the last name at once, and only it.
TEST(TriggerTableKeeper, ARunKilledAfterItsEditsLeavesATableOfTheLastOne) {
  const EditingRun runs[] = {
      {"one rename, then a pause", {.quiet = 50ms, .longest = 10s}, 1},
      {"renames without a pause", {.quiet = 1h, .longest = 100ms}, 40},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    tvl_testing::TempDir dir;
    std::string file_key;
    {
      auto db = open_store(dir.path());
      ASSERT_TRUE(db);
      auto root = db->create_root_group();
      ASSERT_TRUE(root);
      auto snippet = db->create_snippet(
          *root, R"({"description":"s","public":false,"files":[{"filename":"a","content":"x","env":"plain","abbr":"ab0"}]})");
      ASSERT_TRUE(snippet);
      file_key = snippet->files.front();
    }
    const auto written = tvl_testing::answer_then_kill([&](const std::function<void(char)>& told) {
      tvl_runtime::Runtime runtime({.workers = 1, .blocking = 1});
      auto db = open_store(dir.path());
      if (!db || !db->reset_triggers()) return 2;
      const auto keeper = TriggerTableKeeper::follow(runtime, db, run.delays);
      // A table is current only when no edit came after it: the one written
      // after the last rename. A write that began before it is refused, or
      // counted before the one that follows, which this waits for too.
      std::uint64_t before_last = 0;
      for (int n = 1; n <= run.edits_without_pause; ++n) {
        auto file = db->get_file(file_key);
        if (!file || !*file) return 3;
        (*file)->abbr = renamed(n);
        before_last = keeper->tables_written();
        if (!db->update_file(file_key, **file)) return 4;
        std::this_thread::sleep_for(10ms);
      }
      if (!tvl_testing::eventually([&] { return keeper->tables_written() > before_last; }, 10s)) return 5;
      std::this_thread::sleep_for(1s);
      told(static_cast<char>('0' + std::min<std::uint64_t>(keeper->tables_written(), 9)));
      return 6;
    });
    ASSERT_TRUE(written.has_value()) << written.error();
    // A burst is written once after it when it pauses; one that does not is
    // written while it goes on too.
    if (run.edits_without_pause == 1) {
      EXPECT_EQ(*written, '1');
    } else {
      EXPECT_GE(*written, '2');
    }
    auto db = open_store(dir.path());
    ASSERT_TRUE(db);
    EXPECT_EQ(matched_from_table(*db), renamed(run.edits_without_pause));
  }
}

// A store on a temp dir followed by a keeper on a runtime of one worker and
// one blocking thread, with quick delays.
struct FollowedStore {
  FollowedStore() {
    if (!db) return;
    if (auto made = db->create_root_group()) root = std::move(*made);
    keeper = TriggerTableKeeper::follow(*runtime, db, {.quiet = 20ms, .longest = 1s});
  }
  bool ready() const { return db && !root.empty(); }
  // One more snippet: a rebuild.
  bool add() const {
    return db
        ->create_snippet(root, R"({"description":"s","public":false,"files":[{"filename":"a","content":"x","env":"plain","abbr":"ab"}]})")
        .has_value();
  }

  tvl_testing::TempDir dir;
  // Let go of early only by a case whose stop is stuck on it.
  std::unique_ptr<tvl_runtime::Runtime> runtime =
      std::make_unique<tvl_runtime::Runtime>(tvl_runtime::RuntimeOptions{.workers = 1, .blocking = 1});
  std::shared_ptr<tvl_db::Database> db = open_store(dir.path());
  std::string root;
  std::shared_ptr<TriggerTableKeeper> keeper;
};

// Once stopped (the program ends), a rebuild writes nothing more: the close
// keeps the table itself.
TEST(TriggerTableKeeper, StoppedItWritesNoMore) {
  const FollowedStore store;
  ASSERT_TRUE(store.ready());
  const auto& keeper = store.keeper;
  ASSERT_TRUE(store.add());
  ASSERT_TRUE(tvl_testing::eventually([&] { return keeper->tables_written() == 1; }));
  keeper->stop();
  ASSERT_TRUE(store.add());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(keeper->tables_written(), 1u);
}

// A write the blocking pool has taken but not begun when the keeper stops:
// the pool busy with other work, or already stopped, as the program stops
// its runtime before its teardown stops the keeper, so that the write never
// runs. The stop does not wait for it, and it writes nothing when it does
// run after all.
TEST(TriggerTableKeeper, AWriteThePoolHasNotBegunDoesNotHoldUpTheStop) {
  // The pool's only thread is taken until the stop has returned (or long
  // after a stop that waits for the write would have). Before the store,
  // so that they outlive its runtime's threads.
  std::promise<void> stopped;
  std::promise<void> taken;
  std::atomic<bool> let_go{false};
  FollowedStore store;
  ASSERT_TRUE(store.ready());
  const auto& keeper = store.keeper;
  auto busy = store.runtime->spawn_blocking([&, after_stop = stopped.get_future()] {
    taken.set_value();
    (void)after_stop.wait_for(5s);
    let_go = true;
  });
  taken.get_future().wait();
  ASSERT_TRUE(store.add());
  // The write asked of the pool holds the keeper while it waits there.
  ASSERT_TRUE(tvl_testing::eventually([&] { return keeper.use_count() > 1; }, 10s));
  keeper->stop();
  EXPECT_FALSE(let_go.load()) << "the stop waited for the pool's other work";
  stopped.set_value();
  busy.get();
  // The write the pool then runs finds the keeper stopped.
  ASSERT_TRUE(tvl_testing::eventually([&] { return keeper.use_count() == 1; }, 10s));
  EXPECT_EQ(keeper->tables_written(), 0u);
}

// The program's own order at its end: its runtime is shut down, then the
// application's teardown stops the keeper. A write asked of the pool just
// before the shutdown stays in the stopped pool, neither run nor dropped
// until the runtime itself goes, after the stop.
TEST(TriggerTableKeeper, AWriteLeftInAStoppedPoolDoesNotHoldUpTheStop) {
  std::promise<void> go;
  FollowedStore store;
  ASSERT_TRUE(store.ready());
  const auto& keeper = store.keeper;
  auto& runtime = *store.runtime;
  auto busy = runtime.spawn_blocking([released = go.get_future()] { released.wait(); });
  ASSERT_TRUE(store.add());
  ASSERT_TRUE(tvl_testing::eventually([&] { return keeper.use_count() > 1; }, 10s));
  std::thread shutting([&] { runtime.shutdown(); });
  // The shutdown stops the workers' loop, joins them, then stops the pool:
  // its thread comes back only after that.
  EXPECT_TRUE(tvl_testing::eventually([&] { return runtime.io_context().stopped(); }, 10s));
  std::this_thread::sleep_for(500ms);
  go.set_value();
  shutting.join();
  busy.get();
  ASSERT_GT(keeper.use_count(), 1) << "the pool ran the write before it stopped";
  auto stopping = std::async(std::launch::async, [&] { keeper->stop(); });
  const bool returned = stopping.wait_for(5s) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the stop waits for a write the stopped pool never runs";
  // Going, the runtime drops the write, which lets a stuck stop return.
  if (!returned) store.runtime.reset();
  stopping.get();
  EXPECT_EQ(keeper->tables_written(), 0u);
}

}  // namespace
}  // namespace tavrel_lib::setup
