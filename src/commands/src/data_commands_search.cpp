// The library search commands. They run on the runtime's blocking pool, so
// a long search holds up neither the main loop nor the runtime's workers;
// the hits that carry files are cut to previews before they cross the
// command bridge. A page may ask for those hits a window at a time: an
// answer crosses to the page on the main loop, in one piece, and the
// megabytes of a whole library's hits held every window's frames there for
// a tenth of a second.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data_commands_support.h"
#include "orvane_utils/log.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/data_commands.h"

namespace tavrel_lib::commands {
namespace {

using tvl_models::SearchFilter;
using tvl_models::SnippetWithFiles;

// A hit's preview carries this many characters of its first file, and the
// previews of one answer stop once they hold this many bytes.
constexpr std::size_t kPreviewChars = 1024;
constexpr std::size_t kPreviewBudgetBytes = 0x30000;

bool is_manifest(const std::string& filename) {
  return filename == "plugin.json" || filename == "plugin.meta.json";
}

// The byte length of the first `chars` characters of UTF-8 text.
std::size_t prefix_bytes(const std::string& text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool lead = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (lead && seen++ == chars) return i;
  }
  return text.size();
}

// The bytes the previews hold once a hit with `files` follows previews of
// `before` bytes: its first file's first characters, unless that is a
// plug-in manifest or the budget is spent. One count for the hits an answer
// carries and for those before its window.
std::size_t previews_after(std::size_t before, const std::vector<tvl_models::File>& files) {
  if (before >= kPreviewBudgetBytes || files.empty() || is_manifest(files[0].filename))
    return before;
  return before + prefix_bytes(files[0].content, kPreviewChars);
}

}  // namespace

TrimTotals trim_search_payload(std::vector<SnippetWithFiles>& hits, std::size_t previews_before) {
  TrimTotals totals;
  totals.preview = previews_before;
  for (auto& hit : hits) {
    for (std::size_t index = 0; index < hit.files.size(); ++index) {
      auto& content = hit.files[index].content;
      if (is_manifest(hit.files[index].filename)) {
        // Plug-in pages need their manifest whole.
      } else if (index == 0) {
        // The same count as for the hits before a window: nothing once the
        // budget is spent.
        const std::size_t after = previews_after(totals.preview, hit.files);
        content.resize(after - totals.preview);
        totals.preview = after;
      } else {
        content.clear();
      }
      totals.payload += content.size();
    }
  }
  return totals;
}

namespace data {

void bind_search_commands(Dispatcher& d) {
  must(bind_blocking_command(
      d, "search_snippets", CommandKind::Async,
      [](DbState db, std::string keyword, std::optional<SearchFilter> filter) {
        return db->search_snippets(keyword, filter);
      },
      State<tvl_db::Database>{"db"}, Arg<std::string>{"keyword"}, OptArg<SearchFilter>{"filter"}));
  must(bind_blocking_command(
      d, "search_files", CommandKind::Async,
      [](DbState db, std::string keyword) { return db->search_files(keyword); },
      State<tvl_db::Database>{"db"}, Arg<std::string>{"keyword"}));
  must(bind_blocking_command(
      d, "search_snippets_with_files", CommandKind::Async,
      [](DbState db, std::string keyword, std::optional<SearchFilter> filter,
         std::optional<std::uint64_t> offset,
         std::optional<std::uint64_t> limit) -> Answer<std::vector<SnippetWithFiles>> {
        // Only the window's hits are copied; those before it count towards
        // the previews' budget, so that the windows of one search put
        // together are its whole answer.
        std::size_t previews_before = 0;
        auto hits = db->search_snippets_with_files(
            keyword, filter, tvl_db::SearchWindow{.offset = offset.value_or(0), .limit = limit},
            [&](const tvl_models::Snippet&, const std::vector<tvl_models::File>& files) {
              previews_before = previews_after(previews_before, files);
            });
        if (!hits) return std::unexpected(hits.error().text());
        const auto totals = trim_search_payload(*hits, previews_before);
        orvane_utils::log::debug(kTarget,
                                 "[Search] search_snippets_with_files: keyword={}, offset={}, "
                                 "hits={}, payload_chars={}, "
                                 "preview_chars={}",
                                 keyword, offset.value_or(0), hits->size(), totals.payload,
                                 totals.preview);
        return std::move(*hits);
      },
      State<tvl_db::Database>{"db"}, Arg<std::string>{"keyword"}, OptArg<SearchFilter>{"filter"},
      OptArg<std::uint64_t>{"offset"}, OptArg<std::uint64_t>{"limit"}));
}

}  // namespace data
}  // namespace tavrel_lib::commands
