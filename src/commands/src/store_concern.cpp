#include "store_concern.h"

#include "shell/app.h"
#include "tvl_db/database.h"

namespace tavrel_lib::commands {

template <typename Concern>
std::expected<std::shared_ptr<Concern>, std::string> StoreConcern<Concern>::read(
    CommandContext& c) const {
  auto db = c.state<tvl_db::Database>(key);
  if (!db) return std::unexpected(std::move(db.error()));
  Concern* concern = db->get();
  return std::shared_ptr<Concern>(std::move(*db), concern);
}

template <typename Concern>
std::shared_ptr<Concern> StoreConcern<Concern>::of(shell::App& app) {
  auto db = app.state<tvl_db::Database>();
  if (!db) return nullptr;
  return of(*db);
}

template <typename Concern>
std::shared_ptr<Concern> StoreConcern<Concern>::of(const std::shared_ptr<tvl_db::Database>& db) {
  if (!db) return nullptr;
  Concern* concern = db.get();
  return std::shared_ptr<Concern>(db, concern);
}

template struct StoreConcern<tvl_db::AiConversations>;
template struct StoreConcern<tvl_db::Backups>;
template struct StoreConcern<tvl_db::ClipboardHistory>;
template struct StoreConcern<tvl_db::Library>;
template struct StoreConcern<tvl_db::RawKeys>;
template struct StoreConcern<tvl_db::Settings>;
template struct StoreConcern<tvl_db::SharedGroups>;
template struct StoreConcern<tvl_db::SyncLogs>;
template struct StoreConcern<tvl_db::Upkeep>;

}  // namespace tavrel_lib::commands
