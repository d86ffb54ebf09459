// The file commands: a snippet's files and their saved versions.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data_commands_support.h"
#include "orvane_utils/log.h"
#include "store_concern.h"
#include "tavrel_lib/code/approval.h"
#include "tavrel_lib/commands/bind.h"
#include "tvl_db/library.h"
#include "tvl_db/raw_keys.h"

namespace tavrel_lib::commands::data {
namespace {

using tvl_models::CreateFileVersionInput;
using tvl_models::File;
using tvl_models::FileInput;
using tvl_models::FileVersion;

// The version list is for the editor's history menu: a page that asks for
// no limit gets the recent ones, and no page gets an unbounded answer.
constexpr std::uint64_t kDefaultVersionLimit = 30;
constexpr std::uint64_t kMaxVersionLimit = 200;

std::size_t version_limit(std::optional<std::uint64_t> limit) {
  if (!limit) return kDefaultVersionLimit;
  return static_cast<std::size_t>(std::min(*limit, kMaxVersionLimit));  // 0 keeps all
}

Answer<std::vector<File>> files_by_keys(const tvl_db::Library& db,
                                        const std::vector<std::string>& keys,
                                        std::optional<bool> omit_content) {
  auto files = db.get_files_by_snippet(keys);
  if (!files) return std::unexpected(files.error().text());
  if (omit_content.value_or(false)) {
    for (auto& f : *files) f.content.clear();
  }
  return std::move(*files);
}

// The editor saves through these commands: what the user saved here may
// run as code on this machine. A failed approval only leaves the code
// refused until the next save.
void approve_code(tvl_db::RawKeys& keys, std::string_view file_key, std::string_view content) {
  if (auto approved = code::approval::approve(keys, file_key, content); !approved) {
    orvane_utils::log::warn("tavrel_lib::commands::data", "[Command] code approval not stored: {}",
                            approved.error().text());
  }
}

}  // namespace

void bind_file_commands(Dispatcher& d) {
  must(bind_command(
      d, "get_files", CommandKind::Sync, [](LibraryState library) { return library->get_files(); },
      kStoreLibrary));
  must(bind_command(
      d, "get_file", CommandKind::Sync,
      [](LibraryState library, std::string key) { return library->get_file(key); }, kStoreLibrary,
      Arg<std::string>{"key"}));
  must(bind_command(
      d, "get_files_by_snippet", CommandKind::Sync,
      [](LibraryState library, std::vector<std::string> keys, std::optional<bool> omit) {
        return files_by_keys(*library, keys, omit);
      },
      kStoreLibrary, Arg<std::vector<std::string>>{"fileKeys"}, OptArg<bool>{"omitContent"}));

  // The per-snippet hot keys live in the files; they follow the rebuild of
  // the trigger list each successful change makes (the store's hook).
  must(bind_command(
      d, "create_file", CommandKind::Sync,
      [](LibraryState library, RawKeysState keys, std::string snippet_key,
         FileInput input) -> Answer<File> {
        if (any_shared({snippet_key})) return refuse(kSharedReadonly);
        auto made = library->create_file(snippet_key, input);
        if (!made) return std::unexpected(made.error().text());
        approve_code(*keys, made->key, made->content);
        return std::move(*made);
      },
      kStoreLibrary, kStoreRawKeys, Arg<std::string>{"snippetKey"}, Arg<FileInput>{"file"}));
  must(bind_command(
      d, "update_file", CommandKind::Sync,
      [](LibraryState library, RawKeysState keys, std::string key, File file) -> Answer<void> {
        if (any_shared({key, file.super_key})) return refuse(kSharedReadonly);
        if (auto updated = library->update_file(key, file); !updated)
          return std::unexpected(updated.error().text());
        approve_code(*keys, key, file.content);
        return {};
      },
      kStoreLibrary, kStoreRawKeys, Arg<std::string>{"key"}, Arg<File>{"file"}));
  must(bind_command(
      d, "delete_file_from_snippet", CommandKind::Sync,
      [](LibraryState library, std::string snippet_key, std::string file_key) -> Answer<void> {
        if (any_shared({snippet_key, file_key})) return refuse(kSharedReadonly);
        if (auto removed = library->delete_file_from_snippet(snippet_key, file_key); !removed) {
          return std::unexpected(removed.error().text());
        }
        return {};
      },
      kStoreLibrary, Arg<std::string>{"snippetKey"}, Arg<std::string>{"fileKey"}));
  must(bind_command(
      d, "reorder_snippet_files", CommandKind::Sync,
      [](LibraryState library, std::string snippet_key,
         std::vector<std::string> keys) -> Answer<void> {
        if (any_shared({snippet_key})) return refuse(kSharedReadonly);
        return answer(library->reorder_snippet_files(snippet_key, keys));
      },
      kStoreLibrary, Arg<std::string>{"snippetKey"}, Arg<std::vector<std::string>>{"fileKeys"}));

  must(bind_command(
      d, "list_file_versions", CommandKind::Sync,
      [](LibraryState library, std::string file_key, std::optional<std::uint64_t> limit) {
        return library->list_file_versions(file_key, version_limit(limit));
      },
      kStoreLibrary, Arg<std::string>{"fileKey"}, OptArg<std::uint64_t>{"limit"}));
  must(bind_command(
      d, "create_file_version", CommandKind::Sync,
      [](LibraryState library, CreateFileVersionInput input) -> Answer<std::optional<FileVersion>> {
        if (any_shared({input.file_key})) return refuse(kSharedReadonly);
        return answer(library->create_file_version(input));
      },
      kStoreLibrary, Arg<CreateFileVersionInput>{"input"}));
}

}  // namespace tavrel_lib::commands::data
