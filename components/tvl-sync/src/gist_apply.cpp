// The pull's half of one gist: its group path, the local snippet it
// belongs to, and the local snippet made equal to it.

#include <algorithm>
#include <map>
#include <set>

#include "gist_engine.h"
#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "tvl_models/record_key.h"
#include "tvl_models/time_stamp.h"
#include "tvl_sync/gist.h"
#include "tvl_sync/gist_sync.h"
#include "tvl_sync/sync_store.h"

namespace tvl_sync {
namespace {

constexpr std::string_view kGistApplyTarget = "tvl_sync::gist";

using tvl_models::File;
using tvl_models::Snippet;

std::vector<std::string> path_pieces(std::string_view path) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) pieces.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return pieces;
}

// A locally changed snippet keeps its changes unless the gist changed
// later; a time that does not read lets the gist win.
bool local_is_newer(const Snippet& local, const CommonGist& gist) {
  if (!gist.updated_at) return false;
  const auto cloud = tvl_models::parse_rfc3339(*gist.updated_at);
  const auto mine = tvl_models::parse_rfc3339(local.updated_at);
  return cloud && mine && *mine >= *cloud;
}

File file_from_entry(const gist::ParsedGistFile& entry, std::string key,
                     const std::string& snippet_key) {
  File f;
  f.key = std::move(key);
  f.super_key = snippet_key;
  f.filename = entry.name;
  f.content = entry.content;
  f.env = entry.env;
  f.abbr = entry.abbr;
  f.voice_alias = entry.voice_alias;
  f.type = entry.type;
  if (entry.size) f.size = std::to_string(*entry.size);
  f.valid = 1;
  return f;
}

}  // namespace

namespace detail {

bool is_our_gist(const CommonGist& gist,
                 const std::optional<tvl_models::DescriptionEncode>& metadata) {
  return metadata.has_value() || gist.files.contains(std::string(tvl_models::kGistMetaFileName));
}

}  // namespace detail

std::string GistSync::get_group_path(std::string_view group_key) const {
  std::vector<std::string> titles;
  std::set<std::string, std::less<>> seen;
  std::string key(group_key);
  // A restored back-up can hold a chain of parents that comes back on
  // itself; the walk ends where it would go round again.
  while (!key.empty() && !key.starts_with(tvl_models::kRootGroupKeyPrefix) &&
         seen.insert(key).second) {
    auto group = db_.library().get_group(key);
    if (!group || !*group) break;
    titles.push_back((*group)->title);
    key = (*group)->super_key;
  }
  std::ranges::reverse(titles);
  std::string path;
  for (const auto& title : titles) {
    if (!path.empty()) path += '/';
    path += title;
  }
  return path;
}

SyncResult<std::string> GistSync::ensure_group_path(std::string_view path,
                                                            std::string_view root_key) const {
  auto pieces = path_pieces(path);
  if (pieces.size() > kMaxGroupDepth) pieces.resize(kMaxGroupDepth);
  std::string current(root_key);
  for (const auto& piece : pieces) {
    auto group = db_.library().get_group(current);
    if (!group) return std::unexpected(SyncError::database(group.error()));
    if (!*group)
      return std::unexpected(
          SyncError::of(SyncError::Kind::Database, "Group not found: " + current));
    std::optional<std::string> found;
    for (const auto& child : (*group)->children) {
      if (!child.starts_with(tvl_models::kGroupKeyPrefix)) continue;
      auto read = db_.library().get_group(child);
      if (read && *read && (*read)->title == piece) {
        found = child;
        break;
      }
    }
    if (!found) {
      auto made = db_.library().create_group(piece, current);
      if (!made) return std::unexpected(SyncError::database(made.error()));
      found = made->key;
    }
    current = std::move(*found);
  }
  return current;
}

