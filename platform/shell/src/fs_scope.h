#pragma once

// How the file commands hold a page's path to the scope its call was
// granted; shared by every command family that opens files for pages.

#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "shell/access.h"

namespace shell {

class App;

namespace detail {

// The real path `text` names, once it has passed `scope`: absolute, links
// followed first (as far as the path exists) so that a link inside an
// allowed folder cannot reach a file outside it, and not ending in a link
// to nothing (writing through it would create its target, wherever that
// is). Fails with "forbidden path: <path>" or a text naming the bad input.
std::expected<std::filesystem::path, std::string> scoped_path(const App& app, const Scope& scope,
                                                              std::string_view text);

// The bytes of "data" in `args`: an array of byte values, or a text.
std::expected<std::string, std::string> data_of(const nlohmann::json& args);

}  // namespace detail
}  // namespace shell
