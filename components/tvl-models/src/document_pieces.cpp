#include "tvl_models/json/document_pieces.h"

namespace tvl_models::json::document_pieces {
namespace {

// A list's elements, as this program writes them: a comma, a new line and
// four spaces before each but the first.
constexpr std::string_view kElementCut = ",\n    ";

// Splits `member`, `"<list>": [...]`, into runs of its elements; left whole
// when it is not one such list as written here.
void split_list(Member& member, std::size_t run, std::span<const std::string_view> lists) {
  std::string_view text = member.text;
  std::string_view key;
  for (const auto list : lists) {
    if (text.size() > list.size() + 2 && text[0] == '"' && text.substr(1, list.size()) == list &&
        text[list.size() + 1] == '"') {
      key = list;
      break;
    }
  }
  if (key.empty()) return;
  text = without_leading_space(text.substr(key.size() + 2));
  if (!text.starts_with(':')) return;
  text = without_leading_space(text.substr(1));
  if (!text.starts_with('[') || !text.ends_with(']')) return;
  const std::string_view elements = text.substr(1, text.size() - 2);
  std::vector<std::string_view> runs;
  std::size_t from = 0;
  while (elements.size() - from > run) {
    std::size_t at = elements.find(kElementCut, from + run);
    // Four spaces exactly: a deeper line is within an element.
    while (at != std::string_view::npos && at + kElementCut.size() < elements.size() &&
           is_layout_space(elements[at + kElementCut.size()])) {
      at = elements.find(kElementCut, at + 1);
    }
    if (at == std::string_view::npos) break;
    runs.push_back(elements.substr(from, at - from));
    from = at + 1;
  }
  runs.push_back(elements.substr(from));
  member.list = key;
  member.runs = std::move(runs);
}

}  // namespace

std::optional<std::vector<Member>> cut(std::string_view document, std::size_t run,
                                       std::span<const std::string_view> lists, std::size_t largest_whole) {
  document = without_trailing_space(without_leading_space(document));
  if (document.size() < 2 || document.front() != '{' || document.back() != '}') return std::nullopt;
  const std::string_view inner = document.substr(1, document.size() - 2);
  // A root member starts a line two spaces in: a new line, two spaces and
  // its key's quote.
  constexpr std::string_view kMemberStart = "\n  \"";
  std::vector<std::size_t> starts;
  for (std::size_t at = inner.find(kMemberStart); at != std::string_view::npos;
       at = inner.find(kMemberStart, at + 1)) {
    starts.push_back(at + kMemberStart.size() - 1);
  }
  if (starts.empty() || !without_leading_space(inner.substr(0, starts.front())).empty()) return std::nullopt;
  std::vector<Member> members;
  members.reserve(starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : inner.size();
    std::string_view text = without_trailing_space(inner.substr(starts[i], end - starts[i]));
    if (i + 1 < starts.size()) {
      // Every member but the last ends in the comma that parts it from the
      // next.
      if (!text.ends_with(',')) return std::nullopt;
      text = without_trailing_space(text.substr(0, text.size() - 1));
    }
    Member member{.text = text, .list = {}, .runs = {}};
    split_list(member, run, lists);
    if (member.list.empty() && member.text.size() > largest_whole) return std::nullopt;
    members.push_back(std::move(member));
  }
  return members;
}

}  // namespace tvl_models::json::document_pieces