SyncResult<GistSyncOutcome> GistSync::sync_single_gist(const CommonGist& gist,
                                                               std::string_view root_key) const {
  auto snippets = detail::snippets_with_deletions(db_);
  if (!snippets) return std::unexpected(std::move(snippets.error()));
  const auto linked =
      std::ranges::find_if(*snippets, [&](const Snippet& s) { return s.gid == gist.id; });
  auto outcome = detail::apply_gist(*this, db_, gist, root_key,
                                    linked == snippets->end() ? nullptr : &*linked);
  if (outcome && std::holds_alternative<GistUpdated>(*outcome)) {
    if (auto done = detail::finish_pull_writes(db_); !done)
      return std::unexpected(std::move(done.error()));
  }
  return outcome;
}

namespace detail {

SyncResult<std::optional<std::string>> link_older_create(const GistSync& engine,
                                                         const SyncStore& db,
                                                         const CommonGist& gist,
                                                         std::vector<const Snippet*>& waiting) {
  const std::optional<std::string> none;
  auto [description, metadata] = gist::extract_gist_metadata(gist);
  if (waiting.empty() || !metadata || metadata->key || !is_our_gist(gist, metadata)) return none;
  std::map<std::string, std::pair<std::string, std::string>> sent;  // name: text, abbreviation
  for (const auto& entry : gist::parse_gist_files(gist.files, metadata)) {
    sent.emplace(entry.name, std::pair(entry.content, entry.abbr));
  }
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    const Snippet& s = *waiting[i];
    if (s.description != description || engine.get_group_path(s.super_key) != metadata->tag) continue;
    auto files = db.library().get_files_by_snippet(s.files);
    if (!files) return std::unexpected(SyncError::database(files.error()));
    // What a create sends of it: the valid files with a name and a text.
    std::map<std::string, std::pair<std::string, std::string>> own;
    for (auto& f : *files) {
      if (orvane_utils::text::is_blank(f.filename) || orvane_utils::text::is_blank(f.content)) continue;
      own.emplace(f.filename, std::pair(std::move(f.content), std::move(f.abbr)));
    }
    if (own != sent) continue;
    // Two snippets alike: neither is surely the one.
    if (found) return none;
    found = i;
  }
  if (!found) return none;
  const Snippet seen = *waiting[*found];
  auto written = db.library().write_snippet_batch(
      seen.key,
      [&](const Snippet& stored, std::string_view) -> std::optional<std::vector<tvl_db::KeyWrite>> {
        if (stored.gid) return std::nullopt;
        Snippet next = stored;
        next.gid = gist.id;
        next.raw_url = gist.html_url;
        // An edit made since it was read is not in the gist: sent as its
        // update by the push.
        const bool same = stored.updated_at == seen.updated_at && stored.flag == seen.flag;
        next.flag = same ? tvl_models::kSnippetInStep
                         : stored.flag == tvl_models::kSnippetDeletedLocally ? stored.flag
                                                                               : tvl_models::kSnippetChangedLocally;
        return std::vector<tvl_db::KeyWrite>{{stored.key, next.serialize()}};
      });
  if (!written) return std::unexpected(SyncError::database(written.error()));
  waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(*found));
  if (!*written) return none;
  if (auto flushed = db.flush(); !flushed) return std::unexpected(SyncError::database(flushed.error()));
  orvane_utils::log::info(kGistApplyTarget,
                          "[CloudSync] Gist {} was made for snippet {} by a create whose answer was lost; linked",
                          gist.id, seen.key);
  return std::optional<std::string>(seen.key);
}

