#pragma once

// What the data command families share: the answer type of their bodies,
// the key guards, the hot-key refresh after a file change, and one binder
// per family. Each body takes the store's concern it reads
// (store_concern.h).

#include <expected>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/data_effects.h"
#include "tavrel_lib/commands/shared_state.h"
#include "tvl_db/error.h"
#include "tvl_db/shared_groups.h"

namespace shell {
class App;
}

namespace tavrel_lib::commands {

class Dispatcher;

namespace data {

inline constexpr std::string_view kTarget = "tavrel_lib::commands::data";
inline constexpr std::string_view kSharedReadonly = "shared_readonly";
inline constexpr std::string_view kForbiddenSystemKey = "Forbidden: system key access denied";

// A body's answer: the value, or the text the page is shown.
template <typename T>
using Answer = std::expected<T, std::string>;

// A database result as an answer: the error becomes its display text.
template <typename T>
Answer<T> answer(tvl_db::DbResult<T> result) {
  if (!result) return std::unexpected(result.error().text());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

inline std::unexpected<std::string> refuse(std::string_view text) {
  return std::unexpected(std::string(text));
}

// True when any key is in the read-only shared namespace.
inline bool any_shared(std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (tvl_db::SharedGroups::is_shared_key(key)) return true;
  }
  return false;
}

// The families, one file each.
void bind_group_commands(Dispatcher& d, const std::shared_ptr<DataEffects>& effects);
void bind_snippet_commands(Dispatcher& d, const std::shared_ptr<DataEffects>& effects);
void bind_file_commands(Dispatcher& d);
void bind_trigger_commands(Dispatcher& d);
void bind_raw_key_commands(Dispatcher& d);
void bind_clipboard_export_command(Dispatcher& d, const std::shared_ptr<DataEffects>& effects);
void bind_search_commands(Dispatcher& d);
void bind_sync_status_commands(Dispatcher& d, const std::shared_ptr<DataEffects>& effects);
void bind_bulk_commands(Dispatcher& d, const std::shared_ptr<DataEffects>& effects);
void bind_sync_log_commands(Dispatcher& d);

}  // namespace data
}  // namespace tavrel_lib::commands
