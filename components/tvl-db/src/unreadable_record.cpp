// The records the library's walks leave out because they do not read.

#include <mutex>

#include "database_state.h"
#include "orvane_utils/log.h"
#include "orvane_utils/quoted.h"
#include "tree_walk.h"

namespace tvl_db {
namespace {

constexpr std::string_view kLibraryTarget = "tvl_db::library";

}  // namespace

void note_unreadable_record(const Database& db, std::string_view key) {
  detail::DatabaseState& state = detail_state(db);
  {
    std::lock_guard lock(state.unreadable_mutex);
    if (!state.unreadable_logged.emplace(key).second) return;
  }
  // Quoted: a key written by hand may hold a line break.
  orvane_utils::log::warn(
      kLibraryTarget, "[Library] Skipping record {}: its stored text does not read",
      orvane_utils::text::quoted(key, orvane_utils::text::OtherControls::kEscape));
}

}  // namespace tvl_db
