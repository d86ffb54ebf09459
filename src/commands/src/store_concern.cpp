#include "store_concern.h"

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

template struct StoreConcern<tvl_db::Library>;
template struct StoreConcern<tvl_db::SharedGroups>;
template struct StoreConcern<tvl_db::SyncLogs>;

}  // namespace tavrel_lib::commands
