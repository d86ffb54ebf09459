// The libraries of the other accounts, found by the parents their records
// name.

#include "other_libraries.h"

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "share_out.h"
#include "tvl_db/library.h"
#include "tvl_models/file.h"
#include "tvl_models/group.h"
#include "tvl_models/json/io.h"
#include "tvl_models/snippet.h"

namespace tvl_db {
namespace {

namespace json = tvl_models::json;

// The parent a stored record names, read without the rest of it: a file's
// content is most of a library's bytes. None for a record that does not
// read, which no walk reaches.
template <class T>
std::optional<std::string> parent_named(std::string_view text) {
  std::optional<std::string> parent;
  bool object = false;
  auto read = json::detail::read_text(text, [&](json::Reader& r) -> json::Result<void> {
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != json::ValueKind::kObject) return {};
    object = true;
    if (auto entered = r.enter_object("an object"); !entered) return entered;
    for (;;) {
      auto key = r.next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) return {};
      if (**key != "superKey") {
        if (auto skipped = r.skip(); !skipped) return skipped;
        continue;
      }
      if (parent) return std::unexpected(r.duplicate_field("superKey"));
      auto value = r.take_string("a string");
      if (!value) return std::unexpected(std::move(value.error()));
      parent = std::string(*value);
    }
  });
  if (object) return read ? parent : std::nullopt;
  // The record's members in order: read whole.
  auto whole = T::from_json(text);
  if (!whole) return std::nullopt;
  return std::move(whole->super_key);
}

// A record as one read of the store holds it.
struct StoredRecord {
  std::string_view key;
  std::string_view text;
};

// The fewest records whose parents are worth a thread of their own.
constexpr std::size_t kParentsPerRun = 2048;

// The parents `records` name, read on a few threads.
template <class T>
std::vector<std::optional<std::string>> parents_named(std::span<const StoredRecord> records) {
  std::vector<std::optional<std::string>> parents(records.size());
  share_out(records.size(), runs_for(records.size(), kParentsPerRun), [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) parents[i] = parent_named<T>(records[i].text);
  });
  return parents;
}

}  // namespace

DbResult<void> OtherLibraries::refused(std::string_view key, std::string_view done) {
  return std::unexpected(DbError::invalid_operation(
      fmt::format("Backup record {} belongs to another account's library; nothing was {}", key, done)));
}

Store::Result<OtherLibraries> OtherLibraries::read(Store& store, std::string_view root_key) {
  OtherLibraries out;
  // One read for them all, whose texts stay where they lie in the map
  // until the records kept are offered.
  auto reader = store.reader();
  if (!reader) return std::unexpected(std::move(reader.error()));
  const auto records_of = [&](std::string_view prefix) -> Store::Result<std::vector<StoredRecord>> {
    std::vector<StoredRecord> records;
    auto scanned = reader->scan(prefix, [&](std::string_view key, std::string_view text) {
      records.push_back({key, text});
      return true;
    });
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    return records;
  };
  auto roots = records_of(tvl_models::kRootGroupKeyPrefix);
  if (!roots) return std::unexpected(std::move(roots.error()));
  std::erase_if(*roots, [&](const StoredRecord& r) { return r.key == root_key; });
  // A single account's library, the one replaced: nothing more to read.
  if (roots->empty()) return out;
  std::unordered_set<std::string_view> tops;
  for (const auto& root : *roots) tops.insert(root.key);

  // Each group's parent, then whether its line of parents reaches another
  // root, settled once per group; a line that loops reaches none.
  auto groups = records_of(tvl_models::kGroupKeyPrefix);
  if (!groups) return std::unexpected(std::move(groups.error()));
  const auto group_parents = parents_named<Group>(*groups);
  std::unordered_map<std::string_view, std::size_t> group_at;
  for (std::size_t i = 0; i < groups->size(); ++i) group_at.emplace((*groups)[i].key, i);
  enum class Reach : std::uint8_t { kOpen, kOnLine, kOther, kNone };
  std::vector<Reach> reach(groups->size(), Reach::kOpen);
  std::vector<std::size_t> line;
  for (std::size_t start = 0; start < groups->size(); ++start) {
    line.clear();
    Reach found = Reach::kNone;
    std::size_t at = start;
    for (;;) {
      if (reach[at] != Reach::kOpen) {
        // Settled, or a loop.
        if (reach[at] != Reach::kOnLine) found = reach[at];
        break;
      }
      reach[at] = Reach::kOnLine;
      line.push_back(at);
      const auto& parent = group_parents[at];
      if (!parent) break;
      if (tops.contains(*parent)) {
        found = Reach::kOther;
        break;
      }
      const auto next = group_at.find(*parent);
      if (next == group_at.end()) break;
      at = next->second;
    }
    for (const auto i : line) reach[i] = found;
  }
  std::vector<StoredRecord> kept(roots->begin(), roots->end());
  for (std::size_t i = 0; i < groups->size(); ++i) {
    if (reach[i] != Reach::kOther) continue;
    kept.push_back((*groups)[i]);
    tops.insert((*groups)[i].key);
  }

  // A snippet in one of those groups, and a file of such a snippet.
  auto snippets = records_of(tvl_models::kSnippetKeyPrefix);
  if (!snippets) return std::unexpected(std::move(snippets.error()));
  const auto snippet_parents = parents_named<Snippet>(*snippets);
  std::vector<std::string_view> kept_snippets;  // ascending, as scanned
  for (std::size_t i = 0; i < snippets->size(); ++i) {
    if (!snippet_parents[i] || !tops.contains(*snippet_parents[i])) continue;
    kept.push_back((*snippets)[i]);
    kept_snippets.push_back((*snippets)[i].key);
  }
  auto files = records_of(tvl_models::kFileKeyPrefix);
  if (!files) return std::unexpected(std::move(files.error()));
  const auto file_parents = parents_named<File>(*files);
  for (std::size_t i = 0; i < files->size(); ++i) {
    const auto& parent = file_parents[i];
    if (parent && std::ranges::binary_search(kept_snippets, std::string_view(*parent))) kept.push_back((*files)[i]);
  }
  out.library_records_ = kept.size() - roots->size();

  std::ranges::sort(kept, {}, &StoredRecord::key);
  out.keys_.reserve(kept.size());
  for (const auto& record : kept) out.keys_.emplace_back(record.key);
  // Offered as the store holds them, by the mark of the text where it is
  // valid UTF-8, which stands for it.
  out.offers_.resize(kept.size());
  share_out(kept.size(), runs_for(kept.size(), kParentsPerRun), [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      auto& offer = out.offers_[i];
      offer.key = out.keys_[i];
      offer.written = LibraryCache::mark_of_valid(kept[i].text);
      if (!offer.written) offer.text = std::string(kept[i].text);
    }
  });
  return out;
}
}  // namespace tvl_db
