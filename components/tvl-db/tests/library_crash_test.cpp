#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "tvl_db/database.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_db {
namespace {

// A child changes the library in a loop and reports each change once it has
// returned; killed in the middle of a change, the store must still hold
// every reported change whole, and no record that nothing lists.
TEST(LibraryCrash, ChangesSurviveSigkillWhole) {
  tvl_testing::TempDir dir;
  int progress[2];
  ASSERT_EQ(::pipe(progress), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(progress[0]);
    OpenOptions options;
    options.credentials.use_keyring = false;
    auto db = Database::open(dir.path().string(), options);
    if (!db) ::_exit(2);
    auto root = (*db)->create_root_group();
    if (!root) ::_exit(3);
    for (int i = 0;; ++i) {
      auto group = (*db)->create_group("g" + std::to_string(i), *root);
      if (!group) ::_exit(4);
      auto snippet = (*db)->create_snippet(
          group->key, R"({"description":"s","public":false,"files":[)"
                      R"({"filename":"a","content":"x","env":"plain","abbr":"a"},)"
                      R"({"filename":"b","content":"y","env":"plain","abbr":"b"}]})");
      if (!snippet) ::_exit(5);
      if (i % 3 == 0 && !(*db)->delete_group(group->key)) ::_exit(6);
      if (::write(progress[1], &i, sizeof i) != sizeof i) ::_exit(7);
    }
  }
  ::close(progress[1]);
  int last = -1;
  for (int n = 0; n < 40; ++n) {
    ASSERT_EQ(::read(progress[0], &last, sizeof last), static_cast<ssize_t>(sizeof last));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(progress[0]);
  ASSERT_TRUE(WIFSIGNALED(status));

  OpenOptions options;
  options.credentials.use_keyring = false;
  auto opened = Database::open(dir.path().string(), options);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  Database& db = **opened;
  const auto groups = db.get_groups().value();
  // Every reported round left one group (two of three survive their delete).
  EXPECT_GE(groups.size() - 1, static_cast<std::size_t>((last + 1) - (last + 3) / 3));
  std::set<std::string> listed_snippets;
  std::set<std::string> listed_files;
  const auto snippets = db.get_snippets_raw().value();
  for (const auto& s : snippets) {
    listed_snippets.insert(s.key);
    listed_files.insert(s.files.begin(), s.files.end());
    EXPECT_EQ(s.files.size(), 2u);
  }
  EXPECT_EQ(db.get_with_prefix("group_id_", 999999)->size(), groups.size() - 1);
  const auto snippet_keys = db.get_with_prefix("snippet_id_", 999999).value();
  EXPECT_EQ(std::set<std::string>(snippet_keys.begin(), snippet_keys.end()), listed_snippets);
  const auto file_keys = db.get_with_prefix("file_id_", 999999).value();
  EXPECT_EQ(std::set<std::string>(file_keys.begin(), file_keys.end()), listed_files);
}

}  // namespace
}  // namespace tvl_db
