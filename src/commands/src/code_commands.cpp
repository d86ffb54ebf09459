// The stored-code commands: `run_file` and `run_snippet_plugin`.

#include "tavrel_lib/commands/code_commands.h"

#include <algorithm>
#include <optional>
#include <string>

#include "store_concern.h"
#include "tavrel_lib/code/approval.h"
#include "tavrel_lib/code/code.h"
#include "tavrel_lib/commands/bind.h"
#include "tvl_db/library.h"
#include "tvl_db/raw_keys.h"
#include "tvl_db/settings.h"

namespace tavrel_lib::commands {
namespace {

// What a run reads of the store: the file, the user's runtimes, and this
// machine's approvals (raw keys).
struct CodeStore {
  const tvl_db::Library& library;
  tvl_db::Settings& settings;
  const tvl_db::RawKeys& approvals;
};

// Runs a stored file: its code only when this machine approved the
// content the store holds now. Answers what the code printed.
TextAnswer run_stored(const CodeStore& store, const std::string& file_key,
                      const code::context::ExecutionContext& context) {
  auto file = store.library.get_file(file_key);
  if (!file) return std::unexpected(Refusal{file.error().text()});
  if (!*file) return std::unexpected(Refusal{"File not found: " + file_key});
  auto config = store.settings.get_config();
  if (!config) return std::unexpected(Refusal{config.error().text()});
  const tvl_models::File& f = **file;
  if (!code::is_text_env(f.env) &&
      !code::approval::is_approved(store.approvals, file_key, f.content)) {
    return std::unexpected(Refusal{std::string(code::approval::kUnapprovedNotice)});
  }
  auto output = code::execute_with_context_and_runtimes(f.env, f.content, context,
                                                        code::models::map_runtimes(config->custom_runtimes));
  if (!output) return std::unexpected(Refusal{output.error().display()});
  return std::move(*output);
}

}  // namespace

void bind_code_commands(Dispatcher& d) {
  must(bind_blocking_command(
      d, "run_file", CommandKind::Async,
      [](LibraryState library, SettingsState settings, RawKeysState keys, std::string file_key,
         std::optional<std::string> clipboard, std::optional<std::string> selection) {
        return run_stored({*library, *settings, *keys}, file_key,
                          {std::move(clipboard), std::move(selection)});
      },
      kStoreLibrary, kStoreSettings, kStoreRawKeys, Arg<std::string>{"fileKey"},
      OptArg<std::string>{"clipboard"}, OptArg<std::string>{"selection"}));
  must(bind_blocking_command(
      d, "run_snippet_plugin", CommandKind::Async,
      [](LibraryState library, SettingsState settings, RawKeysState keys, std::string snippet_key,
         std::optional<std::string> input) -> TextAnswer {
        auto snippet = library->get_snippet(snippet_key);
        if (!snippet) return std::unexpected(Refusal{snippet.error().text()});
        if (!*snippet) return std::unexpected(Refusal{"Snippet not found: " + snippet_key});
        const auto& files = (*snippet)->files;
        if (files.empty()) return std::unexpected(Refusal{"Snippet has no files"});
        const auto& entry = (*snippet)->plugin_entry;
        const std::string key =
            entry && std::ranges::find(files, *entry) != files.end() ? *entry : files.front();
        return run_stored({*library, *settings, *keys}, key, {input, input});
      },
      kStoreLibrary, kStoreSettings, kStoreRawKeys, Arg<std::string>{"snippetKey"},
      OptArg<std::string>{"input"}));
}

}  // namespace tavrel_lib::commands
