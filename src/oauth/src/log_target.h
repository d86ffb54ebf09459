#pragma once

#include <string_view>

namespace tavrel_lib::oauth {

// The target of the sign-in's log lines.
inline constexpr std::string_view kTarget = "oauth_plugin";

}  // namespace tavrel_lib::oauth