SyncResult<GistSyncOutcome> apply_gist(const GistSync& engine, const SyncStore& db,
                                       const CommonGist& gist, std::string_view root_key,
                                       const Snippet* linked) {
  auto [description, metadata] = gist::extract_gist_metadata(gist);
  if (!is_our_gist(gist, metadata) && linked == nullptr) {
    orvane_utils::log::debug(kGistApplyTarget, "[CloudSync] Skipping gist {} - no Tavrel metadata",
                             gist.id);
    return GistSkipped{};
  }
  // The start of a text alone would cut the local one.
  for (const auto& [name, file] : gist.files) {
    if (file.truncated) {
      return std::unexpected(SyncError::of(
          SyncError::Kind::Sync, "The host sent only the start of file " + name));
    }
  }
  if (linked == nullptr && metadata && metadata->key) {
    // The gist a create made whose answer never came back: its snippet is
    // here, waiting to be pushed, and the push takes this gist for it.
    auto maker = db.library().get_snippet_raw(*metadata->key);
    if (!maker) return std::unexpected(SyncError::database(maker.error()));
    if (*maker && !(*maker)->gid) {
      orvane_utils::log::debug(kGistApplyTarget,
                               "[CloudSync] Skipping gist {} - made for local snippet {}, whose push is pending",
                               gist.id, *metadata->key);
      return GistSkipped{};
    }
  }
  std::string target(root_key);
  if (metadata) {
    auto group = engine.ensure_group_path(metadata->tag, root_key);
    if (!group) return std::unexpected(std::move(group.error()));
    target = std::move(*group);
  }
  if (linked == nullptr) {
    const auto entries = gist::parse_gist_files(gist.files, metadata);
    if (entries.empty())
      return std::unexpected(SyncError::of(SyncError::Kind::Sync, "Gist has no files"));
    tvl_models::RawSnippet raw{.gid = gist.id,
                               .is_public = gist.is_public,
                               .description = description,
                               .raw_url = gist.html_url};
    for (const auto& entry : entries) {
      tvl_models::FileInput input{.filename = entry.name,
                                  .type = entry.type,
                                  .content = entry.content,
                                  .env = entry.env,
                                  .abbr = entry.abbr,
                                  .voice_alias = entry.voice_alias};
      if (entry.size) input.size = std::to_string(*entry.size);
      raw.files.push_back(std::move(input));
    }
    // Made in step with its gist in the one batch that links it: a second
    // write that failed would leave a creation for the next push, and a
    // second gist of it.
    auto made =
        db.library().create_snippet_at({.group_key = target, .in_step = true}, raw.serialize());
    if (!made) return std::unexpected(SyncError::database(made.error()));
    if (auto flushed = db.flush(); !flushed)
      return std::unexpected(SyncError::database(flushed.error()));
    return GistCreated{made->key};
  }
  switch (linked->flag) {
    case tvl_models::kSnippetDeletedLocally:
      orvane_utils::log::debug(kGistApplyTarget,
                               "[CloudSync] Skipping gist {} - local snippet marked for deletion",
                               gist.id);
      return GistSkipped{};
    case tvl_models::kSnippetCreatedLocally:
      orvane_utils::log::debug(kGistApplyTarget,
                               "[CloudSync] Skipping gist {} - local snippet pending creation",
                               gist.id);
      return GistSkipped{};
    case tvl_models::kSnippetChangedLocally:
      if (local_is_newer(*linked, gist)) {
        orvane_utils::log::debug(
            kGistApplyTarget,
            "[CloudSync] Keeping local changes for gist {} - local ({}) >= cloud ({})", gist.id,
            linked->updated_at, *gist.updated_at);
        return GistSkipped{};
      }
      if (gist.updated_at && tvl_models::parse_rfc3339(*gist.updated_at) &&
          tvl_models::parse_rfc3339(linked->updated_at)) {
        orvane_utils::log::info(
            kGistApplyTarget,
            "[CloudSync] Cloud is newer for gist {} - cloud ({}) > local ({}), overwriting local",
            gist.id, *gist.updated_at, linked->updated_at);
      }
      break;
    default:
      break;
  }
  auto applied = rewrite_from_gist(db, *linked, gist, metadata, description);
  if (!applied) return std::unexpected(std::move(applied.error()));
  switch (*applied) {
    case Rewrite::kWritten:
      return GistUpdated{linked->key};
    case Rewrite::kSame:
      return GistSkipped{};
    case Rewrite::kChangedMeanwhile:
      orvane_utils::log::info(
          kGistApplyTarget,
          "[CloudSync] Snippet {} changed locally during pull, keeping it for gist {}", linked->key,
          gist.id);
      return GistSkipped{};
  }
  return GistSkipped{};
}

}  // namespace detail

