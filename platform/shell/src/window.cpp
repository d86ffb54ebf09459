#include "shell/window.h"

#include <algorithm>

namespace shell {

std::vector<std::string> Window::webview_labels() const {
  const auto& c = config();
  std::vector<std::string> labels{main_webview_label(c)};
  for (const auto& view : c.webviews) labels.push_back(view.label);
  return labels;
}

bool Window::has_webview(std::string_view label) const {
  const auto& c = config();
  return label == main_webview_label(c) ||
         std::ranges::any_of(c.webviews, [&](const WebviewConfig& v) { return v.label == label; });
}

}  // namespace shell
