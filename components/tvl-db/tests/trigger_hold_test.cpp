// A held first build that throws on its way (the table's reading runs out
// of memory, a rebuild subscriber fails) still ends its hold: the keys
// waiting for the list go on, and the next build makes the list as ever.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>

#include "database_state.h"
#include "library_fixture.h"
#include "trigger_table.h"

namespace tvl_db::held_build_test {

using testing_support::ok;

// How long a thread may take for what a released hold answers at once; past
// it the hold is taken to have been left on.
constexpr auto kStuck = std::chrono::seconds(10);

// The abbreviations of `list`, in its order.
std::string abbreviations(const TriggerList& list) {
  if (!list) return "none";
  std::string out;
  for (const auto& e : *list) out += std::string(e.abbr_prefix()) + " ";
  return out;
}

// What `build_held_triggers` came to: the list it built, its error, or what
// it threw.
std::string outcome_of(Database& db) {
  try {
    auto built = db.build_held_triggers();
    if (!built) return "failed: " + built.error().text();
    return "built " + abbreviations(*built);
  } catch (const std::exception& e) {
    return std::string("threw ") + e.what();
  }
}

// Ends a hold a build left on, so that the threads waiting on it finish: a
// test that found it stuck then fails instead of hanging.
void free_stuck_waiters(detail::DatabaseState::TriggerHold& hold) {
  {
    std::lock_guard lock(hold.mutex);
    hold.copying_out = false;
    hold.builder = std::thread::id();
    hold.held.store(false);
    hold.from_table.reset();
  }
  hold.copied_out.notify_all();
  hold.released.notify_all();
}

class HeldBuildTest : public testing_support::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    add_snippet(root_, "mail", {"addr", "sig"});
    add_snippet(root_, "greeting", {"hi"});
    records_ = abbreviations(ok(db_->reset_triggers()));
    restart();
  }
  // Closes the handle, which keeps the table, and opens the store again: a
  // start that matches by the table while it builds.
  void restart() {
    db_.reset();
    OpenOptions options;
    options.credentials.use_keyring = false;
    db_ = ok(Database::open(dir_.path().string(), options));
  }
  std::string records_;
};

TEST_F(HeldBuildTest, AFirstBuildThatThrowsReleasesTheKeysAndTheNextBuildsTheList) {
  using trigger_table::LoadStep;
  struct Case {
    const char* name;
    std::optional<LoadStep> load_throws_at;  // else a rebuild subscriber throws
    // What the build comes to: a table that could not be read leaves the
    // list to the records, as one the store could not read does.
    bool builds;
  };
  const Case cases[] = {
      {"the table's list read, before it is matched by", LoadStep::ListRead, true},
      {"the table's list matched by, before it is copied", LoadStep::ListMatchedBy, true},
      {"the build after the table was read", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    auto& state = detail_state(*db_);
    Subscription failing;
    if (c.load_throws_at) {
      state.table_load_fault = [at = *c.load_throws_at](LoadStep step) {
        if (step == at) throw std::bad_alloc();
      };
    } else {
      failing = db_->on_triggers_rebuilt([](std::span<const TriggerEntry>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
      });
    }

    db_->hold_triggers();
    auto build = std::async(std::launch::async, [&] { return outcome_of(*db_); });
    ASSERT_EQ(build.wait_for(kStuck), std::future_status::ready) << "the held build never ended";
    const std::string outcome = build.get();
    if (c.builds) {
      EXPECT_EQ(outcome, "built " + records_);
    } else {
      EXPECT_NE(outcome.find("threw no thread"), std::string::npos) << outcome;
    }

    // A key's lookup and a key's match, on other threads, once it ended.
    auto to_keep = std::async(std::launch::async, [&] { return abbreviations(db_->get_match_triggers_to_keep()); });
    auto current = std::async(std::launch::async, [&] { return abbreviations(db_->get_triggers()); });
    const bool kept_answered = to_keep.wait_for(kStuck) == std::future_status::ready;
    const bool current_answered = current.wait_for(kStuck) == std::future_status::ready;
    EXPECT_TRUE(kept_answered) << "get_match_triggers_to_keep waits for a copy nobody makes";
    EXPECT_TRUE(current_answered) << "get_triggers waits for a build that ended";
    if (!kept_answered || !current_answered) free_stuck_waiters(state.trigger_hold);
    // The list the build installed before its subscriber threw, or the one
    // built when the table could not be read.
    EXPECT_EQ(to_keep.get(), records_);
    EXPECT_EQ(current.get(), records_);

    state.table_load_fault = nullptr;
    failing = Subscription();
    db_->hold_triggers();
    auto again = std::async(std::launch::async, [&] { return outcome_of(*db_); });
    ASSERT_EQ(again.wait_for(kStuck), std::future_status::ready) << "the next held build never ended";
    EXPECT_EQ(again.get(), "built " + records_);
    EXPECT_EQ(abbreviations(ok(db_->reset_triggers())), records_);
    // Nothing of the table's borrowed list is left holding the store's read.
    state.trigger_hold.letting_go = {};
    EXPECT_EQ(state.store->held_reads(), 0u);
  }
}

}  // namespace tvl_db::held_build_test
