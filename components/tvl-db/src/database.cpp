#include "tvl_db/database.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "clipboard_order.h"
#include "database_state.h"
#include "heap_trim.h"
#include "orvane_utils/log.h"
#include "orvane_utils/private_files.h"
#include "store_file.h"
#include "trigger_table.h"
#include "tvl_db/unicode_text.h"

namespace tvl_db {
namespace {
constexpr std::string_view kDatabaseTarget = "tvl_db";

// A write of this key outside the settings operations must not leave the
// settings snapshot behind the store (config.cpp).
bool is_settings_record(std::string_view key) { return key == kSettingsKey; }

}  // namespace

Database::Database(std::unique_ptr<detail::DatabaseState> state) : state_(std::move(state)) {}
Database::~Database() {
  // The next start matches abbreviations from the table while it builds
  // the list again.
  if (!state_) return;
  // A view the search's thread is making reads the whole handle.
  state_->search_view_release.stop();
  if (auto kept = trigger_table::keep(*state_); !kept) {
    orvane_utils::log::warn(kDatabaseTarget, "[Database] The trigger table was not kept: {}",
                            kept.error().text());
  }
}

detail::DatabaseState& detail_state(const Database& db) { return *db.state_; }

DbResult<std::unique_ptr<Database>> Database::open(const std::string& path,
                                                   const OpenOptions& options) {
  // The store holds the user's library and settings: its folder is private.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    const auto parent = std::filesystem::path(path).parent_path();
    // A folder that cannot be made shows in the mkdir below.
    if (!parent.empty()) (void)orvane_utils::private_files::create_private_dirs(parent);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(
          DbError::store(fmt::format("cannot create {}: {}", path, std::strerror(errno))));
    }
  }
  if (auto checked = store_file::check(path); !checked) {
    const DbError damaged = DbError::damaged(checked.error().file.string(), checked.error().reason);
    if (!options.move_damaged_store) return std::unexpected(damaged);
    const auto now =
        options.clock ? options.clock() : tvl_models::TimePoint(std::chrono::system_clock::now());
    auto moved = store_file::move_aside(path, now);
    if (!moved) return std::unexpected(DbError::store(moved.error()));
    orvane_utils::log::warn(kDatabaseTarget,
                            "[Database] {}; it was moved to {} and an empty store was started",
                            damaged.detail, moved->string());
  }
  auto store = Store::open(path, options.initial_map_size);
  if (!store) return std::unexpected(DbError::store(store.error()));
  (*store)->keep_derived(clipboard_order::table());
  (*store)->keep_watched(trigger_table::watched());
  auto state = std::make_unique<detail::DatabaseState>();
  state->store = std::move(*store);
  state->clock = options.clock;
  state->machine_id = options.machine_id;
  state->read_library_side_by_side = options.read_library_side_by_side;
  state->read_library_through_file_above = options.read_library_through_file_above;
  state->search_view_release.quiet = options.search_view_quiet;
  state->few_hits_without_a_view_from = options.few_hits_without_a_view_from;
  // At every size: a walk that parses each record in the map again, a
  // fresh record each, took a sixth longer at 10,000 snippets than one that
  // reads the summaries the scan's threads made on the way.
  state->library_cache.summarize(options.summarize_in_scan);
  state->path = path;
  state->vault_options = options.credentials;
  std::unique_ptr<Database> db(new Database(std::move(state)));
  orvane_utils::log::info(kDatabaseTarget, "[Database] Clipboard index initialized (in-memory)");
  return db;
}

DbResult<std::optional<std::string>> RawKeys::get(std::string_view key) const {
  auto value = db_state(this).store->get(key);
  if (!value) return std::unexpected(DbError::store(value.error()));
  if (*value) **value = to_valid_utf8(std::move(**value));
  return std::move(*value);
}

DbResult<void> put_unchecked(Database& db, std::string_view key, std::string_view value) {
  auto& state = detail_state(db);
  if (auto done = state.store->put(key, value); !done) {
    return std::unexpected(DbError::store(done.error()));
  }
  state.library_cache.note_write(key);
  state.count_write();
  return {};
}

