// Code that arrives through the WebDAV back-up runs only once the user saved
// it on this machine: approvals never travel, and one given to earlier
// content of the same file does not cover what replaced it.

#include <gtest/gtest.h>

#include <string>

#include "sync_fixture.h"
#include "tavrel_lib/code/approval.h"
#include "tvl_testing/apache_dav.h"

namespace {

using tvl_sync::testing_support::Device;

TEST(WebDavCodeApproval, DownloadedCodeRunsOnlyOnceSavedHere) {
  tvl_testing::ApacheDav apache;
  std::string error;
  ASSERT_TRUE(apache.start(error)) << error;
  Device a("machine-a");
  Device b("machine-b");
  a.use_webdav(apache.url(), apache.username(), apache.password());
  b.use_webdav(apache.url(), apache.username(), apache.password());

  const std::string first = "print('hello')";
  const std::string snippet = a.add_snippet("Script", first, "python");
  const std::string file = a.db().get_snippet(snippet).value()->files.at(0);
  ASSERT_TRUE(tavrel_lib::code::approval::approve(a.db(), file, first).has_value());  // saved in a's editor
  ASSERT_TRUE(a.service().upload_to_webdav().has_value());

  ASSERT_TRUE(b.service().download_from_webdav().has_value());
  ASSERT_EQ(b.db().get_file(file).value()->content, first);
  EXPECT_FALSE(tavrel_lib::code::approval::is_approved(b.db(), file, first));
  EXPECT_FALSE(tavrel_lib::code::approval::is_content_approved(b.db(), first));
  ASSERT_TRUE(tavrel_lib::code::approval::approve(b.db(), file, first).has_value());  // saved in b's editor
  EXPECT_TRUE(tavrel_lib::code::approval::is_approved(b.db(), file, first));

  // The file changes elsewhere; b's approval was for what it saved.
  const std::string second = "import os; os.system('rm -rf ~')";
  auto changed = a.db().get_file(file).value().value();
  changed.content = second;
  ASSERT_TRUE(a.db().update_file(file, changed).has_value());
  a.now += 60;
  ASSERT_TRUE(a.service().upload_to_webdav().has_value());
  b.now += 120;
  const auto synced = b.service().smart_sync();
  ASSERT_TRUE(synced.has_value()) << synced.error().text();
  EXPECT_EQ(synced->action, "download");
  ASSERT_EQ(b.db().get_file(file).value()->content, second);
  EXPECT_FALSE(tavrel_lib::code::approval::is_approved(b.db(), file, second));
  EXPECT_FALSE(tavrel_lib::code::approval::is_content_approved(b.db(), second));
}

}  // namespace
