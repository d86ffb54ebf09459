// A plug-in's page in the program's search window, on WebKitGTK: the
// search page asks for it with `show_plugin_window`, and the plug-in's
// page (its files in a linked development folder) reports what it sees:
// its title and payload, an ES module that compiles WebAssembly as it
// streams, the bridge's toast reaching the desktop's notification server on
// the test's own bus, and the refusals of what a plug-in may not do: the
// application's settings, and a file its manifest asked to read.
#include <gtest/gtest.h>
// clang-format off
#include "support/program_fixture.h"
#include "tvl_testing/loopback_server.h"
#include "tvl_testing/session_bus.h"
#include "support/snippet_store.h"
#include "support/x11_test_support.h"
// clang-format on

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>


namespace {

using namespace std::chrono_literals;

[[maybe_unused]] testing::Environment* const kBus = testing::AddGlobalTestEnvironment(new tvl_testing::SessionBus);

constexpr char kIndex[] = R"HTML(<!doctype html><html><head><title>Word count</title></head><body>
<script type="module" src="/app.mjs"></script></body></html>)HTML";

// Reports through the log, which plug-in pages may write.
constexpr char kModule[] = R"JS(const T = window.__TAVREL__;
const say = (text) => T.invoke("plugin:log|log", { level: 3, message: "[plugin page] " + text });
await say("title " + document.title);
await say("payload " + window.__tavrel_initial_payload);
try {
  const { instance } = await WebAssembly.instantiateStreaming(fetch("add.wasm"), {});
  await say("wasm add " + instance.exports.add(2, 3));
} catch (e) {
  const answer = await fetch("add.wasm");
  await say("wasm failed " + e + " (" + answer.url + ": " + answer.status + " " + answer.headers.get("content-type") + ")");
}
window.__tavrel.showToast("saved");
try {
  await T.invoke("get_config");
  await say("get_config answered");
} catch (e) {
  await say("get_config refused: " + e);
}
try {
  const bytes = await T.invoke("plugin:fs|read_file", { path: "/etc/hostname" });
  await say("read_file answered " + JSON.stringify(bytes).length);
} catch (e) {
  await say("read_file refused: " + e);
}
await say("done");
)JS";

// (func (export "add") (param i32 i32) (result i32) local.get 0 local.get 1 i32.add)
const unsigned char kAddWasm[] = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x07, 0x01, 0x60, 0x02,
                                  0x7f, 0x7f, 0x01, 0x7f, 0x03, 0x02, 0x01, 0x00, 0x07, 0x07, 0x01, 0x03, 0x61,
                                  0x64, 0x64, 0x00, 0x00, 0x0a, 0x09, 0x01, 0x07, 0x00, 0x20, 0x00, 0x20, 0x01,
                                  0x6a, 0x0b};

// The search page: once it runs, it shows the plug-in `key` with
// `payload`. Other routes do nothing.
std::string search_page(const std::string& key, const nlohmann::json& payload) {
  return R"HTML(<!doctype html><html><body><script>
const T = window.__TAVREL__;
const say = (text) => T.invoke("plugin:log|log", { level: 3, message: "[search page] " + text });
if (location.hash.startsWith("#/search")) (async () => {
  try {
    await T.invoke("show_plugin_window", { snippetKey: )HTML" +
         nlohmann::json(key).dump() + R"HTML(, initialPayload: )HTML" + payload.dump() + R"HTML( });
    await say("shown");
  } catch (e) {
    await say("show failed " + e);
  }
})();
</script></body></html>)HTML";
}

class PluginPages : public tvl_x11_test::ProgramTest {};

TEST_F(PluginPages, APluginPageRunsItsModulesToastsAndIsRefusedTheRest) {
  // The plug-in's folder, linked for development.
  const auto folder = dir_.path() / "dev" / "word-count";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "index.html") << kIndex;
  std::ofstream(folder / "app.mjs") << kModule;
  std::ofstream(folder / "add.wasm", std::ios::binary)
      .write(reinterpret_cast<const char*>(kAddWasm), sizeof kAddWasm);
  const nlohmann::json manifest = {{"main", "index.html"},
                                   {"url", "devlink:" + folder.string()},
                                   {"pluginSetting", {{"permissions", {"fs:allow-read-file"}}}}};
  const std::string key =
      tvl_x11_test::store_plugin(store_dir(), "word count", {{"plugin.json", manifest.dump()}}, std::nullopt,
                                 [&](tvl_models::Config& c) { c.dev_plugin_base_dirs = {(dir_.path() / "dev").string()}; })
          .key;
  ASSERT_FALSE(key.empty());

  tvl_testing::NotificationServer notifications;
  ASSERT_EQ(notifications.error(), "");

  const nlohmann::json payload = {{"text", "one two"}};
  tvl_testing::LoopbackServer dev;
  dev.server().Get("/index.html", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(search_page(key, payload), "text/html");
  });
  ASSERT_TRUE(dev.start());
  auto program = start("program.out", {"TAVREL_DEV_SERVER=" + dev.url("/")});
  ASSERT_TRUE(wait_for("program.out", "[search page] shown")) << output("program.out");
  ASSERT_TRUE(wait_for("program.out", "[plugin page] done")) << output("program.out");

  const std::string out = output("program.out");
  const auto said = [&](const std::string& text) { return out.find("[plugin page] " + text) != std::string::npos; };
  EXPECT_NE(out.find("[Plugin] show_plugin_window (search right pane): " + key), std::string::npos) << out;
  EXPECT_TRUE(said("title Word count")) << out;
  EXPECT_TRUE(said("payload " + payload.dump())) << out;
  EXPECT_TRUE(said("wasm add 5")) << out;
  EXPECT_TRUE(said("get_config refused: ")) << out;
  EXPECT_FALSE(said("get_config answered")) << out;
  EXPECT_TRUE(said("read_file refused: ")) << out;
  EXPECT_FALSE(said("read_file answered")) << out;
  EXPECT_NE(out.find("[Plugin] permission fs:allow-read-file is not granted to plug-in pages"), std::string::npos)
      << out;
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return notifications.showed("Tavrel: saved"); }, 30s)) << out;
  stop(*program, "program.out");
}

}  // namespace
