#pragma once

// The running program as the tools see it: everything a tool needs beyond
// the store (announcing library changes to the windows, the clipboard, the
// screen, typing into the application in front, the selection there, the
// program's version, text recognition) it asks of one `McpHost`.
//
// Whoever runs tools is handed its host and hands it on to every tool it
// runs: the MCP service gives its server the program's desktop, a server
// without a desktop (tests, tools, a program with no engine) is given a
// `NoopHost`. Two servers in one process may have two hosts.
//
// A host is shared by every thread that runs tools for its holder: the
// MCP server's threads and the in-app chat's. Each implementation must
// accept concurrent calls from any thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_models/capture_config.h"
#include "tvl_models/config.h"
#include "tvl_models/file.h"
#include "tvl_models/ocr_model_config.h"

namespace tvl_mcp::hooks {

// A host's answer: a JSON value, or the text the tool fails with.
using HostResult = std::expected<nlohmann::json, std::string>;

// Work a host hands back to run later: nothing happens until it is called
// (once, on any thread), and one that is dropped uncalled has no effect.
using HostTask = std::move_only_function<HostResult()>;

// A decoded picture to recognise text in: rows top to bottom, `channels`
// bytes a pixel (1 grey, 3 RGB, 4 RGBA), no padding between rows.
struct OcrImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 4;
  std::vector<std::uint8_t> pixels;
};

class McpHost {
 public:
  virtual ~McpHost() = default;

  // Notices: the library changed (`success` snippets made, `fail` not; 0
  // and 0 for any other change), and a plug-in snippet was made in a group.
  // They answer nothing, so a failure inside them never reaches the tool.
  virtual void emit_snippets_imported(std::uint32_t success, std::uint32_t fail) = 0;
  virtual void emit_snippet_created(std::string_view snippet_key, std::string_view group_key) = 0;
  // Writes `text` (never empty) to the system clipboard: {"chars", "written"}.
  virtual HostResult clipboard_write(std::string_view text) = 0;
  // The screen into a PNG in the program's temporary folder:
  // {"height", "path", "width"}.
  virtual HostResult capture_screen() = 0;
  // Queues `file` for insertion into the application in front with the
  // settings `config`; returns once queued, not once typed.
  virtual std::expected<void, std::string> insert_file(const tvl_models::File& file,
                                                       const tvl_models::Config& config) = 0;
  // The program's version; the view lives as long as the program.
  virtual std::string_view app_version() const = 0;
  // Types or pastes `text` into the application in front: {"chars", "outcome"}.
  virtual HostResult insert_text(std::string_view text) = 0;
  // The text selected in the application in front, trimmed and never
  // empty: {"chars", "text"}.
  virtual HostResult read_selection() = 0;
  // What text recognition can do here.
  virtual HostResult ocr_status() = 0;
  // Recognises the text of `image`; the work runs when the task is called.
  virtual HostTask ocr_recognize(OcrImage image, std::optional<std::vector<std::string>> languages,
                                 tvl_models::OcrProviderType provider,
                                 std::optional<tvl_models::PaddleModelVersion> model_set,
                                 bool include_blocks) = 0;
  // Fetches the recognition models of `model_version` ("server" or
  // "mobile", none for the default set) when the task is called.
  virtual HostTask ocr_download_models(std::optional<std::string> model_version) = 0;
};

// What a host that is not there answers.
inline constexpr std::string_view kNoHostText = "MCP host hook not installed";
inline constexpr std::string_view kNoHostVersion = "0.1.0";

// The stand-by host: every fallible operation, and each task when called,
// answers `kNoHostText`; the notices do nothing; the version is
// `kNoHostVersion`. Holds nothing.
class NoopHost : public McpHost {
 public:
  void emit_snippets_imported(std::uint32_t, std::uint32_t) override {}
  void emit_snippet_created(std::string_view, std::string_view) override {}
  HostResult clipboard_write(std::string_view) override;
  HostResult capture_screen() override;
  std::expected<void, std::string> insert_file(const tvl_models::File&,
                                               const tvl_models::Config&) override;
  std::string_view app_version() const override { return kNoHostVersion; }
  HostResult insert_text(std::string_view) override;
  HostResult read_selection() override;
  HostResult ocr_status() override;
  HostTask ocr_recognize(OcrImage, std::optional<std::vector<std::string>>,
                         tvl_models::OcrProviderType, std::optional<tvl_models::PaddleModelVersion>,
                         bool) override;
  HostTask ocr_download_models(std::optional<std::string>) override;
};

}  // namespace tvl_mcp::hooks
