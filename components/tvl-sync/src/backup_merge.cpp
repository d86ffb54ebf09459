#include "tvl_sync/backup_merge.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane_utils/bounded_json.h"
#include "tvl_db/error.h"
#include "tvl_models/time_stamp.h"

namespace tvl_sync {
namespace {

constexpr std::string_view kSupportedVersion = "3.0";
constexpr std::string_view kSharedPrefix = "shared_";

SyncResult<nlohmann::json> parse_document(std::string_view text, std::string_view side) {
  auto doc = orvane_utils::json::parse_bounded(text);
  if (!doc) {
    return std::unexpected(SyncError::of(SyncError::Kind::Json, std::string(side) + " backup: " +
                                                                    std::string(orvane_utils::json::error_text(doc.error()))));
  }
  if (!doc->is_object()) {
    return std::unexpected(SyncError::of(SyncError::Kind::Json, std::string(side) + " backup is not a JSON object"));
  }
  return std::move(*doc);
}

std::string key_of(const nlohmann::json& record) {
  const auto it = record.find("key");
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string text_of(const nlohmann::json& record, const char* name) {
  const auto it = record.find(name);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

nlohmann::json& list_of(nlohmann::json& doc, const char* name) {
  auto& list = doc[name];
  if (!list.is_array()) list = nlohmann::json::array();
  return list;
}

// A time that does not read is older than any that does: a record with a
// readable time wins over one without.
bool later(const nlohmann::json& remote, const nlohmann::json& local) {
  const auto r = tvl_models::parse_rfc3339(text_of(remote, "updatedat"));
  const auto l = tvl_models::parse_rfc3339(text_of(local, "updatedat"));
  if (!r) return false;
  return !l || *r > *l;
}

// Whether a copy changed since the last sync: one whose time does not read
// is taken to have changed, and without a last sync every copy has.
bool changed_since(const nlohmann::json& record, std::optional<std::int64_t> last_sync) {
  if (!last_sync) return true;
  const auto at = tvl_models::parse_rfc3339(text_of(record, "updatedat"));
  if (!at) return true;
  constexpr std::int64_t kMillisecondsFrom = 1'000'000'000'000;
  const std::chrono::milliseconds since =
      *last_sync > kMillisecondsFrom ? std::chrono::milliseconds(*last_sync) : std::chrono::seconds(*last_sync);
  return *at >= tvl_models::TimePoint(since);
}

// The records of one kind by key, in document order.
struct Records {
  std::vector<nlohmann::json> list;
  std::map<std::string, std::size_t, std::less<>> at;

  explicit Records(const nlohmann::json& source) {
    if (!source.is_array()) return;
    for (const auto& record : source) add(record);
  }
  nlohmann::json* find(std::string_view key) {
    const auto it = at.find(key);
    return it == at.end() ? nullptr : &list[it->second];
  }
  void add(nlohmann::json record) {
    std::string key = key_of(record);
    if (key.empty() || at.contains(key)) return;
    at.emplace(std::move(key), list.size());
    list.push_back(std::move(record));
  }
  void put(nlohmann::json record) {
    if (nlohmann::json* existing = find(key_of(record))) {
      *existing = std::move(record);
    } else {
      add(std::move(record));
    }
  }
};

bool listed(const nlohmann::json& list, std::string_view key) {
  return list.is_array() && std::ranges::any_of(list, [&](const nlohmann::json& v) {
           return v.is_string() && v.get<std::string_view>() == key;
         });
}

// The texts of `loser` (its files as `loser_files` holds them) that the
// files of `winner` do not hold under the same key: a text under a key the
// winner lacks goes to the winner's first file, or nowhere without one.
std::vector<KeptText> texts_lost(const nlohmann::json& loser, Records& loser_files, const nlohmann::json& winner,
                                 Records& winner_files) {
  std::vector<KeptText> kept;
  const nlohmann::json winner_keys = winner.value("files", nlohmann::json::array());
  std::string first;
  for (const auto& k : winner_keys) {
    if (k.is_string() && winner_files.find(k.get<std::string_view>()) != nullptr) {
      first = k.get<std::string>();
      break;
    }
  }
  for (const auto& k : loser.value("files", nlohmann::json::array())) {
    if (!k.is_string()) continue;
    const nlohmann::json* lost = loser_files.find(k.get<std::string_view>());
    if (lost == nullptr) continue;
    const std::string content = text_of(*lost, "content");
    const nlohmann::json* stays = listed(winner_keys, k.get<std::string_view>()) ? winner_files.find(k.get<std::string_view>()) : nullptr;
    if (stays != nullptr) {
      if (text_of(*stays, "content") != content) kept.push_back({k.get<std::string>(), content});
    } else if (!first.empty() && !content.empty()) {
      kept.push_back({first, content});
    }
  }
  return kept;
}


}  // namespace

SyncResult<MergedBackup> merge_backup_documents(std::string_view local_text, std::string_view remote_text,
                                                std::string_view local_account_type,
                                                std::optional<std::int64_t> last_sync) {
  auto local = parse_document(local_text, "Local");
  if (!local) return std::unexpected(std::move(local.error()));
  auto remote = parse_document(remote_text, "Remote");
  if (!remote) return std::unexpected(std::move(remote.error()));

  // The same refusals as a document imported by hand.
  const auto version = remote->find("version");
  if (version == remote->end() || !version->is_string() || version->get<std::string_view>() != kSupportedVersion) {
    const std::string shown = version != remote->end() && version->is_string() ? version->get<std::string>() : "";
    return std::unexpected(
        SyncError::database(tvl_db::DbError::invalid_operation("Unsupported backup version: " + shown)));
  }
  if (const auto account = remote->find("account_type");
      account != remote->end() && account->is_string() && account->get<std::string_view>() != local_account_type) {
    return std::unexpected(SyncError::database(tvl_db::DbError::invalid_operation(
        "Backup account type '" + account->get<std::string>() + "' does not match current '" +
        std::string(local_account_type) + "'")));
  }

  MergedBackup out;
  nlohmann::json merged = std::move(*local);
  nlohmann::json& root = merged["root_group"];
  const std::string local_root = root.is_object() ? key_of(root) : std::string();
  const nlohmann::json& remote_root_record = (*remote)["root_group"];
  const std::string remote_root = remote_root_record.is_object() ? key_of(remote_root_record) : std::string();
  const auto taken = [&](const std::string& key) { return !key.empty() && !key.starts_with(kSharedPrefix); };
  // Another device's root is this one's: its members come home here.
  const auto reparented = [&](nlohmann::json record) {
    if (!remote_root.empty() && !local_root.empty() && text_of(record, "superKey") == remote_root) {
      record["superKey"] = local_root;
    }
    return record;
  };

  Records groups(merged["groups"]);
  for (const auto& g : list_of(*remote, "groups")) {
    const std::string key = key_of(g);
    if (!taken(key) || key == remote_root || key == local_root) continue;
    if (groups.find(key) == nullptr) {
      groups.add(reparented(g));
      ++out.taken.groups;
    }
  }

  Records snippets(merged["snippets"]);
  Records files(merged["files"]);
  Records remote_files(list_of(*remote, "files"));
  for (const auto& s : list_of(*remote, "snippets")) {
    const std::string key = key_of(s);
    if (!taken(key)) continue;
    const nlohmann::json* mine = snippets.find(key);
    if (mine != nullptr) {
      const bool local_changed = changed_since(*mine, last_sync);
      const bool remote_changed = changed_since(s, last_sync);
      const bool take = local_changed == remote_changed ? later(s, *mine) : remote_changed;
      if (local_changed && remote_changed) {
        auto kept = take ? texts_lost(*mine, files, s, remote_files) : texts_lost(s, remote_files, *mine, files);
        if (!kept.empty()) {
          out.both_changed.push_back({key, text_of(take ? s : *mine, "description"), std::move(kept)});
        }
      }
      if (!take) continue;
    }
    snippets.put(reparented(s));
    ++out.taken.snippets;
    for (const auto& file_key : s.value("files", nlohmann::json::array())) {
      if (!file_key.is_string()) continue;
      const auto at = remote_files.at.find(file_key.get<std::string_view>());
      if (at == remote_files.at.end() || !taken(file_key.get<std::string>())) continue;
      files.put(remote_files.list[at->second]);
      ++out.taken.files;
    }
  }

  // Every record listed by the group that holds it, whichever side it came
  // from, and by no other (a newer copy may have moved).
  std::map<std::string, nlohmann::json*, std::less<>> holders;
  if (!local_root.empty()) holders.emplace(local_root, &root);
  for (auto& g : groups.list) holders.emplace(key_of(g), &g);
  std::map<std::string, std::string, std::less<>> held_by;
  for (const auto* records : {&groups.list, &snippets.list}) {
    for (const auto& r : *records) held_by.emplace(key_of(r), text_of(r, "superKey"));
  }
  for (auto& [holder_key, holder] : holders) {
    nlohmann::json& children = (*holder)["children"];
    if (!children.is_array()) continue;
    nlohmann::json kept = nlohmann::json::array();
    for (auto& child : children) {
      const auto held = child.is_string() ? held_by.find(child.get<std::string_view>()) : held_by.end();
      if (held == held_by.end() || held->second == holder_key || !holders.contains(held->second)) {
        kept.push_back(std::move(child));
      }
    }
    children = std::move(kept);
  }
  const auto list_in_holder = [&](const nlohmann::json& record) {
    const auto holder = holders.find(text_of(record, "superKey"));
    if (holder == holders.end()) return;
    nlohmann::json& children = (*holder->second)["children"];
    if (!children.is_array()) children = nlohmann::json::array();
    if (!listed(children, key_of(record))) children.push_back(key_of(record));
  };
  for (const auto& g : groups.list) list_in_holder(g);
  for (const auto& s : snippets.list) list_in_holder(s);

  merged["groups"] = std::move(groups.list);
  merged["snippets"] = std::move(snippets.list);
  merged["files"] = std::move(files.list);

  const auto remote_items = remote->find("clipboardItems");
  if (remote_items == remote->end() || !remote_items->is_array()) {
    merged.erase("clipboardItems");
    merged.erase("clipboardConfig");
  } else {
    nlohmann::json& items = list_of(merged, "clipboardItems");
    std::set<std::string, std::less<>> ids;
    std::set<std::string, std::less<>> contents;
    for (const auto& item : items) {
      ids.insert(text_of(item, "id"));
      if (const auto hash = text_of(item, "hash"); !hash.empty()) contents.insert(hash);
    }
    for (const auto& item : *remote_items) {
      const std::string id = text_of(item, "id");
      const std::string hash = text_of(item, "hash");
      if (id.empty() || ids.contains(id) || (!hash.empty() && contents.contains(hash))) continue;
      ids.insert(id);
      if (!hash.empty()) contents.insert(hash);
      items.push_back(item);
      ++out.taken.clipboard_items;
    }
  }
  out.document = merged.dump();
  return out;
}

DocumentHolds document_holds(std::string_view text) {
  DocumentHolds out;
  auto doc = orvane_utils::json::parse_bounded(text);
  if (!doc || !doc->is_object()) return out;
  const auto count = [&](const char* name) -> std::uint32_t {
    const auto it = doc->find(name);
    return it != doc->end() && it->is_array() ? static_cast<std::uint32_t>(it->size()) : 0;
  };
  out.library.groups = count("groups");
  out.library.snippets = count("snippets");
  std::optional<tvl_models::TimePoint> newest;
  for (const char* name : {"groups", "snippets"}) {
    const auto list = doc->find(name);
    if (list == doc->end() || !list->is_array()) continue;
    for (const auto& record : *list) {
      const std::string stamp = record.is_object() ? text_of(record, "updatedat") : std::string();
      const auto at = tvl_models::parse_rfc3339(stamp);
      if (at && (!newest || *at > *newest)) {
        newest = at;
        out.library.last_change = stamp;
      }
    }
  }
  out.empty = out.library.groups == 0 && out.library.snippets == 0 && count("files") == 0 &&
              count("clipboardItems") == 0;
  return out;
}

}  // namespace tvl_sync