SyncResult<bool> GistSync::update_snippet_from_gist(
    const Snippet& snippet, const CommonGist& gist,
    const std::optional<tvl_models::DescriptionEncode>& metadata) const {
  const debounce::OwnWrites own;
  auto applied = detail::rewrite_from_gist(db_, snippet, gist, metadata,
                                           gist::extract_gist_metadata(gist).first);
  if (!applied) return std::unexpected(std::move(applied.error()));
  if (*applied == detail::Rewrite::kChangedMeanwhile) return false;
  if (*applied == detail::Rewrite::kWritten) {
    if (auto done = detail::finish_pull_writes(db_); !done)
      return std::unexpected(std::move(done.error()));
  }
  return true;
}

namespace detail {

SyncResult<std::vector<Snippet>> snippets_with_deletions(const SyncStore& db) {
  auto snippets = db.library().get_snippets_raw();
  if (!snippets) return std::unexpected(SyncError::database(snippets.error()));
  auto groups = db.library().get_groups();
  if (!groups) return std::unexpected(SyncError::database(groups.error()));
  std::set<std::string, std::less<>> mine;
  for (const auto& g : *groups) mine.insert(g.key);
  std::set<std::string, std::less<>> listed;
  for (const auto& s : *snippets) listed.insert(s.key);
  auto records = db.scan_prefix(tvl_models::kSnippetKeyPrefix);
  if (!records) return std::unexpected(SyncError::database(records.error()));
  for (const auto& [key, text] : *records) {
    if (listed.contains(key)) continue;
    auto snippet = Snippet::from_json(text);
    if (!snippet || snippet->flag != tvl_models::kSnippetDeletedLocally || !snippet->gid) continue;
    // Its group in this account's tree, or deleted with it.
    if (!mine.contains(snippet->super_key)) {
      auto group = db.library().get_group(snippet->super_key);
      if (!group || *group) continue;
    }
    snippets->push_back(std::move(*snippet));
  }
  return std::move(*snippets);
}

SyncResult<GistListing> list_all(const CodeHostClient& client) {
  return std::visit(
      [](const auto& c) -> SyncResult<GistListing> {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, GitLabClient>) {
          return c.list_snippets();
        } else {
          return c.list_gists();
        }
      },
      client);
}

SyncResult<void> finish_pull_writes(const SyncStore& db) {
  if (auto flushed = db.flush(); !flushed)
    return std::unexpected(SyncError::database(flushed.error()));
  if (auto rebuilt = db.library().reset_triggers(); !rebuilt)
    return std::unexpected(SyncError::database(rebuilt.error()));
  return {};
}

