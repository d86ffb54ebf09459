// The push's half of one snippet: its gist created, updated or deleted on
// the host, and the answer stored back on the snippet.

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "gist_engine.h"
#include "orvane_utils/log.h"
#include "orvane_utils/quoted.h"
#include "orvane_utils/text.h"
#include "tvl_sync/gist.h"
#include "tvl_sync/gist_sync.h"
#include "tvl_sync/sync_store.h"

namespace tvl_sync {
namespace {

constexpr std::string_view kGistPushTarget = "tvl_sync::gist";

using orvane_utils::text::is_blank;
using tvl_models::File;
using tvl_models::Snippet;

std::string names_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (const auto& name : names) {
    if (out.size() > 1) out += ", ";
    out += orvane_utils::text::quoted(name, orvane_utils::text::OtherControls::kEscape);
  }
  return out + "]";
}

std::vector<std::string> names_of(const std::vector<File>& files) {
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.filename);
  return names;
}

std::string description_for(const CodeHostClient& client, const Snippet& snippet,
                            const std::vector<File>& files) {
  return std::holds_alternative<GiteeClient>(client)
             ? gist::gitee_gist_description(snippet.description, files)
             : gist::gist_description(snippet.description, files);
}

// The metadata file last, in place of a snippet file of its name. A GitLab
// snippet holds one file, which is never the metadata file: there the
// metadata travels in the description's older form, or another machine's
// pull could neither place the snippet nor know it for one of ours.
void add_metadata(const CodeHostClient& client, GistFiles& files, std::string& description,
                  std::string text) {
  if (std::holds_alternative<GitLabClient>(client)) {
    description += tvl_models::kGistDescriptionSeparator;
    description += text;
  }
  std::erase_if(files, [](const auto& f) { return f.first == tvl_models::kGistMetaFileName; });
  files.emplace_back(std::string(tvl_models::kGistMetaFileName), std::move(text));
}

SyncResult<CommonGist> send_create(const CodeHostClient& client, std::string_view description,
                                   bool is_public, const GistFiles& files) {
  if (const auto* lab = std::get_if<GitLabClient>(&client))
    return lab->create_snippet(description, files, is_public);
  if (const auto* hub = std::get_if<GitHubClient>(&client))
    return hub->create_gist(description, is_public, files);
  return std::get<GiteeClient>(client).create_gist(description, is_public, files);
}

SyncResult<CommonGist> send_update(const CodeHostClient& client, std::string_view id,
                                   std::string_view description, bool is_public,
                                   const GistFiles& files) {
  if (const auto* lab = std::get_if<GitLabClient>(&client)) {
    return lab->update_snippet(id, description, files, is_public);
  }
  if (const auto* hub = std::get_if<GitHubClient>(&client))
    return hub->update_gist(id, description, files);
  return std::get<GiteeClient>(client).update_gist(id, description, files);
}

SyncResult<void> send_delete(const CodeHostClient& client, std::string_view id) {
  if (const auto* lab = std::get_if<GitLabClient>(&client)) return lab->delete_snippet(id);
  if (const auto* hub = std::get_if<GitHubClient>(&client)) return hub->delete_gist(id);
  return std::get<GiteeClient>(client).delete_gist(id);
}

// A file the main window makes is unnamed until the person names it, yet
// a gist names each of its files: a live one with text goes under the first
// free "file<n>.txt" and keeps that name here, written with the result of
// the request, so the next pull finds it under the same name.
using Renamed = std::vector<std::pair<std::string, std::string>>;
Renamed name_unnamed(std::vector<File>& files) {
  std::set<std::string> taken;
  for (const auto& f : files) {
    if (!is_blank(f.filename)) taken.insert(f.filename);
  }
  Renamed renamed;
  int n = 0;
  for (auto& f : files) {
    if (f.valid == 0 || !is_blank(f.filename) || is_blank(f.content)) continue;
    std::string name;
    do {
      name = fmt::format("file{}.txt", ++n);
    } while (taken.contains(name));
    taken.insert(name);
    f.filename = name;
    renamed.emplace_back(f.key, std::move(name));
  }
  return renamed;
}

