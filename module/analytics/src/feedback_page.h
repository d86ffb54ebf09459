#pragma once

#include <string_view>

namespace analytics::feedback_window {

// The page's HTML with "{{title}}" and "{{config}}" still in it.
std::string_view page_template();

}  // namespace analytics::feedback_window
