#pragma once

// The snippet library the benchmarks write into a real store. By default a
// heavy user's: 1,000 groups, 10,000 snippets and 20,000 files; a `Shape`
// gives another size, and its hooks other records (prefixes, options,
// abbreviations of another kind).

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "temp_store.h"
#include "tvl_db/database.h"
#include "tvl_models/clipboard_item.h"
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

struct Shape;

// Where a record goes, each number counting from 0 over the whole library
// in the order written (a group's snippets before its sub-groups).
struct Place {
  const Shape& shape;
  int group_no = 0;
  int snippet_no = 0;
  int snippet_in_group = 0;
  int file_no = 0;
  int file_in_snippet = 0;
  const tvl_models::Group& group;
};

// Every group has the prefix ";".
inline void marker_prefix(tvl_models::Group& group, std::mt19937&) { group.prefix = std::string(";"); }

inline std::string numbered_description(const Place& at) {
  return "Snippet number " + std::to_string(at.snippet_no);
}

// "Snippet <group>.<place in the group>".
inline std::string placed_description(const Place& at) {
  return "Snippet " + std::to_string(at.group_no) + "." + std::to_string(at.snippet_in_group);
}

// "file0.txt", "file1.md", ...: the shape's content, abbreviation "s<snippet>_<file>".
inline void numbered_file(tvl_models::File& file, const Place& at, const tvl_models::Snippet& snippet,
                   std::mt19937& rng);

// The shape of a library: top groups under the root, sub-groups under each
// of them, and snippets in every group; then how each record is filled in
// beyond its keys, its place and a group's title. The hooks draw from one
// generator seeded with `seed`, in the order the records are written, so
// the same shape always writes the same library (but for its keys).
struct Shape {
  int top_groups = kTopGroups;
  int sub_groups_each = kSubGroupsEach;
  int snippets_per_group = kSnippetsPerGroup;
  int files_per_snippet = kFilesPerSnippet;
  // The content of the snippet numbered `i`, for `numbered_file`.
  std::string (*content)(std::mt19937& rng, int i) = content_text;
  unsigned seed = 7;
  // A group's prefix and options, before its snippets are written.
  void (*group)(tvl_models::Group& group, std::mt19937& rng) = marker_prefix;
  std::string (*description)(const Place& at) = numbered_description;
  // A file's name, content, environment and abbreviation and options.
  void (*file)(tvl_models::File& file, const Place& at, const tvl_models::Snippet& snippet,
               std::mt19937& rng) = numbered_file;
};

inline void numbered_file(tvl_models::File& file, const Place& at, const tvl_models::Snippet&,
                          std::mt19937& rng) {
  const int f = at.file_in_snippet;
  // Appended piece by piece: built by `+`, GCC 12 warns of overlapping copies that cannot happen.
  std::string filename = "file";
  filename += std::to_string(f);
  filename += f == 0 ? ".txt" : ".md";
  file.filename = std::move(filename);
  file.content = at.shape.content(rng, at.snippet_no);
  file.env = std::string("plain");
  std::string abbr = "s";
  abbr += std::to_string(at.snippet_no);
  abbr += '_';
  abbr += std::to_string(f);
  file.abbr = std::move(abbr);
}

// Writes the library into `db` in one batch, flushed, with its triggers
// built; answers the key of its last snippet.
inline std::string fill_library(tvl_db::Database& db, const Shape& shape = {}) {
  std::mt19937 rng(shape.seed);
  const std::string root_key = db.create_root_group().value();
  tvl_models::Group root = db.get_group(root_key).value().value();
  std::vector<tvl_db::KeyWrite> writes;
  std::string some_snippet;
  int group_no = 0;
  int snippet_no = 0;
  int file_no = 0;
  auto add_group = [&](tvl_models::Group& parent, const std::string& title) {
    tvl_models::Group g;
    g.key = tvl_models::new_record_key(tvl_models::kGroupKeyPrefix);
    g.super_key = parent.key;
    g.title = title;
    shape.group(g, rng);
    parent.children.push_back(g.key);
    for (int s = 0; s < shape.snippets_per_group; ++s, ++snippet_no) {
      Place at{.shape = shape, .group_no = group_no, .snippet_no = snippet_no, .snippet_in_group = s, .group = g};
      tvl_models::Snippet snippet;
      snippet.key = tvl_models::new_record_key(tvl_models::kSnippetKeyPrefix);
      snippet.super_key = g.key;
      snippet.description = shape.description(at);
      snippet.created_at = snippet.updated_at = "2024-05-06T07:08:09+00:00";
      for (int f = 0; f < shape.files_per_snippet; ++f, ++file_no) {
        at.file_no = file_no;
        at.file_in_snippet = f;
        tvl_models::File file;
        file.key = tvl_models::new_record_key(tvl_models::kFileKeyPrefix);
        file.super_key = snippet.key;
        shape.file(file, at, snippet, rng);
        writes.push_back({file.key, file.serialize()});
        snippet.files.push_back(file.key);
      }
      writes.push_back({snippet.key, snippet.serialize()});
      g.children.push_back(snippet.key);
      some_snippet = snippet.key;
    }
    ++group_no;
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

// Writes `count` text items into the clipboard history of `db` in one
// batch, flushed, newest first a minute apart, with their hash index.
inline void fill_clipboard(tvl_db::Database& db, int count) {
  std::mt19937 rng(5);
  std::vector<tvl_db::KeyWrite> writes;
  const auto now = std::chrono::system_clock::now();
  for (int i = 0; i < count; ++i) {
    const std::string id = "clip_" + tvl_models::new_uuid();
    auto item = tvl_models::ClipboardItem::make(id, tvl_models::ClipboardItemType::kText, content_text(rng, i));
    item.create_time = now - std::chrono::minutes(i);
    writes.push_back({"clipboard:" + id, item.serialize()});
    writes.push_back({"clipboard_hash:" + item.hash, id});
  }
  db.apply(writes).value();
  db.flush().value();
}

struct Library : bench_store::TempStore {
  std::string some_snippet;

  explicit Library(const Shape& shape = {}) : TempStore("db") { some_snippet = fill_library(*db, shape); }
};

}  // namespace bench_library
