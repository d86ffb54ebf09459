#include "held_answers.h"

#include <fmt/format.h>

#include <algorithm>
#include <random>

namespace shell::gtk {

std::string random_token() {
  std::random_device device;
  std::string token;
  for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", device());
  return token;
}

std::string HeldAnswers::hold(std::string text) {
  std::string path = std::string(kPath) + random_token();
  held_.emplace(path, std::move(text));
  order_.push_back(path);
  // The order keeps the paths of answers already fetched until they are
  // passed over here; it is swept before it grows past twice the limit.
  if (order_.size() > 2 * kAtMost) std::erase_if(order_, [&](const std::string& p) { return !held_.contains(p); });
  while (held_.size() > kAtMost) {
    held_.erase(order_.front());
    order_.pop_front();
  }
  return path;
}

std::optional<std::string> HeldAnswers::take(std::string_view path) {
  const auto it = held_.find(path);
  if (it == held_.end()) return std::nullopt;
  std::string text = std::move(it->second);
  held_.erase(it);
  return text;
}

void HeldAnswers::clear() {
  held_.clear();
  order_.clear();
}

}  // namespace shell::gtk
