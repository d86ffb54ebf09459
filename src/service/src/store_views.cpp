#include "tavrel_lib/service/store_views.h"

#include "shell/app.h"
#include "tvl_db/database.h"
#include "tvl_sync/sync_store.h"

namespace tavrel_lib::service {

void manage_store(shell::App& app, const std::shared_ptr<tvl_db::Database>& db) {
  app.manage<tvl_db::Database>(db);
  app.manage<tvl_db::Settings>(db);
  app.manage<tvl_db::ClipboardHistory>(db);
  app.manage(std::make_shared<tvl_sync::SyncStore>(db));
}

}  // namespace tavrel_lib::service
