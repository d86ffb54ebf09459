#pragma once

// The store the end-to-end keyboard tests type against: on disk, one group
// holding the snippets "sig", "adr" and "grt" (the last with characters
// beyond ASCII), text expansion on without a trigger key, inline search on,
// and the trigger list built; or the same with snippets of a test's own.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tvl_db/database.h"
#include "tvl_db/library.h"
#include "tvl_db/settings.h"

namespace tvl_x11_test {

inline constexpr const char* kSignature = "Best regards, Ann";

// One file of the store's snippet.
struct SnippetFile {
  std::string abbr;
  std::string content;
  std::string env = "plain";
  std::string hotkey;  // none when empty; set by abbreviation, which must then be its own
};

// A store like `open_snippet_store`'s whose one snippet holds `files`
// instead. Null when any step fails.
inline std::shared_ptr<tvl_db::Database> open_snippet_store_with(const std::filesystem::path& dir,
                                                                 const std::vector<SnippetFile>& files) {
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
  nlohmann::ordered_json snippet = {{"description", "s"}, {"public", false}, {"files", nlohmann::ordered_json::array()}};
  for (std::size_t i = 0; i < files.size(); ++i) {
    nlohmann::ordered_json file = {
        {"filename", i < 26 ? std::string(1, static_cast<char>('a' + i)) : "f" + std::to_string(i)},
        {"content", files[i].content},
        {"env", files[i].env},
        {"abbr", files[i].abbr}};
    if (!files[i].hotkey.empty()) file["hotkey"] = files[i].hotkey;
    snippet["files"].push_back(std::move(file));
  }
  if (!db->create_snippet(group->key, snippet.dump())) return nullptr;
  auto configured = db->update_config([](tvl_models::Config& c) {
    c.enable_shortcut = true;
    c.enable_need_trigger_key = false;
    c.trigger_match_type = "right";
    c.word_boundary = true;
    c.enable_inline_search = true;
  });
  if (!configured || !db->reset_triggers()) return nullptr;
  // A new snippet's files come without hot keys (the store skips them in a
  // new snippet): each is set on its stored file, found by its abbreviation.
  std::map<std::string, std::string, std::less<>> hotkeys;
  for (const auto& f : files) {
    if (!f.hotkey.empty()) hotkeys[f.abbr] = f.hotkey;
  }
  if (hotkeys.empty()) return db;
  for (const auto& entry : *db->get_triggers()) {
    const auto wanted = hotkeys.find(entry.abbr());
    if (wanted == hotkeys.end()) continue;
    auto stored = db->get_file(entry.file_key());
    if (!stored || !*stored) return nullptr;
    (*stored)->hotkey = wanted->second;
    if (!db->update_file(entry.file_key(), **stored)) return nullptr;
  }
  if (!db->reset_triggers()) return nullptr;
  return db;
}

// Null when any step fails.
inline std::shared_ptr<tvl_db::Database> open_snippet_store(const std::filesystem::path& dir) {
  return open_snippet_store_with(dir, {{"sig", "Best regards, Ann"},
                                       {"adr", "12 Main St, Springfield"},
                                       {"grt", "Grüße 😀 aus Köln"}});
}

// Where `store_plugin` put its plug-in.
struct StoredPlugin {
  std::string group;
  std::string key;
};

// A store on disk holding one plug-in in the group "plug-ins": a snippet of
// `files` (name and content, in order) described `description`, in plug-in
// mode with `entry` as its entry file. `configure` may change the settings.
// Empty keys when any step fails.
inline StoredPlugin store_plugin(const std::filesystem::path& dir, const std::string& description,
                                 const std::vector<std::pair<std::string, std::string>>& files,
                                 const std::optional<std::string>& entry,
                                 const std::function<void(tvl_models::Config&)>& configure = {}) {
  std::filesystem::create_directories(dir);
  tvl_db::OpenOptions options;
  options.credentials.use_keyring = false;
  auto db = tvl_db::Database::open(dir.string(), options);
  if (!db) return {};
  auto root = (*db)->create_root_group();
  if (!root) return {};
  auto group = (*db)->create_group("plug-ins", *root);
  if (!group) return {};
  nlohmann::ordered_json raw = {{"description", description}, {"public", false}, {"files", nlohmann::ordered_json::array()}};
  for (const auto& [name, content] : files) {
    raw["files"].push_back({{"filename", name}, {"content", content}, {"env", ""}, {"abbr", ""}});
  }
  auto snippet = (*db)->create_snippet(group->key, raw.dump());
  if (!snippet || !(*db)->update_snippet_plugin_options(snippet->key, true, entry)) return {};
  if (configure && !(*db)->update_config(configure)) return {};
  if (!(*db)->flush()) return {};
  return {group->key, snippet->key};
}

}  // namespace tvl_x11_test
