// How deep the arguments a page passes to the shell's plug-in commands may
// nest, on the headless back end: as deep as the store's records and no
// deeper, whichever command reads them, and a payload nested past that is
// refused before anything walks it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_utils/text.h"
#include "pasteboard/headless_pasteboard.h"
#include "permission_support.h"
#include "shell/app.h"
#include "shell/clipboard.h"
#include "shell/headless_window.h"
#include "tvl_testing/temp_dir.h"

namespace shell {
namespace {

constexpr std::string_view kRefusal = "recursion limit exceeded";

// Arrays inside arrays, `levels` deep.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

using test_support::allow;

class PayloadNesting : public testing::Test {
 protected:
  PayloadNesting() : app_(make_headless_backend(), tvl_runtime::global()) {
    std::filesystem::create_directories(dir_ / "data");
    std::map<std::string, Manifest> manifests;
    const Scope data{{"$APPDATA/**"}, {}};
    manifests["core:window"].permissions = {allow("set_title")};
    manifests["core:event"].permissions = {allow("emit")};
    manifests["notification"].permissions = {allow("batch")};
    manifests["log"].permissions = {allow("log")};
    manifests["clipboard-x"].permissions = {allow("write_text")};
    manifests["fs"].permissions = {allow("write_file", data), allow("open", data)};
    manifests["core:path"].permissions = {allow("join"), allow("resolve")};
    manifests["core:image"].permissions = {allow("new")};
    manifests["core:menu"].permissions = {allow("new")};
    manifests["core:tray"].permissions = {allow("new")};
    std::vector<Grant> grants;
    for (const auto& [plugin, manifest] : manifests) {
      for (const auto& p : manifest.permissions) grants.push_back({plugin + ":" + p.identifier, {}});
    }
    auto access = AccessTable::build(manifests, {{"main", {"*"}, {}, true, {}, grants}});
    EXPECT_TRUE(access.has_value()) << (access ? "" : access.error().text());
    Context context;
    context.access = std::move(*access);
    context.path_variables = {{"APPDATA", dir_ / "data"}, {"TEMP", dir_ / "tmp"}};
    app_.configure(std::move(context));
    install_clipboard(app_, board_);
    for (const char* label : {"main", "other"}) {
      EXPECT_TRUE(app_.create_window({.label = label, .title = "Untouched"}).has_value());
    }
  }

  // `args` with "@" standing for `value` and "$DATA" for the data folder.
  CommandResult call(std::string_view command, std::string_view args, const std::string& value) {
    std::string payload(args);
    orvane_utils::text::replace_all(payload, "$DATA", (dir_ / "data").string());
    orvane_utils::text::replace_all(payload, "@", value);
    return app_.call_from_page({"main", "main", true, "app://localhost/index.html"}, command, payload);
  }

  std::vector<DeliveredEvent> delivered(const char* label) {
    return std::dynamic_pointer_cast<HeadlessWindow>(*app_.window(label))->events();
  }

  tvl_testing::TempDir dir_;
  pasteboard::HeadlessPasteboard board_;  // outlives the application's commands
  App app_;
};

// Each plug-in family reads its arguments in its own place; one command of
// each stands for it.
TEST_F(PayloadNesting, DeepPayloadsAreRefusedAndChangeNothing) {
  struct Case {
    std::string_view command;
    std::string_view args;
  };
  const Case cases[] = {
      {"plugin:window|set_title", R"({"title":@})"},
      {"plugin:event|emit", R"({"event":"note","payload":@})"},
      {"plugin:event|emit", "@"},
      {"plugin:notification|batch", R"({"notifications":@})"},
      {"plugin:log|log", R"({"level":5,"message":@})"},
      {"plugin:clipboard-x|write_text", R"({"text":@})"},
      {"plugin:fs|write_file", R"({"path":"$DATA/written.bin","data":@})"},
      {"plugin:fs|open", R"({"path":"$DATA/opened.txt","options":{"write":true,"create":true},"x":@})"},
      {"plugin:path|join", R"({"paths":@})"},
      {"plugin:path|resolve", R"({"paths":@})"},
      {"plugin:image|new", R"({"rgba":@,"width":1,"height":1})"},
      {"plugin:menu|new", R"({"kind":"Menu","options":@})"},
      {"plugin:tray|new", R"({"options":@})"},
  };
  const std::uint64_t clipboard_before = board_.change_count();
  for (const auto& c : cases) {
    const auto answer = call(c.command, c.args, nested(30'000));
    ASSERT_FALSE(answer.has_value()) << c.command << " " << c.args << " answered " << *answer;
    EXPECT_EQ(answer.error(), kRefusal) << c.command << " " << c.args;
  }
  EXPECT_EQ((*app_.window("main"))->title(), "Untouched");
  EXPECT_TRUE(delivered("main").empty());
  EXPECT_TRUE(delivered("other").empty());
  EXPECT_EQ(board_.change_count(), clipboard_before);
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "data"));
  EXPECT_TRUE(app_.resources().all<Resource>("main").empty());
}

// The payload object counts as one level, as a record does in the store.
TEST_F(PayloadNesting, PayloadsAtTheLimitStillWork) {
  const auto within = call("plugin:event|emit", R"({"event":"note","payload":@})", nested(126));
  ASSERT_TRUE(within.has_value()) << within.error();
  const auto events = delivered("other");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, nested(126));

  const auto past = call("plugin:event|emit", R"({"event":"note","payload":@})", nested(127));
  ASSERT_FALSE(past.has_value()) << *past;
  EXPECT_EQ(past.error(), kRefusal);
  EXPECT_EQ(delivered("other").size(), 1u);

  // A value within the limit but of the wrong kind keeps its own refusal.
  const auto wrong = call("plugin:path|join", R"({"paths":@})", nested(126));
  ASSERT_FALSE(wrong.has_value()) << *wrong;
  EXPECT_EQ(wrong.error(), "missing or invalid argument paths");
}

}  // namespace
}  // namespace shell
