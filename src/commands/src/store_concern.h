#pragma once

// One concern of the store (its library, its shared groups, its sync
// history, ...) as a command's body takes it from the application's state:
// a view of the program's one handle, reached without the handle's header.
// A body that reads one concern takes that one and includes its header
// (tvl_db/library.h, tvl_db/raw_keys.h, ...), and one that reads two or
// three takes each; the handle's upkeep (its write count, its read memory)
// is one of them (tvl_db/upkeep.h). A body that hands the store to a lower
// layer that takes it whole takes the whole handle (`kDb`, store_state.h).

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavrel_lib/commands/bind.h"

namespace tvl_db {
class AiConversations;
class Backups;
class ClipboardHistory;
class Database;
class Library;
class RawKeys;
class Settings;
class SharedGroups;
class SyncLogs;
class Upkeep;
}  // namespace tvl_db

namespace tavrel_lib::commands {

template <typename Concern>
struct StoreConcern {
  std::string_view key;
  using Value = std::shared_ptr<Concern>;
  // The concern of the managed handle, which it keeps alive; the error of
  // `State` when no store is managed.
  std::expected<std::shared_ptr<Concern>, std::string> read(CommandContext& c) const;
  // The same for code outside a body: null when no store is managed.
  static std::shared_ptr<Concern> of(shell::App& app);
  // The concern of a handle code was handed whole (a service's start),
  // which it keeps alive: null for none.
  static std::shared_ptr<Concern> of(const std::shared_ptr<tvl_db::Database>& db);
  // Given to the body, not sent: pages see none of it.
  static std::optional<CommandParameter> describe(tvl_models::json::TypeScript&) {
    return std::nullopt;
  }
};

extern template struct StoreConcern<tvl_db::AiConversations>;
extern template struct StoreConcern<tvl_db::Backups>;
extern template struct StoreConcern<tvl_db::ClipboardHistory>;
extern template struct StoreConcern<tvl_db::Library>;
extern template struct StoreConcern<tvl_db::RawKeys>;
extern template struct StoreConcern<tvl_db::Settings>;
extern template struct StoreConcern<tvl_db::SharedGroups>;
extern template struct StoreConcern<tvl_db::SyncLogs>;
extern template struct StoreConcern<tvl_db::Upkeep>;

inline constexpr StoreConcern<tvl_db::AiConversations> kStoreAiConversations{"db"};
inline constexpr StoreConcern<tvl_db::Backups> kStoreBackups{"db"};
inline constexpr StoreConcern<tvl_db::ClipboardHistory> kStoreClipboardHistory{"db"};
inline constexpr StoreConcern<tvl_db::Library> kStoreLibrary{"db"};
inline constexpr StoreConcern<tvl_db::RawKeys> kStoreRawKeys{"db"};
inline constexpr StoreConcern<tvl_db::Settings> kStoreSettings{"db"};
inline constexpr StoreConcern<tvl_db::SharedGroups> kStoreSharedGroups{"db"};
inline constexpr StoreConcern<tvl_db::SyncLogs> kStoreSyncLogs{"db"};

using AiConversationsState = std::shared_ptr<tvl_db::AiConversations>;
using BackupsState = std::shared_ptr<tvl_db::Backups>;
using ClipboardHistoryState = std::shared_ptr<tvl_db::ClipboardHistory>;
using LibraryState = std::shared_ptr<tvl_db::Library>;
using RawKeysState = std::shared_ptr<tvl_db::RawKeys>;
using SettingsState = std::shared_ptr<tvl_db::Settings>;
using SharedGroupsState = std::shared_ptr<tvl_db::SharedGroups>;
using SyncLogsState = std::shared_ptr<tvl_db::SyncLogs>;

}  // namespace tavrel_lib::commands
