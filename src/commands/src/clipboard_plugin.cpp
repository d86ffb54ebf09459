// "plugin:clipboard|read_clipboard_text" and "read_clipboard_files": what
// pages may read of the clipboard, its plain text and its files. Neither
// writes to the clipboard, and neither fails: a clipboard that cannot be
// read answers as an empty one.
#include <nlohmann/json.hpp>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "pasteboard/pasteboard.h"
#include "shell/app.h"
#include "tavrel_lib/commands/clipboard_commands.h"

namespace tavrel_lib::commands {
namespace {

using nlohmann::json;

constexpr std::string_view kClipboardPluginTarget = "tavrel_lib::commands::clipboard_plugin";
// Pages show the text as a preview; a whole log file copied by mistake
// must not travel to them.
constexpr std::size_t kTextLimit = 10'000;

std::optional<std::string> get_text(pasteboard::Pasteboard* board) {
  if (board == nullptr) {
    orvane_utils::log::error(kClipboardPluginTarget, "[Clipboard Plugin] Failed to create clipboard: {}",
                             "no clipboard");
    return std::nullopt;
  }
  auto read = board->read(pasteboard::kText);
  if (!read) {
    orvane_utils::log::debug(kClipboardPluginTarget, "[Clipboard Plugin] Failed to get text: {}",
                             read.error().message);
    return std::nullopt;
  }
  if (!read->text) {
    orvane_utils::log::debug(kClipboardPluginTarget, "[Clipboard Plugin] Failed to get text: {}",
                             "ContentNotAvailable");
    return std::nullopt;
  }
  return std::move(read->text);
}

std::optional<std::vector<std::string>> get_file_paths(pasteboard::Pasteboard* board) {
  if (board == nullptr) {
    orvane_utils::log::debug(kClipboardPluginTarget, "[Clipboard Plugin] get_file_paths: SystemError({})",
                             "no clipboard");
    return std::nullopt;
  }
  auto read = board->read(pasteboard::kFiles);
  if (!read) {
    orvane_utils::log::debug(kClipboardPluginTarget, "[Clipboard Plugin] get_file_paths: SystemError({})",
                             read.error().message);
    return std::nullopt;
  }
  std::vector<std::string> paths;
  for (auto& path : read->files) {
    if (!path.empty()) paths.push_back(std::move(path));
  }
  if (paths.empty()) {
    orvane_utils::log::debug(kClipboardPluginTarget, "[Clipboard Plugin] get_file_paths: NoFiles");
    return std::nullopt;
  }
  return paths;
}

// The first `limit` characters of `text` (all of it when shorter): a cut
// never splits a character.
std::string_view first_chars(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool starts_char = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts_char && count++ == limit) return text.substr(0, i);
  }
  return text;
}

shell::CommandResult answer(const json& value) {
  // Bytes that are not UTF-8 (a file name can hold any) become U+FFFD.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

void install_clipboard_plugin(shell::App& app, std::shared_ptr<pasteboard::Pasteboard> board) {
  app.register_blocking_plugin_command("plugin:clipboard|read_clipboard_text",
                                       [board](const shell::PluginCall&) -> shell::CommandResult {
                                         const auto text = get_text(board.get());
                                         if (!text) return answer(nullptr);
                                         const auto shown = first_chars(
                                             orvane_utils::text::trim(*text), kTextLimit);
                                         if (shown.empty()) return answer(nullptr);
                                         return answer(std::string(shown));
                                       });
  app.register_blocking_plugin_command("plugin:clipboard|read_clipboard_files",
                                       [board](const shell::PluginCall&) -> shell::CommandResult {
                                         auto paths = get_file_paths(board.get());
                                         return answer(paths ? json(*paths) : json::array());
                                       });
}

}  // namespace tavrel_lib::commands
