#pragma once

// A real store in a temporary folder with a root group for the local
// account and a clock the test moves by hand.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tvl_db/database.h"
#include "tvl_models/file.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_db::testing_support {

// Unwraps a result, failing the test with the error's text.
template <class T>
T ok(DbResult<T> result) {
  EXPECT_TRUE(result.has_value()) << result.error().text();
  if (!result) return T{};
  return std::move(*result);
}

inline void ok(DbResult<void> result) {
  EXPECT_TRUE(result.has_value()) << result.error().text();
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenOptions options;
    options.credentials.use_keyring = false;
    options.clock = [this] {
      return tvl_models::TimePoint(std::chrono::nanoseconds(clock_ns_.load()));
    };
    auto opened = Database::open(dir_.path().string(), options);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    db_ = std::move(*opened);
    root_ = ok(db_->create_root_group());
  }

  void advance(std::chrono::nanoseconds by) { clock_ns_ += by.count(); }

  // The settings the library acts on.
  void use_settings(std::string_view account_type, const std::vector<std::string>& trigger_keys = {},
                    bool enable_need_trigger_key = false) {
    ok(db_->update_config([&](Config& c) {
      c.account_type = std::string(account_type);
      c.trigger_keys = trigger_keys;
      c.enable_need_trigger_key = enable_need_trigger_key;
    }));
  }

  static FileInput file_input(std::string abbr, std::string content,
                              std::string filename = "a.txt") {
    FileInput in;
    in.filename = std::move(filename);
    in.content = std::move(content);
    in.env = "plain";
    in.abbr = std::move(abbr);
    return in;
  }

  // A snippet in `group` with one file per abbreviation.
  Snippet add_snippet(const std::string& group, const std::string& description,
                      const std::vector<std::string>& abbrs = {"abbr"}) {
    std::string files;
    for (const auto& a : abbrs) {
      if (!files.empty()) files += ",";
      files += R"({"filename":")" + a + R"(.txt","content":"text of )" + a + R"(","env":"plain","abbr":")" +
               a + R"("})";
    }
    return ok(db_->create_snippet(
        group, R"({"description":")" + description + R"(","files":[)" + files + R"(],"public":false})"));
  }

  std::string add_group(const std::string& title, const std::string& parent) {
    return ok(db_->create_group(title, parent)).key;
  }

  // A handle on a copy of the store in `copy`, which has built nothing
  // yet: what it answers is what a walk from scratch gives.
  std::unique_ptr<Database> fresh_copy(const tvl_testing::TempDir& copy, OpenOptions options = {}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      const auto to = copy.path() / std::filesystem::relative(entry.path(), dir_.path());
      if (entry.is_directory()) {
        std::filesystem::create_directories(to);
      } else if (entry.path().filename() != "lock.mdb") {
        std::filesystem::copy_file(entry.path(), to);
      }
    }
    options.credentials.use_keyring = false;
    auto fresh = Database::open(copy.path().string(), options);
    EXPECT_TRUE(fresh.has_value()) << fresh.error().text();
    return fresh ? std::move(*fresh) : nullptr;
  }

  Group group(const std::string& key) { return ok(db_->get_group(key)).value_or(Group{}); }
  std::optional<Snippet> snippet_raw(const std::string& key) { return ok(db_->get_snippet_raw(key)); }
  std::optional<File> file(const std::string& key) { return ok(db_->get_file(key)); }
  // Every name `visit_file_names` hands out for `keys`.
  std::vector<FileName> names_of(const std::vector<std::string>& keys) {
    std::vector<FileName> names;
    ok(db_->visit_file_names(keys, [&](const FileName& name) {
      names.push_back(name);
      return true;
    }));
    return names;
  }
  bool present(const std::string& key) { return ok(db_->get(key)).has_value(); }
  std::size_t count(std::string_view prefix) { return ok(db_->get_with_prefix(prefix, 999999)).size(); }

  tvl_testing::TempDir dir_;
  // 2024-05-06T07:08:09Z
  std::atomic<std::int64_t> clock_ns_{1714979289LL * 1000000000LL};
  std::unique_ptr<Database> db_;
  std::string root_;
};

}  // namespace tvl_db::testing_support
