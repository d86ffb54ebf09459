#pragma once

// The local database: one embedded ordered key-value store in a directory,
// holding every piece of the application's local data under string keys (a
// prefix and an id, or a fixed key) with compact JSON values.
//
// One `Database` per store, shared by every thread: every operation may be
// called from any thread at the same time. Two handles on two stores in one
// process share nothing, their subscribers included. Plain writes (`put`,
// `remove_key`) are visible at once and become durable with `flush`, which
// then calls the handle's flush subscribers (tvl_db/subscriptions.h). A
// missing record is not an error: getters answer none. Every operation that can fail answers a `DbError`. A write
// the file system has no room for fails with Store, "No space left on
// device", and leaves the store as it was.
//
// The handle is made of one part per concern, each declared in its own
// header with what its operations lock, flush and fail with: the raw keys
// and values, the library, the settings, the clipboard history, backups and
// import, shared groups, the personal sync state, AI conversations, the
// sync log, the subscriptions to the store's flushes and trigger rebuilds,
// and the store's upkeep (its write count and read memory).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tvl_db/ai_conversations.h"
#include "tvl_db/backups.h"
#include "tvl_db/clipboard_history.h"
#include "tvl_db/credential_vault.h"
#include "tvl_db/error.h"
#include "tvl_db/library.h"
#include "tvl_db/personal_sync.h"
#include "tvl_db/raw_keys.h"
#include "tvl_db/settings.h"
#include "tvl_db/shared_groups.h"
#include "tvl_db/subscriptions.h"
#include "tvl_db/sync_log.h"
#include "tvl_db/upkeep.h"
#include "tvl_models/time_stamp.h"

namespace tvl_db {

namespace detail {
struct DatabaseState;
}

struct OpenOptions {
  // Size of the store's address-space map to begin with; it doubles
  // whenever it fills.
  std::size_t initial_map_size = std::size_t{1} << 30;
  // The clock of every time stamp the library writes (snippets, file
  // versions); the system clock when empty. Tests inject their own.
  std::function<tvl_models::TimePoint()> clock;
  // Where the key of the credentials in the settings is kept: an empty key
  // file means "credentials.key" in the store's folder, an empty label the
  // store's path. The key is looked up at the first settings access.
  CredentialVault::Options credentials;
  // What a damaged data file leads to: by default `open` refuses it with
  // Damaged and leaves it untouched; with this set, the file and its lock
  // file are renamed aside (".damaged-" and the UTC time of the clock) and
  // an empty store is opened in their place.
  bool move_damaged_store = false;
  // The machine id of the first settings record this store writes (when it
  // holds none yet); asked only then, under the settings lock, so it must
  // not reach the store. Empty: the empty text.
  std::function<std::string()> machine_id;
  // Whether a walk that reads much of the library at once (the first
  // trigger build) parses its records on a few threads side by side; off,
  // on the walk's thread alone, as a rebuild after an edit does. What it
  // reads is the same either way.
  bool read_library_side_by_side = true;
  // A walk that reads the whole library after scanning it (the first
  // trigger build) reads its records through the store's file, not the
  // map, once the library's texts take more than this many bytes: in the
  // walk's order, against the file's, every touch of the map brings in the
  // block around it, and a large library would stay mapped in whole until
  // the start-up's reads end. A smaller one is read faster in the map.
  std::size_t read_library_through_file_above = std::size_t{64} << 20;
  // Whether a scan of the whole library keeps, of each file and snippet
  // record, what a walk that never looks at a file's content nor at a
  // snippet's keys and times (the first trigger build) reads of it, until
  // the walk of its snapshot ends: the scan reads every text in the store's
  // order on a few threads, and the walk then reads the records again in
  // the tree's, whatever the library's size. Off, the walk reads them as it
  // does after an edit. What it reads is the same either way.
  bool summarize_in_scan = true;
  // How long the library search keeps what it made of the library (each
  // visible snippet parsed, with the signatures its tests pass over them
  // by) once searches have stopped: then it lets that go, its memory goes
  // back to the system, and the next search makes it again, as the first
  // search after a start does. None keeps it as long as the handle.
  std::chrono::milliseconds search_view_quiet{10'000};
  // A search for a few hits (a window of at most 2,048 from the start)
  // while no view is held, in a library of this many snippets or more,
  // reads the snippets in the tree's order and tests them a few thousand
  // at a time until it has its hits, and keeps nothing of them: another
  // program's searches ask for twenty or fifty hits, which a large
  // library's first few thousand snippets nearly always hold, where the
  // whole view held for the quiet after it was some 16 MiB at 100,000
  // snippets. Where the hits are further (a sixteenth of the snippets),
  // the view is made as before, for the searches that follow.
  std::size_t few_hits_without_a_view_from = 16'384;
};

class Database : public RawKeys,
                 public Settings,
                 public Library,
                 public SharedGroups,
                 public PersonalSync,
                 public Backups,
                 public AiConversations,
                 public SyncLogs,
                 public ClipboardHistory,
                 public Subscriptions,
                 public Upkeep {
 public:
  // Opens (creating when missing) the store in the directory `path`. A
  // missing directory is made, readable by its owner only (mode 0700).
  // Fails with Store and builds nothing (a new store on a full file system:
  // "cannot create the store in <path>: No space left on device"); with
  // Damaged, writing nothing,
  // when the data file is shorter than its meta pages say or a meta page is
  // not one (see `OpenOptions::move_damaged_store`).
  static DbResult<std::unique_ptr<Database>> open(const std::string& path,
                                                  const OpenOptions& options = {});
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // --- raw keys and values ------------------------------------------------
  // (`get`, `put`, `remove_key`, `flush` and `scan_prefix` are the raw-keys
  // part's, tvl_db/raw_keys.h.)
  // Applies every write together or none of them. Not flushed.
  DbResult<void> apply(const std::vector<KeyWrite>& writes);
  // The keys that begin with `prefix`, in ascending byte order, at most
  // `limit` of them but at least one when any matches (limit 0 included).
  DbResult<std::vector<std::string>> get_with_prefix(std::string_view prefix,
                                                      std::size_t limit) const;

  // (`write_count`, `release_read_memory` and `release_free_memory` are the
  // upkeep part's, tvl_db/upkeep.h; the current account, `get_user_id` and
  // `set_user_id`, the library's, tvl_db/library.h.)

 private:
  explicit Database(std::unique_ptr<detail::DatabaseState> state);
  // The locks, caches and counters every part shares (database_state.h).
  friend detail::DatabaseState& detail_state(const Database& db);
  std::unique_ptr<detail::DatabaseState> state_;
};

}  // namespace tvl_db
