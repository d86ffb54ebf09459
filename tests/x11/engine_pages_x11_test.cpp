// The front end's logic in the program's own web engine. Its unit tests run
// under jsdom, whose HTML parser is not the engine's; markup that one parser
// reads harmlessly can come out of the other as a script (the mutation
// attacks on sanitisers live in those differences). Here the engine's own
// browser, driven through the engine's WebDriver on this test's display,
// loads the sanitiser's tables built from the same modules as the windows'
// bundle and runs every case in the engine's parser.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tvl_testing/temp_dir.h"
#include "tvl_testing/webdriver.h"

namespace {

using nlohmann::json;

// A session of the engine's browser, its output kept beside the artefacts.
std::unique_ptr<tvl_testing::WebDriverSession> engine_session(const std::string& name) {
  std::filesystem::create_directories(TVL_ARTIFACT_DIR);
  auto session = tvl_testing::WebDriverSession::start(
      {.driver = TVL_WEBKIT_DRIVER, .browser = TVL_WEBKIT_BROWSER,
       .log_file = std::string(TVL_ARTIFACT_DIR) + "/webdriver-" + name + ".log"});
  EXPECT_TRUE(session) << session.error();
  return session ? std::move(*session) : nullptr;
}

TEST(EnginePages, SanitiserTablesHoldInTheEnginesParser) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end (TVL_FRONTEND off): no scripts to run in the web engine";
#else
  const tvl_testing::TempDir dir;
  const auto page = dir / "sanitize.html";
  std::ofstream(page) << "<!doctype html><meta charset=\"utf-8\"><script src=\"file://" TVL_FRONTEND_ENGINE_DIR
                         "/sanitize-table.js\"></script>";

  auto session = engine_session("sanitizer");
  ASSERT_TRUE(session);
  const auto opened = session->open("file://" + page.string());
  ASSERT_TRUE(opened) << opened.error();
  const auto outcome = session->execute("return tavrelSanitizeTable.run();");
  ASSERT_TRUE(outcome) << outcome.error();

  // The engine, not a stand-in, parsed the cases, and all of them ran.
  EXPECT_NE(outcome->value("engine", std::string()).find("AppleWebKit"), std::string::npos) << outcome->dump();
  EXPECT_GE(outcome->value("cases", 0), 40) << outcome->dump();
  for (const json& failure : outcome->value("failures", json::array())) {
    ADD_FAILURE() << failure.value("table", "") << " / " << failure.value("name", "") << ": "
                  << failure.value("why", "") << "\n  got: " << failure.value("got", "");
  }
#endif
}

}  // namespace
