// The program's own plug-ins as start-up installs them: the code runner, the
// clipboard reader, the application list and the toast answer the main
// window's pages through the application's access table (which grants no
// window the updater's).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pasteboard/headless_pasteboard.h"
#include "shell/app.h"
#include "tavrel_lib/context/app_context.h"
#include "tavrel_lib/setup/plugins.h"
#include "tvl_runtime/runtime.h"

namespace tavrel_lib::setup {
namespace {

TEST(OwnPlugins, EachAnswersTheMainWindow) {
  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  app.configure(context::build_app_context());
  ASSERT_TRUE(app.create_window({.label = "main"}).has_value());
  auto clipboard = std::make_shared<pasteboard::HeadlessPasteboard>();
  clipboard->copy_from_elsewhere(pasteboard::Contents{.text = "copied"});
  install_own_plugins(app, clipboard, updater::Config{}, std::filesystem::temp_directory_path());

  const shell::CallOrigin main{"main", "main", true, "app://localhost/index.html"};
  const struct {
    const char* command;
    const char* args;
    std::string expected;  // the answer, or "refused: " and the error
  } rows[] = {
      {"plugin:code|run_code", R"({"env":"sh","content":"printf %s \"$CLIPBOARD\"","clipboard":"c"})", R"("c")"},
      {"plugin:clipboard|read_clipboard_text", "{}", R"("copied")"},
      // Installed with the others; what they answer from comes with their
      // service.
      {"plugin:applications|get_app_list", "{}", "refused: The application list is not running"},
      {"plugin:toast-window|get_toast_state", "{}", "null"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    const auto answer = app.call_from_page(main, row.command, row.args);
    EXPECT_EQ(answer ? *answer : "refused: " + answer.error(), row.expected);
  }
}

}  // namespace
}  // namespace tavrel_lib::setup
