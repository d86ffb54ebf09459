#pragma once

// The host the server's tests hand their servers and dispatches: what each
// desktop call answers is set by the test, and what it was asked is kept.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tvl_mcp/host.h"

namespace tvl_mcp::testing {

class ScriptedHost final : public hooks::McpHost {
 public:
  enum class Insert { kTypes, kThrows };

  void emit_snippets_imported(std::uint32_t, std::uint32_t) override {}
  void emit_snippet_created(std::string_view, std::string_view) override {}
  hooks::HostResult clipboard_write(std::string_view) override { return nlohmann::json::object(); }
  hooks::HostResult capture_screen() override {
    std::lock_guard lock(mutex_);
    return capture_;
  }
  std::expected<void, std::string> insert_file(const tvl_models::File&, const tvl_models::Config&) override {
    return {};
  }
  std::string_view app_version() const override { return "9.8.7"; }
  hooks::HostResult insert_text(std::string_view text) override {
    std::lock_guard lock(mutex_);
    asked_.push_back("insert_text " + std::string(text));
    if (insert_ == Insert::kThrows) throw std::runtime_error("the desktop went away");
    return nlohmann::json{{"chars", text.size()}, {"outcome", "inserted"}};
  }
  hooks::HostResult read_selection() override { return nlohmann::json{{"chars", 2}, {"text", "hi"}}; }
  hooks::HostResult ocr_status() override { return std::unexpected(std::string("OCR is not available yet")); }
  // Recognises nothing; says what it was given.
  hooks::HostTask ocr_recognize(hooks::OcrImage image, std::optional<std::vector<std::string>> languages,
                                tvl_models::OcrProviderType provider,
                                std::optional<tvl_models::PaddleModelVersion> model_set,
                                bool include_blocks) override {
    std::string asked = "ocr " + std::to_string(image.width) + "x" + std::to_string(image.height) + " provider " +
                        std::to_string(static_cast<int>(provider)) + " model " +
                        (model_set ? std::to_string(static_cast<int>(*model_set)) : "none") + " blocks " +
                        (include_blocks ? "1" : "0") + " languages " +
                        (languages ? std::to_string(languages->size()) : "none");
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(asked);
    }
    return [asked]() -> hooks::HostResult { return nlohmann::json{{"asked", asked}}; };
  }
  hooks::HostTask ocr_download_models(std::optional<std::string> version) override {
    std::lock_guard lock(mutex_);
    asked_.push_back("ocr_download_models " + version.value_or("none"));
    return []() -> hooks::HostResult { return nlohmann::json{{"downloaded", true}}; };
  }

  void set_insert(Insert insert) {
    std::lock_guard lock(mutex_);
    insert_ = insert;
  }
  void set_capture(hooks::HostResult capture) {
    std::lock_guard lock(mutex_);
    capture_ = std::move(capture);
  }
  std::vector<std::string> take_asked() {
    std::lock_guard lock(mutex_);
    return std::exchange(asked_, {});
  }
  void reset() {
    std::lock_guard lock(mutex_);
    insert_ = Insert::kTypes;
    capture_ = nlohmann::json{{"path", "/tmp/shot.png"}, {"width", 4}, {"height", 3}};
    asked_.clear();
  }

 private:
  std::mutex mutex_;
  Insert insert_ = Insert::kTypes;
  hooks::HostResult capture_ = nlohmann::json{{"path", "/tmp/shot.png"}, {"width", 4}, {"height", 3}};
  std::vector<std::string> asked_;
};

// One for the binary, made at its first use.
inline const std::shared_ptr<ScriptedHost>& shared_scripted_host() {
  static const auto made = std::make_shared<ScriptedHost>();
  return made;
}
inline ScriptedHost& scripted_host() { return *shared_scripted_host(); }

}  // namespace tvl_mcp::testing
