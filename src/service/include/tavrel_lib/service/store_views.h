#pragma once

// The store as the program's subsystems find it in the application's
// managed state. The handle (`tvl_db::Database`) stays there for those that
// still take all of it; beside it, the concerns a subsystem may take alone
// (`tvl_db::Settings`, `tvl_db::ClipboardHistory`) and sync's view of it
// (`tvl_sync::SyncStore`). Each shares the handle's ownership, so a run
// that holds one keeps the store open however long it lasts. Made once at
// start-up, on the main thread, before anything reads them.

#include <memory>

namespace shell {
class App;
}
namespace tvl_db {
class Database;
}

namespace tavrel_lib::service {

// Manages `db` and its views in `app`; one managed already is kept, as
// `App::manage` keeps the first value of a type.
void manage_store(shell::App& app, const std::shared_ptr<tvl_db::Database>& db);

}  // namespace tavrel_lib::service
