#pragma once

#include <string_view>

namespace tavrel_lib::tray {

// The tray's texts file as it was at build time.
std::string_view tray_texts_data();

}  // namespace tavrel_lib::tray
