// The clipboard commands on the real CLIPBOARD selection of the test
// display; another connection to the display plays the other program.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pasteboard/pasteboard.h"
#include "shell/app.h"
#include "shell/clipboard.h"
#include "tavrel_lib/context/app_context.h"

namespace tavrel_lib::context {
namespace {

using nlohmann::json;
using pasteboard::Contents;

TEST(ClipboardCommandsX11, TextRoundTripsThroughTheSelection) {
  auto board = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  auto elsewhere = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  app.configure(build_app_context());
  shell::install_clipboard(app, *board);
  const shell::CallOrigin main{"main", "main", true, "app://localhost/index.html#/"};
  const auto call = [&](const char* command, const json& args) {
    return app.call_from_page(main, std::string("plugin:clipboard-x|") + command, args.dump());
  };

  const std::string ours = "from the page: grüße \xF0\x9F\x98\x80";
  ASSERT_TRUE(call("write_text", {{"text", ours}}));
  EXPECT_EQ(elsewhere->read(pasteboard::kAll), (Contents{.text = ours}));

  const std::string theirs = "copied elsewhere\nsecond line";
  ASSERT_TRUE(elsewhere->write({.text = theirs, .files = {"/tmp/a b.txt"}}));
  EXPECT_EQ(call("read_text", json::object()), json(theirs).dump());
  EXPECT_EQ(call("read_files", json::object()), json({"/tmp/a b.txt"}).dump());
  EXPECT_EQ(call("has_image", json::object()), "false");

  ASSERT_TRUE(call("clear", json::object()));
  EXPECT_EQ(elsewhere->read(pasteboard::kAll), Contents{});
}

}  // namespace
}  // namespace tavrel_lib::context
