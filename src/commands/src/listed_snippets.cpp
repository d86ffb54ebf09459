#include "listed_snippets.h"

#include <utility>

#include "fillin_core/parser.h"
#include "orvane_utils/text.h"
#include "tavrel_lib/commands/keyboard_commands.h"
#include "tvl_html_text/html_text.h"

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

std::vector<tvl_models::ListedSnippet> listed_snippets(
    const tvl_db::Library& db, std::vector<std::shared_ptr<const tvl_models::Snippet>> snippets) {
  std::vector<tvl_models::ListedSnippet> listed;
  listed.reserve(snippets.size());
  // The rows' first files, read together and in the order of their keys:
  // a read of the store a row, in the rows' order, was a tenth of a list of
  // ten thousand.
  std::vector<std::string_view> first_files;
  std::vector<std::size_t> rows_of_files;
  first_files.reserve(snippets.size());
  rows_of_files.reserve(snippets.size());
  for (auto& snippet : snippets) {
    if (!snippet->files.empty()) {
      first_files.emplace_back(snippet->files.front());
      rows_of_files.push_back(listed.size());
    }
    listed.push_back({.snippet = std::move(snippet)});
  }
  // A read that fails leaves the rows it did not reach without either.
  (void)db.visit_files(first_files, [&](std::size_t place, const tvl_models::File& file) {
    tvl_models::ListedSnippet& row = listed[rows_of_files[place]];
    row.abbr = file.abbr;
    row.preview = snippet_preview(file.content, file.env);
  });
  return listed;
}

}  // namespace tavrel_lib::commands::data
