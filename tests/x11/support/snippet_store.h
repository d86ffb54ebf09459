#pragma once

// The store the end-to-end keyboard tests type against: on disk, one group
// holding the snippets "sig", "adr" and "grt" (the last with characters
// beyond ASCII), text expansion on without a trigger key, inline search on,
// and the trigger list built.

#include <filesystem>
#include <memory>

#include "tvl_db/database.h"

namespace tvl_x11_test {

inline constexpr const char* kSignature = "Best regards, Ann";

// Null when any step fails.
inline std::shared_ptr<tvl_db::Database> open_snippet_store(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  tvl_db::OpenOptions options;
  options.credentials.use_keyring = false;
  auto opened = tvl_db::Database::open(dir.string(), options);
  if (!opened) return nullptr;
  std::shared_ptr<tvl_db::Database> db(std::move(*opened));
  auto root = db->create_root_group();
  if (!root) return nullptr;
  auto group = db->create_group("greetings", *root);
  if (!group) return nullptr;
  auto snippet = db->create_snippet(
      group->key, R"({"description":"s","public":false,"files":[)"
                  R"({"filename":"a","content":"Best regards, Ann","env":"plain","abbr":"sig"},)"
                  R"({"filename":"b","content":"12 Main St, Springfield","env":"plain","abbr":"adr"},)"
                  R"({"filename":"c","content":"Grüße 😀 aus Köln","env":"plain","abbr":"grt"}]})");
  if (!snippet) return nullptr;
  auto configured = db->update_config([](tvl_models::Config& c) {
    c.enable_shortcut = true;
    c.enable_need_trigger_key = false;
    c.trigger_match_type = "right";
    c.word_boundary = true;
    c.enable_inline_search = true;
  });
  if (!configured || !db->reset_triggers()) return nullptr;
  return db;
}

}  // namespace tvl_x11_test