// The names given, for the records still unnamed.
void stage_names(const SyncStore& db, const Renamed& renamed,
                 std::vector<tvl_db::KeyWrite>& writes) {
  for (const auto& [key, name] : renamed) {
    auto file = db.library().get_file(key);
    if (!file || !*file || !is_blank((*file)->filename)) continue;
    (*file)->filename = name;
    writes.push_back({key, (*file)->serialize()});
  }
}

SyncResult<void> flushed(const SyncStore& db) {
  if (auto done = db.flush(); !done) return std::unexpected(SyncError::database(done.error()));
  return {};
}

// Kept from just before a create is sent until its answer is stored: one
// found at the next push says the host may hold a gist of that create.
constexpr std::string_view kCreateSentPrefix = "gist_create_sent_";
std::string create_sent_key(std::string_view snippet_key) {
  return std::string(kCreateSentPrefix) + std::string(snippet_key);
}

// The host answered, so it made nothing: a refusal, not a lost answer.
bool refused(const SyncError& error) {
  return error.kind == SyncError::Kind::Api || error.kind == SyncError::Kind::AuthenticationFailed;
}

// The account's gist whose metadata names `snippet_key`, and no snippet
// here is linked to; none when there is none.
SyncResult<std::optional<CommonGist>> gist_made_for(const SyncStore& db,
                                                    const CodeHostClient& client,
                                                    std::string_view snippet_key) {
  auto listing = detail::list_all(client);
  if (!listing) return std::unexpected(std::move(listing.error()));
  auto snippets = detail::snippets_with_deletions(db);
  if (!snippets) return std::unexpected(std::move(snippets.error()));
  for (auto& gist : listing->gists) {
    const auto metadata = gist::extract_gist_metadata(gist).second;
    if (!metadata || metadata->key != snippet_key) continue;
    if (std::ranges::any_of(*snippets, [&](const Snippet& s) { return s.gid == gist.id; })) continue;
    return std::optional<CommonGist>(std::move(gist));
  }
  return std::optional<CommonGist>();
}

// After the batch that stored a push's answer: made durable when it was
// written, and the flag kept said when the snippet was edited meanwhile.
SyncResult<void> settle_push(const SyncStore& db, const tvl_db::DbResult<bool>& written,
                             std::string_view key, std::optional<std::int32_t> kept) {
  if (!written) return std::unexpected(SyncError::database(written.error()));
  if (*written) {
    if (auto done = flushed(db); !done) return done;
  }
  if (kept) {
    orvane_utils::log::info(kGistPushTarget,
                            "[CloudSync] Snippet {} was modified during push, keeping flag={}", key,
                            *kept);
  }
  return {};
}

}  // namespace

SyncResult<bool> GistSync::create_gist_for_snippet(const CodeHostClient& client,
                                                           const Snippet& snippet) const {
  auto files = gist::get_all_snippet_files(db_, *options_.plugin_hook, snippet);
  if (!files) return std::unexpected(std::move(files.error()));
  std::erase_if(*files, [](const File& f) { return f.valid == 0 || is_blank(f.content); });
  const Renamed renamed = name_unnamed(*files);
  if (files->empty()) {
    orvane_utils::log::warn(kGistPushTarget, "[CloudSync] Skipping snippet {} with no files",
                            snippet.key);
    return false;
  }
  const std::string sent_key = create_sent_key(snippet.key);
  const debounce::OwnWrites own;
  auto sent_before = db_.get(sent_key);
  if (!sent_before) return std::unexpected(SyncError::database(sent_before.error()));
  if (*sent_before) {
    auto found = gist_made_for(db_, client, snippet.key);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found) return adopt_gist(client, snippet, **found);
  }
  if (auto marked = db_.put(sent_key, snippet.updated_at); !marked)
    return std::unexpected(SyncError::database(marked.error()));
  if (auto done = flushed(db_); !done) return std::unexpected(std::move(done.error()));
  const std::string path = get_group_path(snippet.super_key);
  std::string description = description_for(client, snippet, *files);
  GistFiles input = gist::files_to_gist_input(*files);
  auto meta = gist::encode_metadata_file(*files, path, snippet.description, snippet.key);
  if (!meta) return std::unexpected(std::move(meta.error()));
  add_metadata(client, input, description, std::move(*meta));
  auto made = send_create(client, description, snippet.is_public, input);
  if (!made) {
    if (refused(made.error())) (void)db_.remove_key(sent_key);
    return std::unexpected(std::move(made.error()));
  }

  // The gist id goes in the same write that settles the flag, so a stored
  // create is never sent again. An edit stored while the request ran is not
  // in the gist: the snippet then waits as changed, to be sent as an update
  // of the gist just made (a deletion made meanwhile stays a deletion).
  std::optional<std::int32_t> kept;
  auto written = db_.library().write_snippet_batch(
      snippet.key,
      [&](const Snippet& stored,
          std::string_view now) -> std::optional<std::vector<tvl_db::KeyWrite>> {
        Snippet next = stored;
        next.gid = made->id;
        next.raw_url = made->html_url;
        if (stored.updated_at == snippet.updated_at && stored.flag == snippet.flag) {
          next.flag = tvl_models::kSnippetInStep;
          next.updated_at = std::string(now);
        } else {
          next.flag = stored.flag == tvl_models::kSnippetDeletedLocally
                          ? stored.flag
                          : tvl_models::kSnippetChangedLocally;
          kept = next.flag;
        }
        std::vector<tvl_db::KeyWrite> writes{{stored.key, next.serialize()}, {sent_key, std::nullopt}};
        stage_names(db_, renamed, writes);
        return writes;
      });
  if (auto settled = settle_push(db_, written, snippet.key, kept); !settled)
    return std::unexpected(std::move(settled.error()));
  orvane_utils::log::info(kGistPushTarget, "[CloudSync] Created gist {} for snippet {}", made->id,
                          snippet.key);
  return true;
}

