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

std::string HeldAnswers::hold(Answer answer) {
  std::string path = std::string(kPath) + random_token();
  held_.push_back({path, std::move(answer)});
  if (held_.size() > kAtMost) held_.pop_front();
  return path;
}

std::optional<HeldAnswers::Answer> HeldAnswers::take(std::string_view path) {
  const auto it = std::ranges::find(held_, path, &Held::path);
  if (it == held_.end()) return std::nullopt;
  Answer answer = std::move(it->answer);
  held_.erase(it);
  return answer;
}

}  // namespace shell::gtk
