#include "shell/xdg_entries.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace shell {
namespace {

// Points the XDG folders at a temporary home for the test's duration.
class XdgEntries : public testing::Test {
 protected:
  XdgEntries() {
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  }
  ~XdgEntries() override {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
  }
  tvl_testing::TempDir dir_;
};

TEST_F(XdgEntries, AutostartOnWritesTheEntryAndOffRemovesIt) {
  const Autostart autostart("tavrel", "Tavrel", {"/opt/My Apps/tavrel", "--minimized"});
  EXPECT_EQ(autostart.entry_path(), dir_ / "config/autostart/tavrel.desktop");
  EXPECT_FALSE(autostart.is_enabled());

  ASSERT_TRUE(autostart.enable().has_value());
  EXPECT_TRUE(autostart.is_enabled());
  const std::string entry = tvl_testing::read_file(autostart.entry_path());
  EXPECT_NE(entry.find("Exec=\"/opt/My Apps/tavrel\" --minimized\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Name=Tavrel\n"), std::string::npos);

  // An entry the user switched off in the desktop's settings counts as off.
  {
    std::ofstream(autostart.entry_path(), std::ios::app) << "Hidden=true\n";
  }
  EXPECT_FALSE(autostart.is_enabled());

  ASSERT_TRUE(autostart.disable().has_value());
  EXPECT_FALSE(std::filesystem::exists(autostart.entry_path()));
  EXPECT_TRUE(autostart.disable().has_value());  // already off
}

TEST_F(XdgEntries, ExecLineQuotesWhatTheDesktopWouldSplitOrExpand) {
  EXPECT_EQ(desktop_exec_line({"/usr/bin/tavrel"}), "/usr/bin/tavrel");
  EXPECT_EQ(desktop_exec_line({"/a b/t", "100%", "$HOME", "x\"y"}),
            "\"/a b/t\" 100%% \"\\$HOME\" \"x\\\"y\"");
}

TEST_F(XdgEntries, UrlSchemeHandlerKeepsTheUsersOtherChoices) {
  std::filesystem::create_directories(dir_ / "config");
  {
    std::ofstream(dir_ / "config/mimeapps.list")
        << "# mine\n[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\n"
           "image/png=viewer.desktop;\n";
  }
  ASSERT_TRUE(register_url_scheme("tavrel", "tavrel", "Tavrel", {"/usr/bin/tavrel"}).has_value());
  const std::string list = tvl_testing::read_file(dir_ / "config/mimeapps.list");
  EXPECT_NE(list.find("x-scheme-handler/tavrel=tavrel-url-handler.desktop"), std::string::npos) << list;
  EXPECT_NE(list.find("text/html=firefox.desktop"), std::string::npos);
  EXPECT_NE(list.find("image/png=viewer.desktop;"), std::string::npos);
  EXPECT_NE(list.find("# mine"), std::string::npos);
  const std::string entry = tvl_testing::read_file(dir_ / "data/applications/tavrel-url-handler.desktop");
  EXPECT_NE(entry.find("Exec=/usr/bin/tavrel %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/tavrel;\n"), std::string::npos);

  // Registering again changes nothing.
  const auto before = std::filesystem::last_write_time(dir_ / "config/mimeapps.list");
  ASSERT_TRUE(register_url_scheme("tavrel", "tavrel", "Tavrel", {"/usr/bin/tavrel"}).has_value());
  EXPECT_EQ(std::filesystem::last_write_time(dir_ / "config/mimeapps.list"), before);
}

}  // namespace
}  // namespace shell
