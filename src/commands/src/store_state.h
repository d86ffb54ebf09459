#pragma once

// The store as the commands' bodies take it from the application's state:
// one name for every file of the commands, which the unity build may put in
// one translation unit.

#include "tavrel_lib/commands/bind.h"
#include "tvl_db/database.h"

namespace tavrel_lib::commands {

inline constexpr State<tvl_db::Database> kDb{"db"};

}  // namespace tavrel_lib::commands
