#pragma once

// One machine of the gist sync tests: a real store in a temporary folder
// with its root group, its settings pointed at a code-host fake on
// 127.0.0.1, and the engine over them.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tvl_db/database.h"
#include "tvl_sync/gist_sync.h"
#include "tvl_sync/sync_lock.h"
#include "tvl_testing/gist_host_fake.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_sync::testing_support {

using Host = tvl_testing::GistHostFake::Host;

inline const char* host_name(Host host) {
  switch (host) {
    case Host::kGitHub:
      return "GitHub";
    case Host::kGitee:
      return "Gitee";
    case Host::kGitLab:
      return "GitLab";
  }
  return "";
}

// The route prefix of a host's gists, as the fake names routes.
inline std::string gists_route(Host host) {
  switch (host) {
    case Host::kGitHub:
      return "/gists";
    case Host::kGitee:
      return "/api/v5/gists";
    case Host::kGitLab:
      return "/api/v4/snippets";
  }
  return "";
}

struct FileSpec {
  std::string name;
  std::string content;
  std::string abbr;
  std::vector<std::string> voice_alias;
};

class Machine {
 public:
  Machine() {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto opened = tvl_db::Database::open((dir_.path() / "db").string(), options);
    EXPECT_TRUE(opened.has_value()) << opened.error().text();
    db_ = std::move(*opened);
    root_ = db_->create_root_group().value();
  }

  tvl_db::Database& db() { return *db_; }
  const std::shared_ptr<tvl_db::Database>& handle() { return db_; }
  const std::string& root() const { return root_; }
  SyncLock& lock() { return lock_; }

  // The settings of a signed-in account on `fake`.
  void use(Host host, const tvl_testing::GistHostFake& fake,
           const std::string& token = "fake-token") {
    host_ = host;
    gitee_base_ = fake.api_base();
    EXPECT_TRUE(db_->update_config([&](tvl_models::Config& c) {
                     switch (host) {
                       case Host::kGitHub:
                         c.account_type = "github";
                         c.github_token = token;
                         c.github_api_base = fake.api_base();
                         break;
                       case Host::kGitee:
                         c.account_type = "gitee";
                         c.gitee_token = token;
                         break;
                       case Host::kGitLab:
                         c.account_type = "gitlab";
                         c.gitlab_token = token;
                         c.gitlab_url = fake.api_base();
                         break;
                     }
                   })
                    .has_value());
  }

  GistSync engine() {
    GistSyncOptions options;
    options.hosts.gitee_api_base = gitee_base_;
    options.now = [] { return std::int64_t{1'767'225'600}; };
    return GistSync(db_, std::move(options));
  }

  // A group path under the root, made where missing; its last group's key.
  std::string group(const std::string& path) {
    return engine().ensure_group_path(path, root_).value();
  }

  // A snippet of `files` in `group_key` (the root when empty) as the user
  // makes it: in a code-host account it is created locally (flag 1).
  std::string add_snippet(const std::string& description, const std::vector<FileSpec>& files,
                          const std::string& group_key = "") {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& f : files) {
      list.push_back(
          {{"filename", f.name}, {"content", f.content}, {"env", "plain"}, {"abbr", f.abbr}});
    }
    const nlohmann::json raw = {{"description", description}, {"files", list}, {"public", false}};
    auto made = db_->create_snippet(group_key.empty() ? root_ : group_key, raw.dump());
    EXPECT_TRUE(made.has_value()) << made.error().text();
    if (!made) return {};
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (files[i].voice_alias.empty()) continue;
      auto file = db_->get_file(made->files[i]).value().value();
      file.voice_alias = files[i].voice_alias;
      EXPECT_TRUE(db_->put(file.key, file.serialize()).has_value());
    }
    return made->key;
  }

  tvl_models::Snippet snippet(const std::string& key) {
    return db_->get_snippet_raw(key).value().value();
  }
  std::optional<tvl_models::Snippet> find(const std::string& key) {
    return db_->get_snippet_raw(key).value();
  }

  // Rewrites the stored record as `change` says, behind the library's back.
  template <class Change>
  void poke(const std::string& key, Change change) {
    auto s = snippet(key);
    change(s);
    ASSERT_TRUE(db_->put(key, s.serialize()).has_value());
  }

  // The snippet's live files by name: content.
  std::map<std::string, std::string> files(const std::string& key) {
    std::map<std::string, std::string> out;
    const auto files = db_->get_files_by_snippet(snippet(key).files).value();
    for (const auto& f : files) out[f.filename] = f.content;
    return out;
  }

  // The snippet whose gist is `gid`; none when none is.
  std::optional<tvl_models::Snippet> by_gid(const std::string& gid) {
    auto snippets = db_->get_snippets_raw().value();
    for (auto& s : snippets) {
      if (s.gid == gid) return s;
    }
    return std::nullopt;
  }

  std::size_t snippet_count() { return db_->get_snippets_raw().value().size(); }

 private:
  tvl_testing::TempDir dir_;
  std::shared_ptr<tvl_db::Database> db_;
  std::string root_;
  SyncLock lock_;
  Host host_ = Host::kGitHub;
  std::string gitee_base_;
};

// A gist's description as a person reads it, without the metadata a
// GitLab snippet carries after it.
inline std::string shown(const std::string& description) {
  return description.substr(0, description.find("|-|"));
}

// The metadata file of a gist the program made.
inline std::string meta(const std::string& tag, const std::string& description,
                        const std::map<std::string, std::string>& abbrs = {}) {
  nlohmann::json files = nlohmann::json::object();
  for (const auto& [name, abbr] : abbrs)
    files[name] = {{"env", "plain"}, {"abbr", abbr}, {"voice_alias", nlohmann::json::array()}};
  return nlohmann::json{{"files", files}, {"tag", tag}, {"description", description}}.dump();
}

}  // namespace tvl_sync::testing_support
