#pragma once

// The store as the commands' bodies take it from the application's state:
// one name for every file of the commands, which the unity build may put in
// one translation unit. A file whose bodies take it includes
// tvl_db/database.h; one that reads a single concern takes that instead
// (store_concern.h).

#include "tavrel_lib/commands/bind.h"

namespace tvl_db {
class Database;
}

namespace tavrel_lib::commands {

inline constexpr State<tvl_db::Database> kDb{"db"};

}  // namespace tavrel_lib::commands
