#pragma once

// The screen as the MCP tools take it: the monitor under the pointer (else
// the primary one) written as a PNG file that only this user can read, in
// the program's per-user temporary folder, under a name no other program
// can guess or claim first. Safe from any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "tavrel_lib/capture/monitor_registry.h"

namespace tavrel_lib::capture::screen_file {

struct ScreenFile {
  std::filesystem::path path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Writes the file in `folder` (which exists, the user's own: the program's
// temporary folder). The caller owns the file; nothing removes it but the
// temporary folder's clean-up. Errors: the registry's and the capture's
// texts, or "Failed to save screenshot: " and the reason (no partial
// file is left then).
std::expected<ScreenFile, std::string> capture_screen_to_png(scap_wrapper::MonitorRegistry& registry,
                                                            const std::filesystem::path& folder);

}  // namespace tavrel_lib::capture::screen_file
