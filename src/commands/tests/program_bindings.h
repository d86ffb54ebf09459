#pragma once

// The program run as `tavrel <option>` with its folders in `home` and no
// display: what it printed, or none when it did not end well within a
// minute.

#include <optional>
#include <string>

#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {

std::optional<std::string> print_bindings(const std::string& option, const tvl_testing::TempDir& home);

}  // namespace tavrel_lib::commands