SyncResult<Rewrite> rewrite_from_gist(const SyncStore& db, const Snippet& snippet,
                                      const CommonGist& gist,
                                      const std::optional<tvl_models::DescriptionEncode>& metadata,
                                      const std::string& description) {
  auto entries = gist::parse_gist_files(gist.files, metadata);
  // A gist that lost its files (a host that answered only the metadata
  // file) is no order to delete every local file.
  if (entries.empty())
    return std::unexpected(SyncError::of(SyncError::Kind::Sync, "Gist has no files"));

  std::optional<SyncError> failed;
  bool same = false;
  auto plan = [&](const Snippet& stored,
                  std::string_view now) -> std::optional<std::vector<tvl_db::KeyWrite>> {
    if (stored.updated_at != snippet.updated_at || stored.flag != snippet.flag) return std::nullopt;
    std::map<std::string, File> live;
    std::vector<File> withdrawn;
    std::set<std::string> withdrawn_names;
    std::vector<std::string> dropped;  // live files another live file of the same name replaces
    for (const auto& key : stored.files) {
      auto file = db.library().get_file(key);
      if (!file || !*file) continue;
      if ((*file)->valid == 1) {
        if (auto [it, fresh] = live.try_emplace((*file)->filename, **file); !fresh) {
          dropped.push_back(it->second.key);
          it->second = **file;
        }
      } else if ((*file)->valid == 0) {
        withdrawn_names.insert((*file)->filename);
        withdrawn.push_back(std::move(**file));
      }
    }
    std::erase_if(entries, [&](const auto& e) { return withdrawn_names.contains(e.name); });

    std::vector<tvl_db::KeyWrite> writes;
    bool differs = !dropped.empty();
    for (const auto& key : dropped) writes.push_back({key, std::nullopt});
    for (const auto& [name, file] : live) {
      const bool kept = std::ranges::any_of(entries, [&](const auto& e) { return e.name == name; });
      if (!kept) {
        writes.push_back({file.key, std::nullopt});
        differs = true;
      }
    }
    Snippet updated = stored;
    updated.files.clear();
    // The gist keeps no order of its files: those the snippet has keep the
    // person's order, new ones follow in the gist's.
    std::vector<std::string> kept_keys;
    std::vector<std::string> new_keys;
    for (const auto& entry : entries) {
      const auto local = live.find(entry.name);
      File file = file_from_entry(entry,
                                  local == live.end()
                                      ? tvl_models::new_record_key(tvl_models::kFileKeyPrefix)
                                      : local->second.key,
                                  stored.key);
      if (local != live.end()) {
        const File& old = local->second;
        if (entry.voice_alias.empty()) file.voice_alias = old.voice_alias;
        file.language = old.language;
        file.abbr_match = old.abbr_match;
        file.expand_in = old.expand_in;
        file.hotkey = old.hotkey;
        // The host's own notes on a file (its type, its size) are no
        // change of the snippet: a pull right after a push rewrites nothing.
        const bool same_text = file.filename == old.filename && file.content == old.content &&
                               file.env == old.env && file.abbr == old.abbr &&
                               file.voice_alias == old.voice_alias;
        if (!same_text) differs = true;
      } else {
        differs = true;
      }
      (local != live.end() ? kept_keys : new_keys).push_back(file.key);
      writes.push_back({file.key, file.serialize()});
    }
    for (const auto& key : stored.files) {
      if (std::ranges::find(kept_keys, key) != kept_keys.end() &&
          std::ranges::find(updated.files, key) == updated.files.end()) {
        updated.files.push_back(key);
      }
    }
    std::ranges::copy(new_keys, std::back_inserter(updated.files));
    for (const auto& file : withdrawn) updated.files.push_back(file.key);
    updated.description = description;
    updated.raw_url = gist.html_url;
    updated.flag =
        withdrawn.empty() ? tvl_models::kSnippetInStep : tvl_models::kSnippetChangedLocally;
    differs = differs || updated.files != stored.files ||
              updated.description != stored.description || updated.raw_url != stored.raw_url ||
              updated.flag != stored.flag;

    auto group = db.library().get_group(stored.super_key);
    if (!group) {
      failed = SyncError::database(group.error());
      return std::nullopt;
    }
    if (*group && std::ranges::find((*group)->children, stored.key) == (*group)->children.end()) {
      (*group)->children.push_back(stored.key);
      writes.push_back({stored.super_key, (*group)->serialize()});
      differs = true;
    }
    if (!differs) {
      same = true;
      return std::nullopt;
    }
    updated.updated_at = std::string(now);
    writes.push_back({stored.key, updated.serialize()});
    return writes;
  };
  auto written = db.library().write_snippet_batch(snippet.key, plan);
  if (!written) return std::unexpected(SyncError::database(written.error()));
  if (failed) return std::unexpected(std::move(*failed));
  if (*written) return Rewrite::kWritten;
  return same ? Rewrite::kSame : Rewrite::kChangedMeanwhile;
}

}  // namespace detail

}  // namespace tvl_sync
