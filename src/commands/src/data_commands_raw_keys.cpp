// The raw store commands: read, write and remove the text under any key
// that is not a system key.

#include <optional>
#include <string>

#include "data_commands_support.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/data_commands.h"
#include "tvl_db/database.h"
#include "tvl_db/unicode_text.h"

namespace tavrel_lib::commands::data {
namespace {

using tvl_db::Database;

// Each write is made durable at once: the page treats the answer as saved,
// and the flush also tells auto-sync that data changed.
Answer<void> flushed(Database& db, tvl_db::DbResult<void> written) {
  if (!written) return std::unexpected(written.error().text());
  return answer(db.flush());
}

}  // namespace

void bind_raw_key_commands(Dispatcher& d) {
  must(bind_command(
      d, "db_get", CommandKind::Sync,
      [](DbState db, std::string key) -> Answer<std::optional<std::string>> {
        if (is_system_key(key)) return refuse(kForbiddenSystemKey);
        auto stored = db->get(key);
        if (!stored) return std::unexpected(stored.error().text());
        // A value written as bytes by another part reads back as text, with
        // what is not UTF-8 replaced, rather than failing the answer.
        if (!*stored) return std::nullopt;
        return tvl_db::to_valid_utf8(std::move(**stored));
      },
      kDb, Arg<std::string>{"key"}));
  must(bind_command(
      d, "db_put", CommandKind::Sync,
      [](DbState db, std::string key, std::string value) -> Answer<void> {
        if (is_system_key(key)) return refuse(kForbiddenSystemKey);
        return flushed(*db, db->put(key, value));
      },
      kDb, Arg<std::string>{"key"}, Arg<std::string>{"value"}));
  must(bind_command(
      d, "db_delete", CommandKind::Sync,
      [](DbState db, std::string key) -> Answer<void> {
        if (is_system_key(key)) return refuse(kForbiddenSystemKey);
        return flushed(*db, db->remove_key(key));
      },
      kDb, Arg<std::string>{"key"}));
}

}  // namespace tavrel_lib::commands::data
