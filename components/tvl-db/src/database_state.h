#pragma once

// The state every part of the `Database` handle shares: the store, the locks
// that order the writers of each concern, the caches of the full walks, the
// trigger snapshot, the clipboard search index and the credential vault.
// Kept out of the public headers so that a change here rebuilds only the
// store, and so that callers see operations, never locks.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "library_snapshot.h"
#include "store.h"
#include "subscribers.h"
#include "tvl_db/clipboard_index.h"
#include "tvl_db/credential_vault.h"
#include "trigger_table.h"
#include "tvl_db/database.h"

namespace tvl_db {

struct FewHitsAnswer;
struct SearchOrder;
struct SearchView;
struct TriggerSegments;

// The key of the settings record every account shares.
inline constexpr std::string_view kSettingsKey = "config_id_shared";

namespace detail {

struct DatabaseState {
  std::unique_ptr<Store> store;
  // The full walks' copy of the library (library_snapshot.cpp).
  LibraryCache library_cache;
  // OpenOptions::read_library_side_by_side: the first trigger build's
  // reads ahead, and the search view's reads of a whole library.
  bool read_library_side_by_side = true;
  // OpenOptions::few_hits_without_a_view_from.
  std::size_t few_hits_without_a_view_from = 0;
  // OpenOptions::read_library_through_file_above.
  std::size_t read_library_through_file_above = 0;
  // Counts the writes of this handle, bumped after each write is visible:
  // what was read while it stayed the same is still current.
  std::atomic<std::uint64_t> write_count{0};
  // Counts a write now visible (`write_count`), and lets go of what was
  // kept read before it for a search asked again, which may no longer hold
  // (freed after the lock).
  void count_write() {
    ++write_count;
    std::shared_ptr<const FewHitsAnswer> gone;
    std::lock_guard lock(few_hits_answer_mutex);
    gone.swap(few_hits_answer);
  }
  std::shared_mutex user_id_mutex;
  std::string user_id = "local";
  std::function<tvl_models::TimePoint()> clock;
  // What the first settings record this store writes takes as its machine
  // id (config.cpp).
  std::function<std::string()> machine_id;
  // Called after each successful flush.
  Subscribers<> flushed;

  // --- settings (config.cpp) -------------------------------------------------
  // Held by every write of the settings record, raw ones included, and by
  // whoever makes a new snapshot.
  std::mutex config_mutex;
  std::string path;
  CredentialVault::Options vault_options;
  std::unique_ptr<CredentialVault> vault;  // opened at first use, under config_mutex
  // The settings record as the store holds it, credentials open. The key
  // path reads it on every key release, so readers take it without the
  // lock and never parse or decrypt. Replaced whole under config_mutex once
  // the store holds the new record; null until the first read, and again
  // after a raw write of the record, so that the next read goes back to the
  // store.
  std::atomic<std::shared_ptr<const tvl_models::Config>> config_snapshot;

  // Serialises the changes of the library.
  std::mutex library_mutex;

  // The trigger snapshot. `triggers_mutex` guards only the pointer swap and
  // copy; `publish_mutex` orders installs with their callbacks, so the
  // subscribers always see lists in install order.
  std::mutex triggers_mutex;
  TriggerList triggers = std::make_shared<const std::vector<TriggerEntry>>();
  std::mutex publish_mutex;
  Subscribers<std::span<const TriggerEntry>> triggers_rebuilt;
  std::atomic<std::uint64_t> rebuilds_started{0};
  std::uint64_t installed_rebuild = 0;  // under publish_mutex
  // Where the store stood as the installed list's rebuild began, when that
  // list is the records' as of then (trigger_table.h); under publish_mutex.
  std::optional<trigger_table::Mark> installed_mark;
  // Readers wait here while a held rebuild runs (trigger_hold.cpp).
  struct TriggerHold {
    std::atomic<bool> held{false};
    std::mutex mutex;
    std::condition_variable released;
    std::thread::id builder;  // under mutex; none until the build starts
    // The list the trigger table held, which matching reads meanwhile;
    // under mutex.
    TriggerList from_table;
    // The thread letting go of it once the first list is built.
    std::jthread letting_go;
    // A list read from the table borrows its texts where the table lies in
    // the store's map: a copy of it that holds them itself replaces it in
    // `from_table` as soon as it is made, on a thread of its own, so that
    // the read of the store it holds ends. Under mutex: whether that copy
    // is still being made, and the copy once made, for the build.
    bool copying_out = false;
    TriggerList owned_copy;
    std::condition_variable copied_out;
    // Last: it reads the members above until it ends.
    std::jthread copying;
  } trigger_hold;
  // Called by `trigger_table::load` at each step it names, to throw there
  // as the table's reading may (an allocation): how a test reaches the ways
  // out of a held first build that no store makes on demand. Empty but in
  // those tests.
  std::function<void(trigger_table::LoadStep)> table_load_fault;
  // What the rebuilds keep between runs; each part under the lock that
  // trigger.cpp names.
  std::shared_ptr<TriggerSegments> trigger_segments;

