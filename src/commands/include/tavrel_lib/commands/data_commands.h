#pragma once

// The library data commands: the front end's way into the snippet library
// (groups, snippets, files, file versions, shared-group copies, the trigger
// list, raw store entries, search, copying a snippet's files to the
// clipboard) and the sync-status commands of the settings page.
//
// Each command reads the `Database` from the managed state of that type
// (argument key "db"), applies its key guards before touching the store and
// answers the operation's value or its error text. Commands that change a
// record by key refuse the read-only shared namespace with "shared_readonly";
// the raw store commands refuse the system keys (`is_system_key`).

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "tavrel_lib/commands/data_effects.h"
#include "tvl_models/snippet.h"

namespace tavrel_lib::commands {

class Dispatcher;

// Binds every data command whose body has landed. `effects` serves the
// steps outside the store; null means the logging stand-ins. Throws
// std::logic_error when the registry refuses a binding (a programming
// error, found at start-up).
void bind_data_commands(Dispatcher& dispatcher, std::shared_ptr<DataEffects> effects = nullptr);

// True for the keys the raw store commands never read or write: those that
// begin with "config_", "machine_id", "sync_", "shared_" or "daily_usage"
// (settings, machine identity, sync state, shared-group copies and their
// states, usage statistics). A plain byte-prefix test.
bool is_system_key(std::string_view key);

// What `trim_search_payload` left, in bytes of file content.
struct TrimTotals {
  std::size_t payload = 0;  // in every file of every hit
  std::size_t preview = 0;  // in the hits' preview files
};

// Cuts search hits down to previews in place, so that a search over a large
// library does not carry every file across the command bridge. Plug-in
// manifests ("plugin.json", "plugin.meta.json") keep their content; a hit's
// first file is its preview, cut to its first 1024 characters while the
// previews so far hold fewer than 196608 bytes, emptied after that; every
// other file is emptied. `previews_before`: the bytes the previews of the
// hits before `hits` in the same answer held (counted in `preview`).
TrimTotals trim_search_payload(std::vector<tvl_models::SnippetWithFiles>& hits,
                               std::size_t previews_before = 0);

}  // namespace tavrel_lib::commands
