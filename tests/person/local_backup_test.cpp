// The local back-up as a person sets it up: on the settings page's back-up
// section they type a folder, switch the back-ups on and press "Back up
// now"; the folder then holds a back-up file only they can read, and the
// periodic one follows on its own a few seconds later.
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/person.h"
#include "tvl_models/config.h"

namespace tvl_person {
namespace {

class LocalBackup : public PersonTest {
 protected:
  std::set<std::string> backups(const std::filesystem::path& folder) const {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      const auto name = entry.path().filename().string();
      if (name.starts_with("tavrel-backup-") && name.ends_with(".json")) names.insert(name);
    }
    return names;
  }
};

TEST_F(LocalBackup, BackUpNowWritesAFileIntoTheFolderTypedAndTheSwitchStartsTheSeries) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  const auto folder = home() / "backups" / "tavrel";
  start();
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_settings_hotkey));
  const ::Window settings = window("Settings");
  ASSERT_NE(settings, 0u) << output();
  ASSERT_TRUE(page_holds("settings", "!!document.querySelector('[data-settings-page=data-backup]')"))
      << page_text("settings");
  ASSERT_TRUE(click_element("settings", settings, "[data-settings-page=data-backup]"));
  ASSERT_TRUE(page_holds("settings", "!!document.querySelector('[data-setting=localBackupDir] input')"));
  ASSERT_TRUE(click_element("settings", settings, "[data-setting=localBackupDir] input"));
  // The person looks for the caret in the field before typing.
  ASSERT_TRUE(page_holds("settings", "document.activeElement === "
                                     "document.querySelector('[data-setting=localBackupDir] input')"));
  type(folder.string());
  keys().tap(XK_Return);
  ASSERT_TRUE(page_holds("settings", "document.querySelector('[data-setting=localBackupDir] input').value === '" +
                                         folder.string() + "'"))
      << page("settings", "document.querySelector('[data-setting=localBackupDir] input').value")->dump();

  ASSERT_TRUE(click_text("settings", settings, "Back up now"));
  EXPECT_TRUE(page_holds("settings", "document.body.innerText.includes('The back-up has started.')"))
      << page_text("settings");
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return backups(folder).size() == 1; }, 30s)) << output();
  const auto first = *backups(folder).begin();
  struct stat st{};
  ASSERT_EQ(::stat((folder / first).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a back-up others can read";
  screenshot(settings, "local-backup-now");

  // Switched on, the first periodic back-up comes after its pause.
  ASSERT_TRUE(click_element("settings", settings, "[data-setting=localBackupEnabled] input"));
  ASSERT_TRUE(page_holds("settings", "document.querySelector('[data-setting=localBackupEnabled] input').checked"));
  EXPECT_TRUE(says("[LocalBackup] Starting background local backup task (dir = " + folder.string()))
      << output();
  EXPECT_TRUE(says("[LocalBackup] Backup completed: Local backup completed", 60s)) << output();
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return backups(folder).size() == 2; }, 30s))
      << "the periodic back-up wrote no file of its own\n" << output();
  stop();
  EXPECT_TRUE(open_store()->get_config().value().local_backup_enabled);
}

}  // namespace
}  // namespace tvl_person
