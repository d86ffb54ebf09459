// The stored-code commands: `run_file` and `run_snippet_plugin`.

#include "tavrel_lib/commands/code_commands.h"

#include <algorithm>
#include <optional>
#include <string>

#include "tavrel_lib/code/approval.h"
#include "tavrel_lib/code/code.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/shared_state.h"
#include "tvl_db/database.h"

namespace tavrel_lib::commands {
namespace {

using tvl_db::Database;

constexpr State<Database> kCodeDb{"db"};

// Runs a stored file: its code only when this machine approved the
// content the store holds now. Answers what the code printed.
TextAnswer run_stored(Database& db, const std::string& file_key, const code::context::ExecutionContext& context) {
  auto file = db.get_file(file_key);
  if (!file) return std::unexpected(Refusal{file.error().text()});
  if (!*file) return std::unexpected(Refusal{"File not found: " + file_key});
  auto config = db.get_config();
  if (!config) return std::unexpected(Refusal{config.error().text()});
  const tvl_models::File& f = **file;
  if (!code::is_text_env(f.env) && !code::approval::is_approved(db, file_key, f.content)) {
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
      [](DbState db, std::string file_key, std::optional<std::string> clipboard,
         std::optional<std::string> selection) {
        return run_stored(*db, file_key, {std::move(clipboard), std::move(selection)});
      },
      kCodeDb, Arg<std::string>{"fileKey"}, OptArg<std::string>{"clipboard"}, OptArg<std::string>{"selection"}));
  must(bind_blocking_command(
      d, "run_snippet_plugin", CommandKind::Async,
      [](DbState db, std::string snippet_key, std::optional<std::string> input) -> TextAnswer {
        auto snippet = db->get_snippet(snippet_key);
        if (!snippet) return std::unexpected(Refusal{snippet.error().text()});
        if (!*snippet) return std::unexpected(Refusal{"Snippet not found: " + snippet_key});
        const auto& files = (*snippet)->files;
        if (files.empty()) return std::unexpected(Refusal{"Snippet has no files"});
        const auto& entry = (*snippet)->plugin_entry;
        const std::string key =
            entry && std::ranges::find(files, *entry) != files.end() ? *entry : files.front();
        return run_stored(*db, key, {input, input});
      },
      kCodeDb, Arg<std::string>{"snippetKey"}, OptArg<std::string>{"input"}));
}

}  // namespace tavrel_lib::commands
