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
#include "store_concern.h"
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

// The bytes of the content of a hit's file at `index` its answer keeps,
// `preview` the bytes the previews held before: a manifest whole, the
// first file as its preview, nothing of any other.
std::size_t kept_bytes(const std::vector<tvl_models::File>& files, std::size_t index,
                       std::size_t& preview) {
  if (is_manifest(files[index].filename)) return files[index].content.size();
  if (index != 0) return 0;
  // The same count as for the hits before a window: nothing once the
  // budget is spent.
  const std::size_t after = previews_after(preview, files);
  const std::size_t kept = after - preview;
  preview = after;
  return kept;
}

// `file` with `content` for its own.
tvl_models::File with_content(const tvl_models::File& file, std::string content) {
  // A field added to files must be added here too, or it would be left out
  // of every search answer.
  static_assert(sizeof(tvl_models::File) == 488);
  return {.key = file.key,
          .super_key = file.super_key,
          .filename = file.filename,
          .type = file.type,
          .language = file.language,
          .size = file.size,
          .content = std::move(content),
          .env = file.env,
          .abbr = file.abbr,
          .abbr_match = file.abbr_match,
          .valid = file.valid,
          .expand_in = file.expand_in,
          .hotkey = file.hotkey,
          .voice_alias = file.voice_alias};
}

// The hits as the command answers them, each file's content copied only as
// far as it is kept: the whole of every content was copied to be cut away.
std::pair<std::vector<SnippetWithFiles>, TrimTotals> previewed(const tvl_db::SearchHits& hits,
                                                               std::size_t previews_before) {
  TrimTotals totals;
  totals.preview = previews_before;
  std::vector<SnippetWithFiles> out;
  out.reserve(hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const auto& files = hits.files(i);
    auto& hit = out.emplace_back();
    hit.snippet = hits.snippet(i);
    hit.files.reserve(files.size());
    for (std::size_t index = 0; index < files.size(); ++index) {
      const tvl_models::File& file = files[index];
      const std::size_t kept = kept_bytes(files, index, totals.preview);
      hit.files.push_back(with_content(file, file.content.substr(0, kept)));
      totals.payload += kept;
    }
  }
  return {std::move(out), totals};
}

}  // namespace

TrimTotals trim_search_payload(std::vector<SnippetWithFiles>& hits, std::size_t previews_before) {
  TrimTotals totals;
  totals.preview = previews_before;
  for (auto& hit : hits) {
    for (std::size_t index = 0; index < hit.files.size(); ++index) {
      auto& content = hit.files[index].content;
      content.resize(kept_bytes(hit.files, index, totals.preview));
      totals.payload += content.size();
    }
  }
  return totals;
}

namespace data {

void bind_search_commands(Dispatcher& d) {
  must(bind_blocking_command(
      d, "search_snippets", CommandKind::Async,
      [](LibraryState library, std::string keyword, std::optional<SearchFilter> filter) {
        return library->search_snippets(keyword, filter);
      },
      kStoreLibrary, Arg<std::string>{"keyword"}, OptArg<SearchFilter>{"filter"}));
  must(bind_blocking_command(
      d, "search_files", CommandKind::Async,
      [](LibraryState library, std::string keyword) { return library->search_files(keyword); },
      kStoreLibrary, Arg<std::string>{"keyword"}));
  must(bind_blocking_command(
      d, "search_snippets_with_files", CommandKind::Async,
      [](LibraryState library, std::string keyword, std::optional<SearchFilter> filter,
         std::optional<std::uint64_t> offset,
         std::optional<std::uint64_t> limit) -> Answer<std::vector<SnippetWithFiles>> {
        // Only the window's hits are copied; those before it count towards
        // the previews' budget, so that the windows of one search put
        // together are its whole answer.
        std::size_t previews_before = 0;
        auto hits = library->search_hits(
            keyword, filter, tvl_db::SearchWindow{.offset = offset.value_or(0), .limit = limit},
            [&](const tvl_models::Snippet&, const std::vector<tvl_models::File>& files) {
              previews_before = previews_after(previews_before, files);
            });
        if (!hits) return std::unexpected(hits.error().text());
        auto [answer, totals] = previewed(*hits, previews_before);
        orvane_utils::log::debug(kTarget,
                                 "[Search] search_snippets_with_files: keyword={}, offset={}, "
                                 "hits={}, payload_chars={}, "
                                 "preview_chars={}",
                                 keyword, offset.value_or(0), answer.size(), totals.payload,
                                 totals.preview);
        return std::move(answer);
      },
      kStoreLibrary, Arg<std::string>{"keyword"}, OptArg<SearchFilter>{"filter"},
      OptArg<std::uint64_t>{"offset"}, OptArg<std::uint64_t>{"limit"}));
}

}  // namespace data
}  // namespace tavrel_lib::commands
