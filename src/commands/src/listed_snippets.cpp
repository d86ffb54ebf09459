#include "listed_snippets.h"

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "fillin_core/parser.h"
#include "orvane_utils/text.h"
#include "tavrel_lib/commands/keyboard_commands.h"
#include "tvl_html_text/html_text.h"
#include "tvl_models/json/writer.h"

namespace tavrel_lib::commands::data {
namespace {

// A row is one line wide; more than this is never seen.
constexpr std::size_t kPreviewChars = 120;
// How much of a content the preview is looked for in: a line is found in
// it unless the content opens with this much blank space or markup (an
// image inline in rich text), and a row of a list of ten thousand costs
// the same whatever its snippet holds.
constexpr std::size_t kScannedBytes = 16 * 1024;

std::string_view first_filled_line(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = orvane_utils::text::trim(text.substr(0, end));
    if (!line.empty()) return line;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

// The kinds the fill-in form asks the person for, shown by their names.
bool is_field(fillin_core::FillInType kind) {
  using enum fillin_core::FillInType;
  return kind == text || kind == area || kind == menu || kind == check || kind == datePicker || kind == switch_;
}

// The template as the person gets it to read: each fill-in field by its
// name, every other token (keys, the cursor, the date, the clipboard) left
// out, since its syntax means nothing in a row.
std::string without_tokens(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t at = 0;
  for (const auto& token : fillin_core::parser::parse_variables(text)) {
    const std::size_t start = fillin_core::parser::char_to_byte_offset(text, token.start);
    const std::size_t end = fillin_core::parser::char_to_byte_offset(text, token.end);
    if (start < at || end < start) continue;
    out.append(text.substr(at, start - at));
    if (is_field(token.varType)) out += token.name;
    at = end;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

std::string snippet_preview(std::string_view content, std::string_view env) {
  const auto scanned = cut_at_char_boundary(content, kScannedBytes);
  if (env == "rich") {
    const std::string plain = without_tokens(tvl_html_text::html_to_plain_text(scanned));
    return std::string(orvane_utils::text::first_chars(first_filled_line(plain), kPreviewChars));
  }
  if (env != "plain" && !env.empty()) {
    return std::string(orvane_utils::text::first_chars(first_filled_line(scanned), kPreviewChars));
  }
  const std::string plain = without_tokens(scanned);
  return std::string(orvane_utils::text::first_chars(first_filled_line(plain), kPreviewChars));
}

namespace {

// The rows of `snippets`, their abbreviations and previews from their first
// files as `visit_files(keys, visit)` of `files` reads them: the rows'
// first files, read together and in the order of their keys (a read of the
// store a row, in the rows' order, was a tenth of a list of ten thousand).
template <class Files>
std::pair<std::vector<tvl_models::ListedSnippet>, tvl_db::DbResult<void>> rows_with_first_files(
    const Files& files, std::span<const std::shared_ptr<const tvl_models::Snippet>> snippets) {
  std::vector<tvl_models::ListedSnippet> listed;
  listed.reserve(snippets.size());
  std::vector<std::string_view> first_files;
  std::vector<std::size_t> rows_of_files;
  first_files.reserve(snippets.size());
  rows_of_files.reserve(snippets.size());
  for (const auto& snippet : snippets) {
    if (!snippet->files.empty()) {
      first_files.emplace_back(snippet->files.front());
      rows_of_files.push_back(listed.size());
    }
    listed.push_back({.snippet = snippet});
  }
  auto read = files.visit_files(first_files, [&](std::size_t place, const tvl_models::File& file) {
    tvl_models::ListedSnippet& row = listed[rows_of_files[place]];
    row.abbr = file.abbr;
    row.preview = snippet_preview(file.content, file.env);
  });
  return {std::move(listed), std::move(read)};
}

// The fewest rows worth a thread of their own: a row's file is read,
// parsed and written in some microseconds, a thread starts in some tens.
constexpr std::size_t kRowsPerRun = 512;
// Room for a row's text: its snippet's keys, times and names, and a
// preview of at most 120 characters.
constexpr std::size_t kRowTextRoom = 600;

}  // namespace

std::vector<tvl_models::ListedSnippet> listed_snippets(
    const tvl_db::Library& db, std::vector<std::shared_ptr<const tvl_models::Snippet>> snippets) {
  // A read that fails leaves the rows it did not reach without either.
  return rows_with_first_files(db, snippets).first;
}

tvl_db::DbResult<std::string> listed_snippets_text(
    const tvl_db::Library& db, std::span<const std::shared_ptr<const tvl_models::Snippet>> snippets) {
  return db.array_in_runs(
      snippets.size(), kRowsPerRun, kRowTextRoom,
      [&](const tvl_db::RunRead& in, std::size_t from, std::size_t to,
          tvl_models::json::TextWriter& out) -> tvl_db::DbResult<void> {
        auto [rows, read] = rows_with_first_files(in, snippets.subspan(from, to - from));
        if (!read) return read;
        for (const auto& row : rows) write_json(out, row);
        return {};
      });
}

}  // namespace tavrel_lib::commands::data
