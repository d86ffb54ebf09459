// The trigger list commands: the cached list the expansion engine matches
// against, and its rebuild.

#include <vector>

#include "data_commands_support.h"
#include "store_concern.h"
#include "tavrel_lib/commands/bind.h"

namespace tavrel_lib::commands::data {
namespace {

using tvl_models::TriggerFile;

// The list with each file as the store holds it: the entries keep only what
// expansion reads. Written as the files are read, none of them kept.
Answer<WrittenAs<std::vector<TriggerFile>>> whole(const tvl_db::Library& db,
                                                  const tvl_db::TriggerList& list) {
  auto text = db.trigger_files_text(*list);
  if (!text) return std::unexpected(text.error().text());
  return WrittenAs<std::vector<TriggerFile>>{std::move(*text)};
}

}  // namespace

void bind_trigger_commands(Dispatcher& d) {
  // A copy of the current snapshot; never touches the store. Both answers
  // carry every file of the library (megabytes for a large one), and the
  // rebuild reads all of it, so they are made off the main loop.
  must(bind_blocking_command(
      d, "get_triggers", CommandKind::Sync,
      [](LibraryState library) { return whole(*library, library->get_triggers()); },
      kStoreLibrary));
  must(bind_blocking_command(
      d, "reset_triggers", CommandKind::Sync,
      [](LibraryState library) -> Answer<WrittenAs<std::vector<TriggerFile>>> {
        auto rebuilt = library->reset_triggers();
        if (!rebuilt) return std::unexpected(rebuilt.error().text());
        return whole(*library, *rebuilt);
      },
      kStoreLibrary));
}

}  // namespace tavrel_lib::commands::data
