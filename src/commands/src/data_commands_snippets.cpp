// The snippet commands: reading, creating, copying, moving and deleting
// snippets and changing their own fields.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data_commands_support.h"
#include "listed_snippets.h"
#include "store_concern.h"
#include "tavrel_lib/commands/bind.h"
#include "tvl_db/library.h"

namespace tavrel_lib::commands::data {
namespace {

using tvl_models::Snippet;
using MaybeSnippet = Answer<std::optional<Snippet>>;

// The snippets of `keys` that exist, in the order given, as the list's rows;
// the first read failure ends the call with no partial list.
Answer<std::vector<tvl_models::ListedSnippet>> snippets_by_keys(
    const tvl_db::Library& db, const std::vector<std::string>& keys) {
  std::vector<std::shared_ptr<const Snippet>> found;
  found.reserve(keys.size());
  for (const auto& key : keys) {
    auto snippet = db.get_snippet(key);
    if (!snippet) return std::unexpected(snippet.error().text());
    if (*snippet) found.push_back(std::make_shared<const Snippet>(std::move(**snippet)));
  }
  return listed_snippets(db, std::move(found));
}

// A snippet that came from an npm package goes with its package; any other
// is deleted from the store.
Answer<void> delete_snippet(DataEffects& effects, tvl_db::Library& library, const std::string& key) {
  if (any_shared({key})) return refuse(kSharedReadonly);
  auto package = effects.find_npm_package(key);
  if (package && *package) {
    if (auto removed = effects.uninstall_npm_package(library, **package); !removed) {
      return std::unexpected(removed.error());
    }
  } else if (auto deleted = library.delete_snippet(key); !deleted) {
    return std::unexpected(deleted.error().text());
  }
  return {};
}

}  // namespace

void bind_snippet_commands(Dispatcher& d, const std::shared_ptr<DataEffects>& effects) {
  must(bind_command(
      d, "get_snippets", CommandKind::Sync,
      [](LibraryState library) { return library->get_snippets(); }, kStoreLibrary));
  must(bind_command(
      d, "get_snippet", CommandKind::Sync,
      [](LibraryState library, std::string key) { return library->get_snippet(key); },
      kStoreLibrary, Arg<std::string>{"key"}));
  must(bind_command(
      d, "get_snippets_by_keys", CommandKind::Sync,
      [](LibraryState library, std::vector<std::string> keys) {
        return snippets_by_keys(*library, keys);
      },
      kStoreLibrary, Arg<std::vector<std::string>>{"keys"}));
  // What the library shows, as its rows: snippets of personal groups parked
  // behind a stored shared copy are left out.
  must(bind_command(
      d, "get_group_all_snippets", CommandKind::Sync,
      [](LibraryState library, std::string key) -> Answer<WrittenAs<std::vector<tvl_models::ListedSnippet>>> {
        auto snippets = library->shared_group_snippets_visible(key);
        if (!snippets) return std::unexpected(snippets.error().text());
        auto text = listed_snippets_text(*library, *snippets);
        if (!text) return std::unexpected(text.error().text());
        return WrittenAs<std::vector<tvl_models::ListedSnippet>>{std::move(*text)};
      },
      kStoreLibrary, Arg<std::string>{"key"}));

  must(bind_command(
      d, "create_snippet", CommandKind::Sync,
      [](LibraryState library, std::string raw_snippet, std::string group_key) -> Answer<Snippet> {
        if (any_shared({group_key})) return refuse(kSharedReadonly);
        return answer(library->create_snippet(group_key, raw_snippet));
      },
      kStoreLibrary, Arg<std::string>{"rawSnippet"}, Arg<std::string>{"groupId"}));
  must(bind_command(
      d, "copy_snippet", CommandKind::Sync,
      [](LibraryState library, std::string key) -> MaybeSnippet {
        if (any_shared({key})) return refuse(kSharedReadonly);
        return answer(library->copy_snippet(key));
      },
      kStoreLibrary, Arg<std::string>{"key"}));
  must(bind_command(
      d, "move_snippet", CommandKind::Sync,
      [](LibraryState library, std::string key, std::string target) -> MaybeSnippet {
        if (any_shared({key, target})) return refuse(kSharedReadonly);
        return answer(library->move_snippet(key, target));
      },
      kStoreLibrary, Arg<std::string>{"key"}, Arg<std::string>{"targetGroupKey"}));
  // Removing a snippet that came from a package waits for npm: off the
  // main loop.
  must(bind_blocking_command(
      d, "delete_snippet", CommandKind::Sync,
      [effects](LibraryState library, std::string key) {
        return delete_snippet(*effects, *library, key);
      },
      kStoreLibrary, Arg<std::string>{"key"}));

  must(bind_command(
      d, "update_snippet_description", CommandKind::Sync,
      [](LibraryState library, std::string key, std::string description) -> MaybeSnippet {
        if (any_shared({key})) return refuse(kSharedReadonly);
        return answer(library->update_snippet_description(key, description));
      },
      kStoreLibrary, Arg<std::string>{"key"}, Arg<std::string>{"description"}));
  // An absent entry clears the stored one: the page always sends both.
  must(bind_command(
      d, "update_snippet_plugin_options", CommandKind::Sync,
      [](LibraryState library, std::string key, std::optional<bool> mode,
         std::optional<std::string> entry) -> MaybeSnippet {
        if (any_shared({key})) return refuse(kSharedReadonly);
        return answer(library->update_snippet_plugin_options(key, mode, entry));
      },
      kStoreLibrary, Arg<std::string>{"key"}, OptArg<bool>{"pluginMode"},
      OptArg<std::string>{"pluginEntry"}));
}

}  // namespace tavrel_lib::commands::data
