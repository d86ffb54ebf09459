#include "answer_parts.h"

#include <simdjson.h>

#include <vector>

namespace shell::gtk {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the element before `at`, the start of the next one (or the
// list's closing bracket): back over white space and the one comma between.
std::size_t end_before(std::string_view text, std::size_t at) {
  while (at > 0 && is_space(text[at - 1])) --at;
  if (at > 0 && text[at - 1] == ',') --at;
  while (at > 0 && is_space(text[at - 1])) --at;
  return at;
}

}  // namespace

std::string list_parts(std::string_view text, std::size_t part_bytes) {
  if (part_bytes == 0 || text.size() <= part_bytes) return {};
  const simdjson::padded_string padded(text);
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  if (parser.iterate(padded).get(doc) != simdjson::SUCCESS) return {};
  simdjson::ondemand::array list;
  if (doc.get_array().get(list) != simdjson::SUCCESS) return {};
  // Where each element starts; the list's elements are walked over, not read.
  std::vector<std::size_t> starts;
  for (auto element : list) {
    const char* at = nullptr;
    if (element.current_location().get(at) != simdjson::SUCCESS) return {};
    starts.push_back(static_cast<std::size_t>(at - padded.data()));
  }
  // Whatever follows the list is no JSON: the page's own reading says so.
  const char* after = nullptr;
  if (doc.current_location().get(after) == simdjson::SUCCESS || starts.size() < 2) return {};
  std::size_t close = text.size();
  while (close > 0 && is_space(text[close - 1])) --close;
  if (close == 0 || text[close - 1] != ']') return {};
  --close;
  std::string parts;
  const auto cut = [&](std::size_t from, std::size_t to) {
    if (!parts.empty()) parts += ',';
    parts.append(std::to_string(from)).append(1, '-').append(std::to_string(to));
  };
  // A run ends once it is a part long; an element that would make it much
  // longer (a group listing a hundred thousand members) starts a run of its
  // own, so no part is read in one task much longer than the others.
  std::size_t from = starts.front();
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = end_before(text, i + 1 < starts.size() ? starts[i + 1] : close);
    if (starts[i] > from && end - from > 2 * part_bytes) {
      cut(from, end_before(text, starts[i]));
      from = starts[i];
    }
    if (end - from >= part_bytes || i + 1 == starts.size()) {
      cut(from, end);
      if (i + 1 < starts.size()) from = starts[i + 1];
    }
  }
  return parts.find(',') == std::string::npos ? std::string() : parts;
}

}  // namespace shell::gtk
