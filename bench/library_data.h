#pragma once

// The snippet library at a heavy user's scale, shared by the database
// benchmarks: 1,000 groups, 10,000 snippets and 20,000 files on a real
// store in a temporary folder.

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "temp_store.h"
#include "tvl_db/database.h"
#include "tvl_models/record_key.h"

namespace bench_library {

constexpr int kTopGroups = 100;
constexpr int kSubGroupsEach = 9;      // 100 + 900 = 1,000 groups
constexpr int kSnippetsPerGroup = 10;  // 10,000 snippets
constexpr int kFilesPerSnippet = 2;    // 20,000 files

inline std::string content_text(std::mt19937& rng, int i) {
  static const char* words[] = {"Dear",    "team,",   "thanks", "for",     "the",      "update.",
                                "Best",    "regards", "café",   "meeting", "tomorrow", "{{date}}",
                                "address", "invoice", "Hello",  "project", "schedule", "deadline"};
  std::uniform_int_distribution<int> count(15, 60);
  std::uniform_int_distribution<std::size_t> word(0, std::size(words) - 1);
  std::string text = "Snippet " + std::to_string(i) + ":";
  for (int n = count(rng); n > 0; --n) {
    text += ' ';
    text += words[word(rng)];
  }
  return text;
}

// The shape of a library: top groups under the root, sub-groups under each
// of them, and snippets in every group.
struct Shape {
  int top_groups = kTopGroups;
  int sub_groups_each = kSubGroupsEach;
  int snippets_per_group = kSnippetsPerGroup;
  int files_per_snippet = kFilesPerSnippet;
  // The content of the snippet numbered `i`.
  std::string (*content)(std::mt19937& rng, int i) = content_text;
};

// Writes the library into `db` in one batch, flushed, with its triggers
// built; answers the key of one of its snippets.
inline std::string fill_library(tvl_db::Database& db, const Shape& shape = {}) {
  std::mt19937 rng(7);
  const std::string root_key = db.create_root_group().value();
  tvl_models::Group root = db.get_group(root_key).value().value();
  std::vector<tvl_db::KeyWrite> writes;
  std::string some_snippet;
  int snippet_no = 0;
  auto add_group = [&](tvl_models::Group& parent, const std::string& title) {
    tvl_models::Group g;
    g.key = tvl_models::new_record_key(tvl_models::kGroupKeyPrefix);
    g.super_key = parent.key;
    g.title = title;
    g.prefix = ";";
    parent.children.push_back(g.key);
    for (int s = 0; s < shape.snippets_per_group; ++s, ++snippet_no) {
      tvl_models::Snippet snippet;
      snippet.key = tvl_models::new_record_key(tvl_models::kSnippetKeyPrefix);
      snippet.super_key = g.key;
      snippet.description = "Snippet number " + std::to_string(snippet_no);
      snippet.created_at = snippet.updated_at = "2024-05-06T07:08:09+00:00";
      for (int f = 0; f < shape.files_per_snippet; ++f) {
        tvl_models::File file;
        file.key = tvl_models::new_record_key(tvl_models::kFileKeyPrefix);
        file.super_key = snippet.key;
        file.filename = "file" + std::to_string(f) + (f == 0 ? ".txt" : ".md");
        file.content = shape.content(rng, snippet_no);
        file.env = "plain";
        file.abbr = "s" + std::to_string(snippet_no) + "_" + std::to_string(f);
        writes.push_back({file.key, file.serialize()});
        snippet.files.push_back(file.key);
      }
      writes.push_back({snippet.key, snippet.serialize()});
      g.children.push_back(snippet.key);
      some_snippet = snippet.key;
    }
    return g;
  };
  for (int t = 0; t < shape.top_groups; ++t) {
    tvl_models::Group top = add_group(root, "Group " + std::to_string(t));
    for (int s = 0; s < shape.sub_groups_each; ++s) {
      tvl_models::Group sub = add_group(top, "Sub " + std::to_string(t) + "." + std::to_string(s));
      writes.push_back({sub.key, sub.serialize()});
    }
    writes.push_back({top.key, top.serialize()});
  }
  writes.push_back({root.key, root.serialize()});
  (void)db.apply(writes);
  (void)db.flush();
  (void)db.reset_triggers();
  return some_snippet;
}

struct Library : bench_store::TempStore {
  std::string some_snippet;

  explicit Library(const Shape& shape = {}) : TempStore("db") { some_snippet = fill_library(*db, shape); }
};

}  // namespace bench_library