SyncResult<bool> GistSync::adopt_gist(const CodeHostClient& client, const Snippet& snippet,
                                              const CommonGist& gist) const {
  orvane_utils::log::info(kGistPushTarget,
                          "[CloudSync] Gist {} was made for snippet {} by a create whose answer was lost; "
                          "sending the snippet as its update",
                          gist.id, snippet.key);
  Snippet linked;
  auto written = db_.library().write_snippet_batch(
      snippet.key,
      [&](const Snippet& stored, std::string_view) -> std::optional<std::vector<tvl_db::KeyWrite>> {
        linked = stored;
        linked.gid = gist.id;
        linked.raw_url = gist.html_url;
        if (stored.flag != tvl_models::kSnippetDeletedLocally)
          linked.flag = tvl_models::kSnippetChangedLocally;
        return std::vector<tvl_db::KeyWrite>{{stored.key, linked.serialize()},
                                             {create_sent_key(stored.key), std::nullopt}};
      });
  if (!written) return std::unexpected(SyncError::database(written.error()));
  if (!*written) return false;
  if (auto done = flushed(db_); !done) return std::unexpected(std::move(done.error()));
  if (linked.flag == tvl_models::kSnippetDeletedLocally) return true;
  return update_gist_for_snippet(client, linked);
}

