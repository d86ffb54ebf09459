#pragma once

// The executor's ports over the store: the renderer over the code runner
// (the placeholders of plain and rich content filled and the template
// language applied after them; code content run when this machine approved
// it) and each snippet's current content.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "executor.h"
#include "tvl_db/database.h"

namespace tavrel_lib::keyboard {

// `notify` shows the notice of a refused run; code running longer than
// `time_limit` (the code runner's own limit when none) is stopped.
decltype(executor::EnginePorts::render) code_renderer(std::shared_ptr<tvl_db::Database> db,
                                                      std::function<void(const std::string&)> notify,
                                                      std::optional<std::chrono::milliseconds> time_limit);

// Each snippet's text read from `db` as it is expanded: the trigger list
// carries none.
decltype(executor::EnginePorts::current_content) stored_content(std::shared_ptr<tvl_db::Database> db);

// The placeholders of finished text filled, nothing else read.
std::string fill_placeholders(std::string_view text, const std::optional<std::string>& clipboard);

}  // namespace tavrel_lib::keyboard
