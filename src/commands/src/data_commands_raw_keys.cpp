// The raw store commands: read, write and remove the text under any key
// that is not a system key.

#include <optional>
#include <string>

#include "data_commands_support.h"
#include "store_concern.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/data_commands.h"
#include "tvl_db/raw_keys.h"
#include "tvl_db/unicode_text.h"

namespace tavrel_lib::commands::data {
namespace {

// Each write is made durable at once: the page treats the answer as saved,
// and the flush also tells auto-sync that data changed.
Answer<void> flushed(tvl_db::RawKeys& keys, tvl_db::DbResult<void> written) {
  if (!written) return std::unexpected(written.error().text());
  return answer(keys.flush());
}

}  // namespace

void bind_raw_key_commands(Dispatcher& d) {
  must(bind_command(
      d, "db_get", CommandKind::Sync,
      [](RawKeysState keys, std::string key) -> Answer<std::optional<std::string>> {
        if (is_system_key(key)) return refuse(kForbiddenSystemKey);
        auto stored = keys->get(key);
        if (!stored) return std::unexpected(stored.error().text());
        // A value written as bytes by another part reads back as text, with
        // what is not UTF-8 replaced, rather than failing the answer.
        if (!*stored) return std::nullopt;
        return tvl_db::to_valid_utf8(std::move(**stored));
      },
      kStoreRawKeys, Arg<std::string>{"key"}));
  must(bind_command(
      d, "db_put", CommandKind::Sync,
      [](RawKeysState keys, std::string key, std::string value) -> Answer<void> {
        if (is_system_key(key)) return refuse(kForbiddenSystemKey);
        return flushed(*keys, keys->put(key, value));
      },
      kStoreRawKeys, Arg<std::string>{"key"}, Arg<std::string>{"value"}));
  must(bind_command(
      d, "db_delete", CommandKind::Sync,
      [](RawKeysState keys, std::string key) -> Answer<void> {
        if (is_system_key(key)) return refuse(kForbiddenSystemKey);
        return flushed(*keys, keys->remove_key(key));
      },
      kStoreRawKeys, Arg<std::string>{"key"}));
}

}  // namespace tavrel_lib::commands::data
