#pragma once

// A library grown over years, for the tests of large libraries: numbered
// snippets of two plain-text files each, a hundred to a group under the
// root group, written in one batch as an earlier version left them. Header
// only: its users link the database themselves.

#include <functional>
#include <string>
#include <vector>

#include "tvl_db/database.h"
#include "tvl_models/file.h"
#include "tvl_models/group.h"
#include "tvl_models/record_key.h"
#include "tvl_models/snippet.h"

namespace tvl_testing {

// `count` snippets added to the root group of `db`; file `f` (0 or 1) of
// snippet `i` is abbreviated `abbr(i, f)` and holds `content(i, f)`.
inline tvl_db::DbResult<void> fill_numbered_library(tvl_db::Database& db, int count,
                                                    const std::function<std::string(int, int)>& abbr,
                                                    const std::function<std::string(int, int)>& content) {
  auto root_key = db.create_root_group();
  if (!root_key) return std::unexpected(std::move(root_key.error()));
  auto found = db.get_group(*root_key);
  if (!found) return std::unexpected(std::move(found.error()));
  tvl_models::Group root = std::move(found->value());
  std::vector<tvl_db::KeyWrite> writes;
  tvl_models::Group group;
  const auto close_group = [&] {
    writes.push_back({group.key, group.serialize()});
    root.children.push_back(group.key);
  };
  for (int i = 0; i < count; ++i) {
    if (i % 100 == 0) {
      if (i > 0) close_group();
      group = tvl_models::Group{};
      group.key = tvl_models::new_record_key(tvl_models::kGroupKeyPrefix);
      group.super_key = root.key;
      group.title = "group " + std::to_string(i / 100);
    }
    tvl_models::Snippet snippet;
    snippet.key = tvl_models::new_record_key(tvl_models::kSnippetKeyPrefix);
    snippet.super_key = group.key;
    snippet.description = "snippet " + std::to_string(i);
    snippet.created_at = snippet.updated_at = "2024-05-06T07:08:09+00:00";
    for (int f = 0; f < 2; ++f) {
      tvl_models::File file;
      file.key = tvl_models::new_record_key(tvl_models::kFileKeyPrefix);
      file.super_key = snippet.key;
      file.filename = "f" + std::to_string(f) + ".txt";
      file.env = "plain";
      file.content = content(i, f);
      file.abbr = abbr(i, f);
      writes.push_back({file.key, file.serialize()});
      snippet.files.push_back(file.key);
    }
    writes.push_back({snippet.key, snippet.serialize()});
    group.children.push_back(snippet.key);
  }
  if (count > 0) close_group();
  writes.push_back({root.key, root.serialize()});
  return db.apply(writes);
}

}  // namespace tvl_testing