DbResult<void> RawKeys::put(std::string_view key, std::string_view value) {
  if (!is_settings_record(key)) return put_unchecked(whole(this), key, value);
  auto& state = db_state(this);
  std::lock_guard lock(state.config_mutex);
  auto done = put_unchecked(whole(this), key, value);
  if (done) state.config_snapshot.store(nullptr);
  return done;
}

DbResult<void> RawKeys::remove_key(std::string_view key) {
  auto& state = db_state(this);
  std::unique_lock<std::mutex> settings;
  if (is_settings_record(key)) settings = std::unique_lock(state.config_mutex);
  if (auto done = state.store->remove(key); !done) {
    return std::unexpected(DbError::store(done.error()));
  }
  if (settings) state.config_snapshot.store(nullptr);
  state.library_cache.note_write(key);
  state.count_write();
  return {};
}

DbResult<void> Database::apply(const std::vector<KeyWrite>& writes) { return apply_with_entries(*this, writes, {}); }

DbResult<void> apply_with_entries(Database& db, const std::vector<KeyWrite>& writes,
                                  std::span<const std::optional<std::string>> entries, bool noted) {
  auto& state = detail_state(db);
  std::unique_lock<std::mutex> settings;
  if (std::any_of(writes.begin(), writes.end(), [](const KeyWrite& w) { return is_settings_record(w.key); })) {
    settings = std::unique_lock(state.config_mutex);
  }
  auto done = state.store->write([&](Store::Batch& batch) -> Store::Result<void> {
    for (std::size_t i = 0; i < writes.size(); ++i) {
      const auto& w = writes[i];
      const bool with_entry = w.value && i < entries.size() && entries[i];
      auto step = with_entry ? batch.put(w.key, *w.value, *entries[i])
                  : w.value  ? batch.put(w.key, *w.value)
                             : batch.remove(w.key);
      if (!step) return step;
    }
    return {};
  });
  if (!done) return std::unexpected(DbError::store(done.error()));
  if (settings) state.config_snapshot.store(nullptr);
  if (noted) {
    for (const auto& w : writes) state.library_cache.note_write(w.key);
  }
  state.count_write();
  return {};
}

DbResult<void> RawKeys::flush() {
  auto& state = db_state(this);
  if (auto done = state.store->sync(); !done) {
    return std::unexpected(DbError::store(done.error()));
  }
  state.flushed.call();
  return {};
}

DbResult<std::vector<std::string>> Database::get_with_prefix(std::string_view prefix,
                                                             std::size_t limit) const {
  std::vector<std::string> keys;
  auto done = state_->store->scan(prefix, [&](std::string_view key, std::string_view) {
    keys.push_back(to_valid_utf8(std::string(key)));
    return keys.size() < limit;
  });
  if (!done) return std::unexpected(DbError::store(done.error()));
  return keys;
}

DbResult<std::vector<std::pair<std::string, std::string>>> RawKeys::scan_prefix(
    std::string_view prefix) const {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto done = db_state(this).store->scan(prefix, [&](std::string_view key, std::string_view value) {
    pairs.emplace_back(to_valid_utf8(std::string(key)), to_valid_utf8(std::string(value)));
    return true;
  });
  if (!done) return std::unexpected(DbError::store(done.error()));
  return pairs;
}

void Upkeep::release_free_memory() const { detail::trim_heap(); }

DbResult<void> Upkeep::release_read_memory() const {
  auto released = db_state(this).store->unmap_pages();
  // What the reads built and let go (lists replaced, records parsed on the
  // way, an answer sent) goes back to the system instead of staying with
  // the allocator for work that does not come again soon.
  detail::trim_heap();
  if (!released) return std::unexpected(DbError::store(released.error()));
  return {};
}

std::uint64_t Upkeep::write_count() const { return db_state(this).write_count.load(); }

std::string Library::get_user_id() const {
  auto& state = db_state(this);
  std::shared_lock lock(state.user_id_mutex);
  return state.user_id;
}

void Library::set_user_id(std::string_view id) {
  auto& state = db_state(this);
  std::unique_lock lock(state.user_id_mutex);
  state.user_id = id;
}

}  // namespace tvl_db
