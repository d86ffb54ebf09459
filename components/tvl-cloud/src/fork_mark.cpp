#include "tvl_cloud/fork_mark.h"

#include <algorithm>

namespace tvl_cloud::personal {

bool has_fork_mark(std::string_view text) {
  return text.find(kForkMark) != std::string_view::npos;
}

std::string strip_fork_mark(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(kForkMark); at != std::string_view::npos;
       at = text.find(kForkMark, from)) {
    out.append(text.substr(from, at - from));
    from = at + kForkMark.size();
  }
  out.append(text.substr(from));
  return out;
}

namespace {

bool strip_in_place(std::string& text) {
  if (!has_fork_mark(text)) return false;
  text = strip_fork_mark(text);
  return true;
}

}  // namespace

bool strip_fork_marks_from_snippet(tvl_models::Snippet& snippet,
                                   std::vector<tvl_models::File>& files) {
  bool changed = strip_in_place(snippet.description);
  for (auto& file : files) changed = strip_in_place(file.filename) || changed;
  return changed;
}

bool should_skip_push_clone(const tvl_models::Snippet& snippet,
                            const std::vector<tvl_models::File>& files) {
  return has_fork_mark(snippet.description) ||
         std::ranges::any_of(files, [](const auto& f) { return has_fork_mark(f.filename); });
}

}  // namespace tvl_cloud::personal
