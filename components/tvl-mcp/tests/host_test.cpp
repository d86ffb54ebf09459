// The host slot: what the stand-by host answers, through the tools too,
// and the first installation being the one that stays.

#include "tvl_mcp/host.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "temp_store.h"
#include "tvl_mcp/execute_tool.h"
#include "tvl_mcp/mcp_files.h"

namespace tvl_mcp {
namespace {

using nlohmann::json;

class VersionHost final : public hooks::NoopHost {
 public:
  explicit VersionHost(std::string version, int* destroyed) : version_(std::move(version)), destroyed_(destroyed) {}
  ~VersionHost() override { ++*destroyed_; }
  std::string_view app_version() const override { return version_; }

 private:
  std::string version_;
  int* destroyed_;
};

class HostSlot : public testing::TempStore {};

// One test, so that nothing is installed before its first half however the
// binary is run.
TEST_F(HostSlot, StandByUntilTheFirstInstallation) {
  hooks::McpHost& stand_by = hooks::current_host();
  EXPECT_EQ(stand_by.app_version(), "0.1.0");
  const std::string no_host = "MCP host hook not installed";
  EXPECT_EQ(stand_by.clipboard_write("x").error(), no_host);
  EXPECT_EQ(stand_by.capture_screen().error(), no_host);
  EXPECT_EQ(stand_by.insert_file({}, {}).error(), no_host);
  EXPECT_EQ(stand_by.insert_text("x").error(), no_host);
  EXPECT_EQ(stand_by.read_selection().error(), no_host);
  EXPECT_EQ(stand_by.ocr_status().error(), no_host);
  auto recognise = stand_by.ocr_recognize({}, std::nullopt, tvl_models::OcrProviderType::kAuto,
                                          std::nullopt, false);
  EXPECT_EQ(recognise().error(), no_host);
  auto download = stand_by.ocr_download_models("server");
  EXPECT_EQ(download().error(), no_host);
  stand_by.emit_snippets_imported(1, 0);

  // Through the tools: the host-backed ones fail with its text, the writing
  // ones still store.
  tvl_models::FileInput file;
  file.filename = "a.txt";
  file.content = "hello";
  file.env = "plain";
  const std::string key = db_->create_snippet(root_, new_snippet_text("Hi", {file})).value().key;
  EXPECT_EQ(execute_tool(*db_, "insert_snippet", {{"snippetKey", key}}).error().text(), no_host);
  EXPECT_EQ(execute_tool(*db_, "clipboard_write", {{"text", "x"}}).error().text(), no_host);
  EXPECT_EQ(execute_tool(*db_, "capture_screen", nullptr).error().text(), no_host);
  EXPECT_TRUE(execute_tool(*db_, "create_group", {{"title", "G"}}).has_value());

  // Installed from several threads at once: one host stays, the others go.
  int destroyed = 0;
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([i, &destroyed] {
        hooks::set_host(std::make_shared<VersionHost>("v" + std::to_string(i), &destroyed));
      });
    }
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(destroyed, 3);
  const std::string first(hooks::current_host().app_version());
  EXPECT_TRUE(first.starts_with("v")) << first;
  hooks::set_host(std::make_shared<VersionHost>("later", &destroyed));
  EXPECT_EQ(destroyed, 4);
  EXPECT_EQ(hooks::current_host().app_version(), first);
}

}  // namespace
}  // namespace tvl_mcp
