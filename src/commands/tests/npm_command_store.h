#pragma once

// What the npm plug-in commands' tests stand on: a real store in a
// temporary folder with its root group, the headless shell that manages
// it, and the dispatcher the commands are bound to, called as a page
// calls it. The npm plug-in folder is "data/plugins-npm" in that folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "command_calls.h"
#include "shell/app.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tvl_db/database.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands::test {

class NpmCommandStore : public testing::Test, public CommandCalls {
 protected:
  NpmCommandStore() : CommandCalls(dispatcher_) {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    db_ = std::shared_ptr<tvl_db::Database>(
        tvl_db::Database::open((dir_ / "db").string(), options).value());
    (void)db_->create_root_group();
    app_.manage(db_);
  }

  tvl_testing::TempDir dir_;
  std::filesystem::path folder_ = dir_ / "data" / "plugins-npm";
  std::shared_ptr<tvl_db::Database> db_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  Dispatcher dispatcher_{app_};
};

}  // namespace tavrel_lib::commands::test
