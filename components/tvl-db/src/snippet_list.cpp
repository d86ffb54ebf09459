// The snippet list as one JSON text, written where the records lie in the
// store's map: the tree walked in one read, then its snippets read, their
// files checked and each written out on a few threads side by side.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "database_state.h"
#include "orvane_utils/log.h"
#include "pages_read.h"
#include "records.h"
#include "tree_walk.h"
#include "tvl_db/database.h"
#include "tvl_db/unicode_text.h"

namespace tvl_db {
namespace {

// The records of one read of the store, each text where it lies in the map
// and made valid UTF-8 as `Database::get` makes it; the pages of every text
// handed out are noted for giving back. A text stays valid until the next
// call, which may reuse the room of a repaired one. One thread's own.
class ListedRecords {
 public:
  ListedRecords(const Database& db, const Store::Reader& reader, detail::PagesRead& pages)
      : db_(&db), reader_(&reader), pages_(&pages) {}

  DbResult<std::optional<std::string_view>> get(std::string_view key) const {
    auto stored = reader_->get(key);
    if (!stored) return std::unexpected(DbError::store(stored.error()));
    if (!*stored) return std::optional<std::string_view>{};
    pages_->add(**stored);
    return std::optional<std::string_view>(valid_utf8_view(**stored, repaired_));
  }
  const Database& db() const { return *db_; }

 private:
  const Database* db_;
  const Store::Reader* reader_;
  detail::PagesRead* pages_;
  mutable std::string repaired_;
};

// What the walks ask of a source: the handle whose unreadable records are
// logged, and that a group which does not read is left out, as every read
// of the library leaves it out.
const Database& database_of(const ListedRecords& records) { return records.db(); }
bool leaves_out_unreadable_groups(const ListedRecords&) { return true; }

// The fewest snippets worth a thread of their own, and the most threads.
constexpr std::size_t kListPerThread = 4096;
constexpr std::size_t kListMostThreads = 8;

void list_give_back(detail::PagesRead& pages) {
  if (auto released = pages.give_back(); !released) {
    orvane_utils::log::warn("tvl_db", "[Library] {}", released.error());
  }
}

// The keys of the snippets under the group `root_key`, depth first, as
// `get_snippets` meets them (a key listed twice, twice).
DbResult<std::vector<std::string>> listed_snippet_keys(const ListedRecords& records, const std::string& root_key) {
  std::vector<std::string> listed;
  auto root = read_record<Group>(records, root_key);
  if (!root) return std::unexpected(std::move(root.error()));
  if (!*root) return listed;
  auto done = walk_tree(
      records, std::move(**root), is_any_group_key, [](const Group&) -> DbResult<void> { return {}; },
      [&](const Group&, const std::string& child) -> DbResult<void> {
        if (keys::is_snippet(child) || keys::is_shared_snippet(child)) listed.push_back(child);
        return {};
      });
  if (!done) return std::unexpected(std::move(done.error()));
  return listed;
}

// Whether the file under `key` is live (stored, reads, valid 1), as
// `live_files` judges it: one that does not read is not, and is logged.
bool listed_file_is_live(const ListedRecords& records, std::string_view key) {
  auto text = records.get(key);
  if (!text) {
    skip_unreadable(records, key, text.error());
    return false;
  }
  if (!*text) return false;
  auto file = File::summary_from_json(**text);
  if (!file) {
    skip_unreadable(records, key, DbError::serialization(file.error().text()));
    return false;
  }
  return file->valid == 1;
}

// The snippets of `listed` that read and that `keep` accepts, each with its
// live files, written one after the other with commas between them.
DbResult<void> write_listed_part(const ListedRecords& records, std::span<const std::string> listed,
                                 const std::function<bool(const std::string&)>& keep, std::string& out) {
  for (const auto& key : listed) {
    auto snippet = read_record<Snippet>(records, key);
    if (!snippet) {
      if (skip_unreadable(records, key, snippet.error())) continue;
      return std::unexpected(std::move(snippet.error()));
    }
    if (!*snippet || !keep((*snippet)->super_key)) continue;
    auto& files = (*snippet)->files;
    std::erase_if(files, [&](const std::string& file_key) { return !listed_file_is_live(records, file_key); });
    if (!out.empty()) out.push_back(',');
    out += (*snippet)->serialize();
  }
  return {};
}

}  // namespace

DbResult<std::string> Library::snippets_text(const std::function<bool(const std::string&)>& keep) const {
  const Database& db = whole(this);
  Store& store = *db_state(this).store;
  // This thread's read walks the tree and writes the first part; each
  // other part is written on a thread of its own, in a read opened there
  // (a thread holds one read at a time), or here after the others where
  // that read sees another store than this one: a write landed between.
  auto read = store.reader();
  if (!read) return std::unexpected(DbError::store(read.error()));
  const std::uint64_t seen = read->seen_transaction();
  std::vector<std::string> listed;
  {
    detail::PagesRead pages(store);
    ListedRecords records(db, *read, pages);
    auto walked = listed_snippet_keys(records, keys::root_group(db.get_user_id()));
    list_give_back(pages);
    if (!walked) return std::unexpected(std::move(walked.error()));
    listed = std::move(*walked);
  }
  const std::size_t hardware = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  const std::size_t threads =
      std::clamp<std::size_t>(listed.size() / kListPerThread, 1, std::min(kListMostThreads, hardware));

  std::vector<std::string> parts(threads);
  std::vector<DbResult<void>> done(threads);
  std::vector<char> left_here(threads, 0);
  // The pages are given back once every part is written, not as each part
  // goes: the snippets lie all over the map, so that the stretch of a
  // thousand of them was nearly the whole map, given back under the other
  // parts' reads, which then read it in again (half the time of a list at
  // 100,000 snippets went to that).
  std::vector<detail::PagesRead> pages(threads, detail::PagesRead(store));
  const auto write_part = [&](std::size_t part, const Store::Reader& in) {
    const std::span<const std::string> all(listed);
    const std::size_t first = all.size() * part / threads;
    const std::size_t last = all.size() * (part + 1) / threads;
    try {
      ListedRecords records(db, in, pages[part]);
      done[part] = write_listed_part(records, all.subspan(first, last - first), keep, parts[part]);
    } catch (const std::exception& e) {
      done[part] = std::unexpected(DbError::plain(std::string("cannot write the snippet list: ") + e.what()));
    }
  };
  const auto write_apart = [&](std::size_t part) {
    auto own = store.reader();
    if (!own || own->seen_transaction() != seen) {
      left_here[part] = 1;
      return;
    }
    write_part(part, *own);
  };
  {
    std::vector<std::jthread> others;
    others.reserve(threads - 1);
    for (std::size_t part = 1; part < threads; ++part) {
      try {
        others.emplace_back(write_apart, part);
      } catch (const std::exception&) {
        // No thread could be had: this one writes that part too.
        left_here[part] = 1;
      }
    }
    write_part(0, *read);
  }
  for (std::size_t part = 1; part < threads; ++part) {
    if (left_here[part] != 0) write_part(part, *read);
  }
  for (auto& read_pages : pages) list_give_back(read_pages);
  for (auto& result : done) {
    if (!result) return std::unexpected(std::move(result.error()));
  }
  std::size_t size = 2;
  for (const auto& part : parts) size += part.size() + 1;
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (auto& part : parts) {
    if (part.empty()) continue;
    if (out.size() > 1) out.push_back(',');
    out += part;
    std::string().swap(part);
  }
  out.push_back(']');
  return out;
}

}  // namespace tvl_db
