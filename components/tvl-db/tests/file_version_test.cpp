#include <gtest/gtest.h>

#include "library_fixture.h"

namespace tvl_db {
namespace {

using testing_support::LibraryTest;
using testing_support::ok;

class FileVersionTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    file_key_ = add_snippet(root_, "s", {"a"}).files[0];
  }
  std::optional<FileVersion> save(const std::string& content, const std::string& source) {
    return ok(db_->create_file_version({file_key_, content, source}));
  }
  std::string file_key_;
};

TEST_F(FileVersionTest, RulesAgainstClutter) {
  const struct {
    const char* first_source;
    const char* second_source;
    bool same_text;
    int seconds_apart;
    bool made;
  } cases[] = {
      {"manual", "autosave", true, 60, false},  // unchanged text, whatever the sources
      {"autosave", "manual", true, 0, false},
      {"autosave", "autosave", false, 10, false},
      {"autosave", "autosave", false, 15, true},
      {"autosave", "autosave", false, 16, true},
      {"autosave", "manual", false, 0, true},
      {"manual", "autosave", false, 0, true},
  };
  int round = 0;
  for (const auto& c : cases) {
    const std::string text = "text " + std::to_string(round++);
    ASSERT_TRUE(save(text, c.first_source).has_value());  // a new text is always saved
    advance(std::chrono::seconds(c.seconds_apart));
    const auto second = save(c.same_text ? text : text + "!", c.second_source);
    EXPECT_EQ(second.has_value(), c.made) << c.first_source << " " << c.second_source << " "
                                          << c.seconds_apart;
    advance(std::chrono::minutes(1));
  }
}

TEST_F(FileVersionTest, VersionRecordAndMissingFile) {
  advance(std::chrono::milliseconds(250));
  const FileVersion v = save("hello", "manual").value();
  EXPECT_TRUE(v.key.starts_with("file_version_id_" + file_key_ + "_"));
  EXPECT_EQ(v.file_key, file_key_);
  EXPECT_EQ(v.filename, "a.txt");
  EXPECT_EQ(v.env, "plain");
  EXPECT_EQ(v.created_at, "2024-05-06T07:08:09.250+00:00");
  EXPECT_EQ(ok(db_->get_file_version(v.key)), v);

  auto missing = db_->create_file_version({"file_id_none", "x", "manual"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "Not found: File not found: file_id_none");
  ok(db_->delete_file_versions("file_id_none"));
}

TEST_F(FileVersionTest, KeepsTheNewestFifty) {
  for (int i = 0; i < 51; ++i) {
    ASSERT_TRUE(save("v" + std::to_string(i), "manual").has_value());
    advance(std::chrono::seconds(1));
  }
  const auto all = ok(db_->list_file_versions(file_key_, 0));
  ASSERT_EQ(all.size(), 50u);
  EXPECT_EQ(all.front().content, "v50");
  EXPECT_EQ(all.back().content, "v1");
  EXPECT_EQ(ok(db_->list_file_versions(file_key_, 3)).size(), 3u);
}

TEST_F(FileVersionTest, FilesWithPrefixKeysKeepTheirOwnVersions) {
  // A file key that begins with another file's key.
  File longer = file(file_key_).value();
  longer.key = file_key_ + "0";
  ok(db_->put(longer.key, longer.serialize()));
  save("short", "manual");
  ok(db_->create_file_version({longer.key, "long", "manual"}));
  EXPECT_EQ(ok(db_->list_file_versions(file_key_, 0)).size(), 1u);
  EXPECT_EQ(ok(db_->list_file_versions(longer.key, 0)).size(), 1u);
  ok(db_->delete_file_versions(file_key_));
  EXPECT_EQ(ok(db_->list_file_versions(longer.key, 0)).size(), 1u);
  EXPECT_EQ(ok(db_->list_file_versions(file_key_, 0)).size(), 0u);
}

}  // namespace
}  // namespace tvl_db