  // The library as the searches last walked it, reused while no write came
  // in between (search.cpp).
  std::mutex search_view_mutex;
  std::shared_ptr<const SearchView> search_view;
  // The order the last search for a few hits without a view walked
  // (`few_hits_without_a_view`), for the next one and for the view made
  // after, while no group record changes; let go of with the view, or
  // in its place, soon after such searches stop (search_view.cpp).
  std::shared_ptr<const SearchOrder> few_hits_order;
  // The last answer of such a search, which serves the same search asked
  // again while nothing was written: let go of by the next write
  // (`count_write`), by the next such answer, or with the view.
  std::mutex few_hits_answer_mutex;
  std::shared_ptr<const FewHitsAnswer> few_hits_answer;  // under few_hits_answer_mutex

  // The library records the walks left out because they do not read, each
  // logged once (unreadable_record.cpp).
  std::mutex unreadable_mutex;
  std::unordered_set<std::string> unreadable_logged;

  // --- AI conversations (ai_conversation.cpp) --------------------------------
  // Held by the operations that rewrite a message list or the list of
  // conversations.
  std::mutex ai_lock;
  std::mutex ai_id_mutex;
  std::int64_t last_ai_id_ms = 0;  // under ai_id_mutex

  // --- clipboard history (clipboard.cpp) -------------------------------------
  // Orders clipboard writes (and index builds) one after another, so the
  // hash entries and the index always agree with the records.
  std::mutex clipboard_mutex;
  ClipboardIndex clipboard_index;

  // What the last large back-up document was written from, freed on
  // another thread while its caller goes on (backup.cpp); the next one
  // waits for it, under the mutex, and the handle as it closes.
  std::mutex backup_freeing_mutex;
  std::future<void> backup_freeing;

  // --- library search (search_view.cpp) ------------------------------------
  // Lets the search's view, and what it read of each snippet, go once
  // searches have stopped for `quiet`. Last, so that its thread has ended
  // before anything it reads goes.
  struct SearchViewRelease {
    std::chrono::milliseconds quiet{0};  // none: kept
    std::mutex mutex;
    std::condition_variable wake;
    std::chrono::steady_clock::time_point last_search;  // under mutex
    bool held = false;      // under mutex: searched since the last release
    bool with_view = false;  // under mutex: and a view was searched since
    bool stopping = false;  // under mutex
    bool warm = false;      // under mutex: a search surface opened, make the view
    std::thread thread;     // started by the first search or surface
    SearchViewRelease() = default;
    SearchViewRelease(const SearchViewRelease&) = delete;
    SearchViewRelease& operator=(const SearchViewRelease&) = delete;
    // Ends the thread, after the view it may be making: the handle calls
    // it first as it closes, while all the view reads is still there.
    void stop() {
      {
        std::lock_guard lock(mutex);
        stopping = true;
      }
      wake.notify_all();
      if (thread.joinable()) thread.join();
    }
    ~SearchViewRelease() { stop(); }
  } search_view_release;
};

}  // namespace detail

detail::DatabaseState& detail_state(const Database& db);

// The write of `Database::put` without its care for the settings record:
// for the settings operations, which hold config_mutex and replace the
// snapshot themselves.
DbResult<void> put_unchecked(Database& db, std::string_view key, std::string_view value);

// `Database::apply`, where `entries[i]`, when given, is the order table's
// entry of the record `writes[i]` puts, made from the item that record was
// made of, so that the store need not read the record back for it. Fewer
// entries than writes stand for none for the rest. Without `noted`, the
// library cache is not told of the writes: the caller tells it.
DbResult<void> apply_with_entries(Database& db, const std::vector<KeyWrite>& writes,
                                  std::span<const std::optional<std::string>> entries, bool noted = true);

// Returns at once unless a held rebuild of the trigger list is under way on
// another thread; then when it has finished.
void wait_for_held_triggers(detail::DatabaseState::TriggerHold& hold);
// The list the trigger table held, when this thread is building the held
// first list; none otherwise.
TriggerList table_list_of_held_build(detail::DatabaseState::TriggerHold& hold);
// `list`, or when it is the borrowed list the table was read into, the copy
// of it that holds its texts itself, once made (see `TriggerHold`).
TriggerList owned_table_list(detail::DatabaseState::TriggerHold& hold, TriggerList list);
// For a change whose rebuild must not be raced by keys matched against the
// list from before it (a restore replacing the library): from
// `hold_own_rebuild`, just before the change commits, until
// `release_own_rebuild`, once this thread has rebuilt the list, readers on
// other threads wait for it as for a held first build. Taken only while no
// other hold is on (a held first build follows the change then); false
// when not taken.
bool hold_own_rebuild(detail::DatabaseState::TriggerHold& hold);
void release_own_rebuild(detail::DatabaseState::TriggerHold& hold);

// The handle a part belongs to: every concern is a base of `Database`, and
// no part is ever made on its own.
template <class Part>
Database& whole(Part* part) {
  return static_cast<Database&>(*part);
}
template <class Part>
const Database& whole(const Part* part) {
  return static_cast<const Database&>(*part);
}
template <class Part>
detail::DatabaseState& db_state(const Part* part) {
  return detail_state(whole(part));
}

}  // namespace tvl_db