SyncResult<bool> GistSync::update_gist_for_snippet(const CodeHostClient& client,
                                                           const Snippet& snippet) const {
  if (!snippet.gid)
    return std::unexpected(SyncError::of(SyncError::Kind::Sync, "Snippet has no gid for update"));
  auto all = gist::get_all_snippet_files(db_, *options_.plugin_hook, snippet);
  if (!all) return std::unexpected(std::move(all.error()));

  const Renamed renamed = name_unnamed(*all);
  std::vector<File> valid;
  std::vector<File> invalid;
  std::size_t blank_names = 0;
  for (auto& file : *all) {
    if (is_blank(file.filename)) {
      // No gist file can be named by it, live or removed.
      ++blank_names;
      continue;
    }
    (file.valid == 0 ? invalid : valid).push_back(std::move(file));
  }
  if (blank_names != 0) {
    orvane_utils::log::warn(
        kGistPushTarget,
        "[CloudSync] snippet {}: {} local file(s) have empty filename after trim; cannot delete "
        "matching remote Gist file by name, clean up gist manually if needed",
        snippet.key, blank_names);
  }
  orvane_utils::log::debug(kGistPushTarget, "[CloudSync] snippet.files: valid={}, invalid={}",
                           names_list(names_of(valid)), names_list(names_of(invalid)));
  if (valid.empty()) {
    orvane_utils::log::warn(kGistPushTarget, "[CloudSync] Skipping snippet {} with no valid files",
                            snippet.key);
    return false;
  }
  const std::string path = get_group_path(snippet.super_key);
  std::string description = description_for(client, snippet, valid);

  // A removed file whose name a live file holds again is that live file on
  // the host: deleting the name would delete it.
  const auto valid_names = names_of(valid);
  const std::set<std::string> live_names(valid_names.begin(), valid_names.end());
  std::vector<std::string> deleted;
  for (const auto& f : invalid) {
    if (!live_names.contains(f.filename)) deleted.push_back(f.filename);
  }
  std::ranges::sort(deleted);
  deleted.erase(std::ranges::unique(deleted).begin(), deleted.end());
  if (!deleted.empty()) {
    orvane_utils::log::info(kGistPushTarget, "[CloudSync] Deleting {} files from gist {}: {}",
                            deleted.size(), *snippet.gid, names_list(deleted));
  }
  GistFiles input = gist::files_to_gist_input_with_deletions(valid, deleted);
  auto meta = gist::encode_metadata_file(valid, path, snippet.description, snippet.key);
  if (!meta) return std::unexpected(std::move(meta.error()));
  add_metadata(client, input, description, std::move(*meta));

  auto sent = send_update(client, *snippet.gid, description, snippet.is_public, input);
  const debounce::OwnWrites own;
  if (!sent && sent.error().kind == SyncError::Kind::RemoteNotFound) {
    // Deleted on the host meanwhile: the snippet keeps its content and has
    // its gist made anew, rather than failing on every push from now on.
    orvane_utils::log::info(kGistPushTarget,
                            "[CloudSync] Gist {} of snippet {} is gone, creating it anew",
                            *snippet.gid, snippet.key);
    Snippet pending;
    auto written = db_.library().write_snippet_batch(
        snippet.key,
        [&](const Snippet& stored,
            std::string_view) -> std::optional<std::vector<tvl_db::KeyWrite>> {
          if (stored.flag == tvl_models::kSnippetDeletedLocally) return std::nullopt;
          pending = stored;
          pending.gid.reset();
          pending.raw_url.reset();
          pending.flag = tvl_models::kSnippetCreatedLocally;
          return std::vector<tvl_db::KeyWrite>{{stored.key, pending.serialize()}};
        });
    if (!written) return std::unexpected(SyncError::database(written.error()));
    if (!*written) return false;
    if (auto done = flushed(db_); !done) return std::unexpected(std::move(done.error()));
    return create_gist_for_snippet(client, pending);
  }
  if (!sent) return std::unexpected(std::move(sent.error()));

  std::optional<std::int32_t> kept;
  auto written = db_.library().write_snippet_batch(
      snippet.key,
      [&](const Snippet& stored, std::string_view) -> std::optional<std::vector<tvl_db::KeyWrite>> {
        Snippet next = stored;
        std::vector<tvl_db::KeyWrite> writes;
        for (const auto& f : invalid) {
          std::erase(next.files, f.key);
          writes.push_back({f.key, std::nullopt});
        }
        if (stored.updated_at == snippet.updated_at) {
          next.flag = tvl_models::kSnippetInStep;
        } else {
          kept = stored.flag;
        }
        writes.push_back({stored.key, next.serialize()});
        stage_names(db_, renamed, writes);
        return writes;
      });
  if (auto settled = settle_push(db_, written, snippet.key, kept); !settled)
    return std::unexpected(std::move(settled.error()));
  orvane_utils::log::info(kGistPushTarget, "[CloudSync] Updated gist {} for snippet {}",
                          *snippet.gid, snippet.key);
  return true;
}

SyncResult<void> GistSync::delete_gist_for_snippet(const CodeHostClient& client,
                                                           const Snippet& snippet) const {
  if (snippet.gid) {
    if (auto done = send_delete(client, *snippet.gid); !done) return done;
    orvane_utils::log::info(kGistPushTarget, "[CloudSync] Deleted gist {}", *snippet.gid);
  }
  const debounce::OwnWrites own;
  if (auto done = db_.library().delete_snippet_force_local(snippet.key); !done) {
    return std::unexpected(SyncError::database(done.error()));
  }
  return {};
}

}  // namespace tvl_sync
