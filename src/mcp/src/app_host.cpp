#include "tavrel_lib/mcp/app_host.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "app_paths_core/paths.h"
#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "shell/app.h"
#include "tavrel_lib/capture/screen_file.h"
#include "tavrel_lib/capture/screen_permission.h"
#include "tavrel_lib/context/app_context.h"
#include "tavrel_lib/focus/focus.h"
#include "tavrel_lib/keyboard/clipboard.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/keyboard/executor_action.h"
#include "tavrel_lib/ocr/requests.h"
#include "tavrel_lib/selection/selection.h"

namespace tavrel_lib::mcp {
namespace {

using nlohmann::json;
using tvl_mcp::hooks::HostResult;
using tvl_mcp::hooks::HostTask;

constexpr std::string_view kTarget = "tavrel_lib::mcp";

HostResult unavailable(std::string_view text) { return std::unexpected(std::string(text)); }

class AppHost final : public tvl_mcp::hooks::McpHost {
 public:
  AppHost(shell::App& app, std::shared_ptr<keyboard::Engine> engine)
      : app_(app), engine_(std::move(engine)), version_(context::app_identity().version) {}

  void emit_snippets_imported(std::uint32_t success, std::uint32_t fail) override {
    emit("snippets-imported", json{{"fail", fail}, {"success", success}, {"total", success + fail}});
  }
  void emit_snippet_created(std::string_view snippet_key, std::string_view group_key) override {
    emit("snippet-created-via-mcp", json{{"groupKey", group_key}, {"snippetKey", snippet_key}});
  }

  // An ordinary copy of the user's, kept by the clipboard's history.
  HostResult clipboard_write(std::string_view text) override {
    if (!engine_->clipboard().copy_text(text)) {
      return std::unexpected(std::string("Failed to write system clipboard: the clipboard did not take the text"));
    }
    return json{{"chars", orvane_utils::text::char_count(text)}, {"written", true}};
  }

  HostResult capture_screen() override {
    auto permission = app_.state<capture::scap_wrapper::ScreenCapturePermission>();
    auto registry = app_.state<capture::scap_wrapper::MonitorRegistry>();
    if (!permission || !registry) return unavailable(kCaptureNotAvailable);
    if (!(*permission)->check()) return unavailable(kCapturePermissionRefused);
    const auto folder = app_paths_core::ensure_app_temp_dir(app_paths_core::AppPathsConfig{});
    if (!folder) return std::unexpected(fmt::format("Failed to create temp dir: {}", folder.error()));
    auto file = capture::screen_file::capture_screen_to_png(**registry, *folder);
    if (!file) return std::unexpected(std::move(file.error()));
    return json{{"height", file->height}, {"path", file->path.string()}, {"width", file->width}};
  }

  std::expected<void, std::string> insert_file(const tvl_models::File& file,
                                               const tvl_models::Config& config) override {
    hand_focus_back();
    if (!engine_->send_action(keyboard::executor::action::Direct{config, file, nullptr})) {
      return std::unexpected(std::string("The snippet could not be inserted: the program is shutting down"));
    }
    return {};
  }

  std::string_view app_version() const override { return version_; }

  HostResult insert_text(std::string_view text) override {
    if (orvane_utils::text::trim(text).empty()) return std::unexpected(std::string("Text to insert cannot be empty."));
    // Before anything changes the focus or the clipboard.
    if (text.size() > kMaxInsertBytes) {
      return std::unexpected(fmt::format("Text is too long: {} bytes (max {}).", text.size(), kMaxInsertBytes));
    }
    hand_focus_back();
    const auto outcome = engine_->insert_text_at_foreground(text);
    std::string_view said = "inserted";
    if (outcome == keyboard::InsertOutcome::CopiedFallback) said = "copied";
    if (outcome == keyboard::InsertOutcome::SecureInput) said = "secure-input";
    return json{{"chars", orvane_utils::text::char_count(text)}, {"outcome", said}};
  }

  HostResult read_selection() override {
    auto selected = selection::read_foreground_selection(selection::engine_sources(*engine_));
    if (!selected) {
      return std::unexpected(
          std::string("No text is selected in the foreground app (or the app does not expose its selection)."));
    }
    const auto chars = orvane_utils::text::char_count(*selected);
    return json{{"chars", chars}, {"text", std::move(*selected)}};
  }

  HostResult ocr_status() override { return ocr::ocr_status_for_mcp(); }
  // The model set names models no engine here has.
  HostTask ocr_recognize(tvl_mcp::hooks::OcrImage image, std::optional<std::vector<std::string>> languages,
                         tvl_models::OcrProviderType provider, std::optional<tvl_models::PaddleModelVersion>,
                         bool include_blocks) override {
    return [image = std::move(image), languages = std::move(languages), provider, include_blocks]() -> HostResult {
      const auto folder = app_paths_core::ensure_app_temp_dir(app_paths_core::AppPathsConfig{});
      if (!folder) return std::unexpected(fmt::format("Failed to create temp dir: {}", folder.error()));
      const ocr::EngineServices services{.native = ocr::tesseract_library_source(),
                                         .tesseract = {.temp_dir = *folder / "ocr"}};
      const tvl_image::Picture picture{.width = image.width,
                                       .height = image.height,
                                       .channels = image.channels,
                                       .samples = tvl_image::Samples::U8,
                                       .data = image.pixels};
      return ocr::recognize_for_mcp(picture, languages, provider, include_blocks, services);
    };
  }
  HostTask ocr_download_models(std::optional<std::string>) override {
    return [] { return unavailable(ocr::kMcpDownloadUnsupported); };
  }

 private:
  void emit(std::string_view event, const json& payload) {
    try {
      app_.emit(event, payload.dump());
    } catch (const std::exception& e) {
      orvane_utils::log::warn(kTarget, "[MCP] emit {} failed: {}", event, e.what());
    }
  }

  // Gives the keyboard back to the application the user was in before one
  // of this program's windows took it, on the main thread, without waiting:
  // the insertion waits for the focus itself.
  void hand_focus_back() {
    // Nothing recorded: the application in front is the one to insert into.
    if (engine_->focus().get_last_window_pid() == 0) return;
    app_.run_on_main_thread([engine = engine_] {
      auto& focus = engine->focus();
      focus.restore_last_window(focus.get_last_window_pid());
    });
  }

  shell::App& app_;
  std::shared_ptr<keyboard::Engine> engine_;
  std::string version_;
};

}  // namespace

std::shared_ptr<tvl_mcp::hooks::McpHost> make_app_host(shell::App& app, std::shared_ptr<keyboard::Engine> engine) {
  return std::make_shared<AppHost>(app, std::move(engine));
}

}  // namespace tavrel_lib::mcp
