#pragma once

// The bytes of one offered form of a content, shared by the back ends that
// serve forms by name.

#include <optional>
#include <string>
#include <string_view>

#include "pasteboard/pasteboard.h"

namespace pasteboard {

// `contents` in the form `target` (an X target name); `png` is the image
// already encoded (empty without one). Nothing when the form is not offered.
std::optional<std::string> offered_form(const Contents& contents, std::string_view png, std::string_view target);

}  // namespace pasteboard
