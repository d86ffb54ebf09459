#include "trigger_table.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <latch>
#include <mutex>
#include <system_error>
#include <thread>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "database_state.h"
#include "database_steps.h"
#include "key_space.h"
#include "library_snapshot.h"
#include "records.h"
#include "share_out.h"
#include "tree_walk.h"
#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "tvl_db/unicode_text.h"

namespace tvl_db::trigger_table {
namespace {

// The first value: a version byte, the basis the list was built on (the
// account, the settings' trigger keys and whether one is needed) and the
// number of entries. Each value after it: a version byte, the layout of
// the entries' images (`TriggerEntry::kImageLayout`), the size of the
// images (a variable-length number), the images of its entries one after
// another (`TriggerEntry::ImagesWriter`: the files of one snippet hold its
// key once), then its entries' contexts (`ContextsWritten`), one for each
// stretch of entries that share it: each text as its length and its bytes,
// each optional text as a byte saying whether it is there, each list as its
// length and its texts. A run's entries are read with one copy of their
// images, not text by text. A table of another version or layout is not
// read (version 4 named a context for each entry on its own, version 3
// held each entry's texts as lengths and bytes, version 2 its whole file
// record and its group's options; layout 2 stated no image's size, layout
// 1 had 32-bit ends and every text in full): the start builds the list
// whole and writes the table again.
constexpr char kVersion = 5;
constexpr std::size_t kEntriesPerValue = 1024;
constexpr std::size_t kMostReadingThreads = 8;
constexpr std::size_t kRunsPerThread = 4;

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  void number(std::uint64_t n) {
    while (n >= 0x80) {
      out_.push_back(static_cast<char>((n & 0x7f) | 0x80));
      n >>= 7;
    }
    out_.push_back(static_cast<char>(n));
  }
  void text(std::string_view s) {
    number(s.size());
    out_.append(s);
  }
  void optional(std::optional<std::string_view> s) {
    out_.push_back(s ? 1 : 0);
    if (s) text(*s);
  }
  template <class Texts>
  void texts(const Texts& list) {
    number(std::ranges::size(list));
    for (const std::string_view s : list) text(s);
  }
  void expand_in(const tvl_models::ExpandIn& scope) {
    text(scope.type);
    texts(scope.value);
  }

 private:
  std::string& out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool done() const { return at_ == in_.size(); }
  std::size_t left() const { return in_.size() - at_; }
  bool number(std::uint64_t& n) {
    n = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ == in_.size()) return false;
      const auto byte = static_cast<unsigned char>(in_[at_++]);
      n |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }
  bool byte(unsigned char& b) {
    if (at_ == in_.size()) return false;
    b = static_cast<unsigned char>(in_[at_++]);
    return true;
  }
  bool text(std::string& s) {
    std::uint64_t size = 0;
    if (!number(size) || size > in_.size() - at_) return false;
    s.assign(in_.substr(at_, size));
    at_ += size;
    return true;
  }
  bool skip_text() {
    std::uint64_t size = 0;
    if (!number(size) || size > in_.size() - at_) return false;
    at_ += size;
    return true;
  }
  bool optional(std::optional<std::string>& s) {
    unsigned char there = 0;
    if (!byte(there) || there > 1) return false;
    if (there == 0) {
      s.reset();
      return true;
    }
    return text(s.emplace());
  }
  bool texts(std::vector<std::string>& list) {
    std::uint64_t size = 0;
    // Each text takes a byte at least.
    if (!number(size) || size > in_.size() - at_) return false;
    list.resize(size);
    return std::ranges::all_of(list, [&](std::string& s) { return text(s); });
  }
  bool expand_in(tvl_models::ExpandIn& scope) { return text(scope.type) && texts(scope.value); }
  // The next `size` bytes as they lie.
  bool bytes(std::uint64_t size, std::string_view& out) {
    if (size > in_.size() - at_) return false;
    out = in_.substr(at_, size);
    at_ += size;
    return true;
  }

 private:
  std::string_view in_;
  std::size_t at_ = 0;
};

// Each run names the options of its entries' groups once: each stretch of
// entries that share a context gives its index among those of its run so
// far and how many entries it takes, and a context not named before follows
// them. A group's entries made by different rebuilds hold equal contexts of
// their own; one equal to the entry's before it is named as that one, so
// that they are read as one. A group's entries lie together in a run, so
// that a run of 1,024 entries names a few dozen stretches: read entry by
// entry, the contexts of 200,000 took 1.4-2.2 ms of a start's 6 on one core,
// 0.7-1.2 so.
class ContextsWritten {
 public:
  void write(Writer& w, std::span<const TriggerEntry> run) {
    std::size_t stretch = 0;
    std::size_t stretch_index = 0;
    const TriggerEntry* first = nullptr;
    const auto end_stretch = [&] {
      if (stretch == 0) return;
      w.number(stretch_index);
      w.number(stretch);
      if (stretch_index == named_) {
        ++named_;
        write_context(w, first->options());
      }
    };
    for (const TriggerEntry& e : run) {
      const std::size_t index = index_of(e);
      if (stretch > 0 && index == stretch_index) {
        ++stretch;
        continue;
      }
      end_stretch();
      stretch = 1;
      stretch_index = index;
      first = &e;
    }
    end_stretch();
  }

 private:
  // The index `e`'s context has, or takes when it is not named yet: the
  // next one.
  std::size_t index_of(const TriggerEntry& e) {
    auto [at, added] = index_.try_emplace(e.context.get(), taken_);
    if (added && taken_ > 0 && e.options() == *last_) {
      at->second = last_index_;
    } else if (added) {
      ++taken_;
    }
    last_ = &e.options();
    last_index_ = at->second;
    return at->second;
  }
  static void write_context(Writer& w, const tvl_models::TriggerContext& c) {
    w.text(c.group_key);
    w.text(c.prefix);
    w.expand_in(c.expand_in);
    w.optional(c.expand_when);
    w.texts(c.effective_trigger_keys);
    w.number(c.effective_enable_trigger_key ? 1 : 0);
  }

  std::unordered_map<const tvl_models::TriggerContext*, std::size_t> index_;
  std::size_t taken_ = 0;  // indexes given
  std::size_t named_ = 0;  // contexts written
  const tvl_models::TriggerContext* last_ = nullptr;
  std::size_t last_index_ = 0;
};

// One context as `ContextsWritten` writes it, after its stretch.
bool read_context(Reader& r, tvl_models::TriggerContext& c) {
  std::uint64_t enable = 0;
  if (!(r.text(c.group_key) && r.text(c.prefix) && r.expand_in(c.expand_in) && r.optional(c.expand_when) &&
        r.texts(c.effective_trigger_keys) && r.number(enable) && enable <= 1)) {
    return false;
  }
  c.effective_enable_trigger_key = enable == 1;
  return true;
}

// The same checks as `read_context`, nothing made.
bool skip_context(Reader& r) {
  const auto texts = [&] {
    std::uint64_t size = 0;
    if (!r.number(size) || size > r.left()) return false;
    for (std::uint64_t i = 0; i < size; ++i) {
      if (!r.skip_text()) return false;
    }
    return true;
  };
  unsigned char there = 0;
  std::uint64_t enable = 0;
  return r.skip_text() && r.skip_text() && r.skip_text() && texts() && r.byte(there) && there <= 1 &&
         (there == 0 || r.skip_text()) && texts() && r.number(enable) && enable <= 1;
}

// A stretch of a run's entries that share a context, as read: the index of
// its context among the `named` so far (`named` itself for one named next)
// and how many entries it takes, one at least and no more than are `left`.
bool read_stretch(Reader& r, std::size_t named, std::size_t left, std::uint64_t& index, std::uint64_t& count) {
  return r.number(index) && index <= named && r.number(count) && count >= 1 && count <= left;
}

// The contexts of the entries `run` read into their own, every entry of a
// stretch sharing its context.
bool read_contexts(Reader& r, std::span<TriggerEntry> run) {
  std::vector<std::shared_ptr<const tvl_models::TriggerContext>> read;
  for (std::size_t at = 0; at < run.size();) {
    std::uint64_t index = 0;
    std::uint64_t count = 0;
    if (!read_stretch(r, read.size(), run.size() - at, index, count)) return false;
    if (index == read.size()) {
      auto c = std::make_shared<tvl_models::TriggerContext>();
      if (!read_context(r, *c)) return false;
      read.push_back(std::move(c));
    }
    for (const std::size_t end = at + count; at < end; ++at) run[at].context = read[index];
  }
  return r.done();
}

// The contexts of a run of borrowed entries, `in`: each is checked as it
// is read, as `ContextsRead` reads it, but made only where its entries
// first ask for it (`DeferredTriggerContexts`), from its bytes where they
// lie, which `keeper` keeps while `set`, the run's contexts, lives. A
// start's list is matched by for a moment, and a key reads the options of
// the few entries it matches: at 100,000 snippets making the 10,000
// groups' all at once took 4.4-4.7 ms of its 10. The entries are lent
// their contexts, `set` kept for them by their list. Also the bytes of the
// run's first and last entries' contexts, which name equal contexts alike.
bool read_deferred(std::string_view in, std::span<TriggerEntry> run, const std::shared_ptr<const void>& keeper,
                   std::shared_ptr<const tvl_models::DeferredTriggerContexts>& set, std::string_view& first,
                   std::string_view& last) {
  Reader r(in);
  std::vector<std::string_view> named;
  struct Stretch {
    std::size_t index;
    std::size_t count;
  };
  std::vector<Stretch> stretches;
  named.reserve(std::min<std::size_t>(run.size(), 64));
  stretches.reserve(std::min<std::size_t>(run.size(), 64));
  for (std::size_t at = 0; at < run.size();) {
    std::uint64_t index = 0;
    std::uint64_t count = 0;
    if (!read_stretch(r, named.size(), run.size() - at, index, count)) return false;
    if (index == named.size()) {
      const std::size_t begin = in.size() - r.left();
      if (!skip_context(r)) return false;
      named.push_back(in.substr(begin, in.size() - r.left() - begin));
    }
    stretches.push_back({index, count});
    at += count;
  }
  if (!r.done()) return false;
  if (run.empty()) return true;
  first = named[stretches.front().index];
  last = named[stretches.back().index];
  const std::size_t count = named.size();
  set = tvl_models::DeferredTriggerContexts::of(
      count, [keeper, named = std::move(named)](std::size_t i, tvl_models::TriggerContext& out) {
        // Checked as the list was read, and kept as they were since.
        Reader again(named[i]);
        (void)read_context(again, out);
      });
  std::size_t at = 0;
  for (const Stretch& stretch : stretches) {
    const auto context = tvl_models::DeferredTriggerContexts::lent(set, stretch.index);
    for (const std::size_t end = at + stretch.count; at < end; ++at) run[at].context = context;
  }
  return true;
}

// A list read where the table lies: what its entries' lent contexts are
// of, and with them the read of the store, kept as long as the list is;
// a copy of an entry holds its run's set itself. At 100,000 snippets the
// 200,000 entries' contexts took 0.8-1.0 ms of the 6 a key waited for the
// list with a count raised for each, 0.4-0.5 ms lent.
struct BorrowedList {
  std::vector<std::shared_ptr<const tvl_models::DeferredTriggerContexts>> sets;  // each run's
  std::vector<TriggerEntry> entries;  // going before the sets
};

// The header's basis, after its version byte.
bool read_basis(Reader& r, Basis& basis) {
  std::uint64_t needed = 0;
  if (!(r.text(basis.user_id) && r.texts(basis.trigger_keys) && r.number(needed)) || needed > 1) return false;
  basis.enable_need_trigger_key = needed == 1;
  return true;
}

}  // namespace

bool affects(std::string_view key) {
  // A build reads the library's records through the library cache, and
  // besides them only the settings and the account, which the table names.
  // Everything else the program writes all day (the settings, the
  // clipboard, the sync states, the chats, the file versions) leaves it.
  return is_library_key(key);
}

Store::Watched watched() {
  return Store::Watched{std::string(kPrefix), std::string(kStampKey), [](std::string_view key) { return affects(key); },
                        std::string(kTouchedPrefix), kTouchedLimit};
}

bool yields_entry(const File& file) { return yields_entry(file.valid, file.abbr, file.voice_alias); }

std::size_t value_count(std::span<const TriggerEntry> entries) {
  return 1 + (entries.size() + kEntriesPerValue - 1) / kEntriesPerValue;
}

std::string encode_value(const Basis& basis, std::span<const TriggerEntry> entries, std::size_t i) {
  std::string value(1, kVersion);
  Writer w(value);
  if (i == 0) {
    w.text(basis.user_id);
    w.texts(basis.trigger_keys);
    w.number(basis.enable_need_trigger_key ? 1 : 0);
    w.number(entries.size());
    return value;
  }
  const std::size_t at = (i - 1) * kEntriesPerValue;
  const std::size_t end = std::min(entries.size(), at + kEntriesPerValue);
  std::string images;
  TriggerEntry::ImagesWriter writer(images);
  for (std::size_t e = at; e < end; ++e) writer.append(entries[e]);
  value.push_back(static_cast<char>(TriggerEntry::kImageLayout));
  w.number(images.size());
  value.append(images);
  ContextsWritten().write(w, entries.subspan(at, end - at));
  return value;
}

namespace {

// `count` empty entries in `entries`, on huge pages where the system
// gives them on request: the list is made at start-up while keys wait for
// it, and at 200,000 entries its 4.8 MB of fresh 4 KiB pages took 3.0-3.3 ms
// of faults and clearing on one core, against 1.0-2.3 ms so. The pages are
// also taken in one call rather than a fault each: 1.2-1.3 ms against
// 1.9-2.0 where huge pages were not given.
void resize_on_huge_pages(std::vector<TriggerEntry>& entries, std::size_t count) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  entries.reserve(count);
  const auto from = reinterpret_cast<std::uintptr_t>(entries.data());
  const std::uintptr_t to = from + count * sizeof(TriggerEntry);
  const std::uintptr_t begin = (from + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = to & ~(kHugePage - 1);
  // Only hints: refused, the list has the pages it would have had.
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  // The pages wholly the list's, which its resize writes next anyway; a
  // system older than Linux 5.14 refuses it, and the writes fault them in.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = (from + page - 1) & ~(page - 1);
  const std::uintptr_t last = to & ~(page - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
  entries.resize(count);
  // Filled: once the list goes, the heap its pages go back to is not
  // filled again by the system's joining of pages into huge ones.
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_NOHUGEPAGE);
}

// The basis and number of entries the header names.
bool read_header(std::span<const std::string_view> values, Basis& basis, std::uint64_t& count) {
  if (values.empty() || values[0].empty() || values[0][0] != kVersion) return false;
  Reader header(values[0].substr(1));
  return read_basis(header, basis) && header.number(count) && header.done() &&
         values.size() - 1 == (count + kEntriesPerValue - 1) / kEntriesPerValue;
}

}  // namespace

std::optional<Basis> decode_basis(std::span<const std::string_view> values) {
  Basis basis;
  std::uint64_t count = 0;
  if (!read_header(values, basis, count)) return std::nullopt;
  return basis;
}

namespace {

// The entries of `values` in `entries`, as `decode` reads them, or with
// `keeper` as `decode_borrowed` does, each run's contexts in `sets`: false
// when they are not a list on `basis`.
bool read_list(const Basis& basis, std::span<const std::string_view> values, const std::shared_ptr<const void>& keeper,
               std::vector<TriggerEntry>& entries,
               std::vector<std::shared_ptr<const tvl_models::DeferredTriggerContexts>>& sets) {
  Basis built_on;
  std::uint64_t count = 0;
  if (!read_header(values, built_on, count) || built_on != basis) return false;
  const std::span<const std::string_view> runs = values.subspan(1);
  // Each value holds a whole run but the last, which holds the rest: its
  // version and layout, its images, then its entries' contexts.
  std::vector<std::string_view> images(runs.size());
  std::vector<std::string_view> contexts_of(runs.size());
  std::vector<std::size_t> sizes(runs.size());
  for (std::size_t v = 0; v < runs.size(); ++v) {
    const std::string_view value = runs[v];
    if (value.size() < 2 || value[0] != kVersion ||
        static_cast<std::uint8_t>(value[1]) != TriggerEntry::kImageLayout) {
      return false;
    }
    Reader r(value.substr(2));
    std::uint64_t size = 0;
    if (!(r.number(size) && r.bytes(size, images[v]))) return false;
    sizes[v] = images[v].size();
    contexts_of[v] = value.substr(value.size() - r.left());
  }
  // One room for every run's images, copied into their places on a few
  // threads while this one makes the list they go into, then read in
  // place: at start-up on a large library the table is what keys wait for,
  // and most of its read is the fresh pages the copies and the list fill.
  // Entries that borrow their images need no room: they are read where
  // they lie.
  std::optional<TriggerEntry::ImagesRoom> room;
  if (!keeper) room.emplace(sizes);
  sets.assign(keeper ? runs.size() : 0, nullptr);
  // Of each run, how far its entries take the context of its first; of a
  // borrowed run, the bytes of its first and last entries' contexts.
  std::vector<std::size_t> first_context_to(runs.size());
  std::vector<std::string_view> first_named(keeper ? runs.size() : 0);
  std::vector<std::string_view> last_named(keeper ? runs.size() : 0);
  std::atomic<bool> whole{true};
  std::latch listed(1);
  const auto read_runs = [&](std::size_t from, std::size_t to) {
    // Runs are copied ahead only while the list is being made: each one
    // copied once it is made is read at once, while its images are still
    // in the cache, instead of again from memory after every copy.
    std::size_t placed = from;
    for (; room && placed < to && !listed.try_wait(); ++placed) {
      if (!room->place(placed, images[placed])) whole = false;
    }
    listed.wait();
    for (std::size_t v = from; v < to && whole.load(std::memory_order_relaxed); ++v) {
      if (room && v >= placed && !room->place(v, images[v])) {
        whole = false;
        return;
      }
      const std::size_t at = v * kEntriesPerValue;
      const std::span<TriggerEntry> run =
          std::span(entries).subspan(at, std::min<std::size_t>(count, at + kEntriesPerValue) - at);
      const auto contexts_read = [&] {
        if (keeper) return read_deferred(contexts_of[v], run, keeper, sets[v], first_named[v], last_named[v]);
        Reader r(contexts_of[v]);
        return read_contexts(r, run);
      };
      if (!((room ? room->read(v, run) : TriggerEntry::borrow_images(images[v], run)) && contexts_read())) {
        whole = false;
        return;
      }
      for (std::size_t i = 0; i < run.size(); ++i) {
        if (run[i].context == run.front().context) first_context_to[v] = i + 1;
      }
    }
  };
  // A share of the runs a thread, this one making the list meanwhile; a
  // table of a few runs read here alone. As many threads as the cores this
  // one may run on, asked now: the system's count of cores had a program
  // held to one core read on eight threads taking turns there.
  const std::size_t shares = std::clamp<std::size_t>(runs.size() / kRunsPerThread, 1,
                                                     std::min(kMostReadingThreads, allowed_cores()));
  {
    std::vector<std::jthread> helpers;
    // The shares no thread could be made for, read here once the list is made.
    std::vector<std::pair<std::size_t, std::size_t>> unhelped;
    for (std::size_t t = 0; t < shares; ++t) {
      const std::size_t from = runs.size() * t / shares;
      const std::size_t to = runs.size() * (t + 1) / shares;
      if (shares > 1) {
        try {
          helpers.emplace_back(read_runs, from, to);
          continue;
        } catch (const std::system_error&) {
        }
      }
      unhelped.emplace_back(from, to);
    }
    try {
      resize_on_huge_pages(entries, count);
    } catch (...) {
      whole = false;
      listed.count_down();
      throw;
    }
    listed.count_down();
    for (const auto& [from, to] : unhelped) read_runs(from, to);
  }
  if (!whole) return false;
  // A group whose entries go on into the next run shares one context across
  // the two, as in the list the rebuild made.
  for (std::size_t v = 1; v < runs.size(); ++v) {
    const std::size_t at = v * kEntriesPerValue;
    const auto& before = entries[at - 1].context;
    const auto named = entries[at].context;
    if (named == before || (keeper ? first_named[v] != last_named[v - 1] : *named != *before)) continue;
    for (std::size_t i = at; i < at + first_context_to[v]; ++i) {
      if (entries[i].context == named) entries[i].context = before;
    }
  }
  return true;
}

}  // namespace

std::optional<std::vector<TriggerEntry>> decode(const Basis& basis, std::span<const std::string_view> values) {
  std::vector<TriggerEntry> entries;
  std::vector<std::shared_ptr<const tvl_models::DeferredTriggerContexts>> none;
  if (!read_list(basis, values, nullptr, entries, none)) return std::nullopt;
  return entries;
}

TriggerList decode_borrowed(const Basis& basis, std::span<const std::string_view> values,
                            const std::shared_ptr<const void>& keeper) {
  auto list = std::make_shared<BorrowedList>();
  if (!read_list(basis, values, keeper, list->entries, list->sets)) return nullptr;
  return TriggerList(list, &list->entries);
}

bool same_for_matching(std::span<const TriggerEntry> a, std::span<const TriggerEntry> b) {
  // An entry holds no content: equal entries match the same way.
  if (a.size() != b.size()) return false;
  // The entries of a group share its context, which never changes: a pair
  // of contexts found equal is not compared again for the next entry.
  const tvl_models::TriggerContext* last_a = nullptr;
  const tvl_models::TriggerContext* last_b = nullptr;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a[i].same_texts(b[i])) return false;
    const tvl_models::TriggerContext* context_a = a[i].context.get();
    const tvl_models::TriggerContext* context_b = b[i].context.get();
    if ((context_a == last_a && context_b == last_b) || context_a == context_b) continue;
    if (!(a[i].options() == b[i].options())) return false;
    last_a = context_a;
    last_b = context_b;
  }
  return true;
}

namespace {

std::string user_of(detail::DatabaseState& state) {
  std::shared_lock lock(state.user_id_mutex);
  return state.user_id;
}

}  // namespace

Basis current_basis(Database& db) {
  Basis basis{.user_id = user_of(detail_state(db))};
  // Read as a rebuild reads them: unreadable settings stand for the defaults.
  auto settings = library_settings(db);
  LibrarySettings read = settings ? std::move(*settings) : default_library_settings();
  basis.trigger_keys = std::move(read.trigger_keys);
  basis.enable_need_trigger_key = read.enable_need_trigger_key;
  return basis;
}

std::optional<Mark> mark_for_rebuild(detail::DatabaseState& state) {
  // The handle counts a write once its keys are noted, the store as it
  // commits: equal counts, read in this order, leave no write between. The
  // settings need no such care: the rebuild names in the mark those it read.
  const std::uint64_t noted = state.write_count.load();
  const Store::WatchMark mark = state.store->watch_mark();
  if (state.store->writes_committing() != noted) return std::nullopt;
  return Mark{mark, Basis{.user_id = user_of(state)}};
}

namespace {

// The records as of the table's read, for the walks of `tree_walk.h`; a
// group that does not read ends the walk.
struct RecordsAtTable {
  const Database& database;
  const Store::Reader& reader;
  DbResult<std::optional<std::string>> get(std::string_view key) const {
    auto text = reader.get(key);
    if (!text) return std::unexpected(DbError::store(text.error()));
    if (!*text) return std::nullopt;
    std::string repaired;
    return std::string(valid_utf8_view(**text, repaired));
  }
};
const Database& database_of(const RecordsAtTable& records) { return records.database; }
bool leaves_out_unreadable_groups(const RecordsAtTable&) { return false; }

// The list a rebuild would make of `records`, from `table`, the list of
// the records before the keys `touched` were written, on `basis`: the tree
// walked as the rebuild walks it, each snippet whose record, files or group
// is among those keys made again from its records, every other one's
// entries taken from the table. None where that cannot be told for sure,
// and the list is then built whole: shared groups and copies (whose
// entries depend on records elsewhere), a record that does not read, or a
// written file that no snippet made again lists.
std::optional<std::vector<TriggerEntry>> with_touched(const RecordsAtTable& records, const Basis& basis,
                                                       std::vector<TriggerEntry> table,
                                                       std::span<const std::string_view> touched) {
  for (const std::string_view prefix :
       {tvl_models::kSharedGroupKeyPrefix, tvl_models::kSharedSnippetKeyPrefix, tvl_models::kSharedFileKeyPrefix}) {
    bool any = false;
    if (!records.reader.scan(prefix, [&](std::string_view, std::string_view) { return !(any = true); })) return std::nullopt;
    if (any) return std::nullopt;
  }
  std::unordered_set<std::string_view> groups;
  std::unordered_set<std::string_view> snippets;
  std::unordered_set<std::string_view> files;
  // The files written that would make an entry, until a snippet made again
  // lists them, and the snippets of the written files: those they name as
  // theirs now (`superKey`) and those whose entries the table holds them in.
  std::unordered_set<std::string> files_unplaced;
  std::vector<std::string> file_snippets;
  for (const std::string_view key : touched) {
    if (keys::is_group(key) || keys::is_root_group(key)) {
      groups.insert(key);
    } else if (keys::is_snippet(key)) {
      snippets.insert(key);
    } else if (keys::is_file(key)) {
      files.insert(key);
      auto file = read_record<File>(records, key);
      if (!file) return std::nullopt;
      if (!*file) continue;
      file_snippets.push_back((*file)->super_key);
      if ((*file)->valid == 1 && yields_entry(**file)) files_unplaced.insert(std::string(key));
    } else {
      return std::nullopt;
    }
  }
  for (const TriggerEntry& e : table) {
    if (keys::is_shared_file(e.file_key()) || keys::is_shared_group(e.group_key())) return std::nullopt;
    if (files.contains(e.file_key())) file_snippets.emplace_back(e.snippet_key());
  }
  snippets.insert(file_snippets.begin(), file_snippets.end());

  std::vector<TriggerEntry> out;
  out.reserve(table.size() + files_unplaced.size());
  // The table's entries are moved into the list as they are taken; where
  // each went, for a snippet a group lists twice, which takes its run again.
  constexpr std::size_t kNotTaken = static_cast<std::size_t>(-1);
  std::vector<std::size_t> taken_to(table.size(), kNotTaken);
  const auto entry_at = [&](std::size_t at) -> const TriggerEntry& {
    return taken_to[at] == kNotTaken ? table[at] : out[taken_to[at]];
  };
  // Where each group's snippet's entries begin in the table, for a snippet
  // met out of the table's order; made at the first such one.
  std::unordered_map<std::string, std::size_t> table_at;
  const auto place_of = [&](std::string_view group, std::string_view snippet) -> std::optional<std::size_t> {
    if (table_at.empty()) {
      for (std::size_t i = table.size(); i-- > 0;) {
        const TriggerEntry& e = entry_at(i);
        table_at[std::string(e.group_key()) + '\n' + std::string(e.snippet_key())] = i;
      }
    }
    auto at = table_at.find(std::string(group) + '\n' + std::string(snippet));
    if (at == table_at.end()) return std::nullopt;
    return at->second;
  };
  const auto run_at = [&](std::size_t at, std::string_view group, std::string_view snippet) {
    if (at >= table.size()) return false;
    const TriggerEntry& e = entry_at(at);
    return e.group_key() == group && e.snippet_key() == snippet;
  };
  // A snippet's run is found where the walk of the table left off, a little
  // further on (past the runs of snippets deleted or moved), or elsewhere.
  const auto find_run = [&](std::size_t from, std::string_view group, std::string_view snippet) {
    constexpr std::size_t kLookAhead = 256;
    for (std::size_t at = from; at < table.size() && at < from + kLookAhead; ++at) {
      if (run_at(at, group, snippet)) return std::optional<std::size_t>(at);
    }
    return place_of(group, snippet);
  };

  std::size_t cursor = 0;
  // The options of each written group's entries, made for its first.
  std::unordered_map<std::string_view, std::shared_ptr<const tvl_models::TriggerContext>> contexts;
  const auto make_again = [&](const Group& parent, std::string_view key) -> DbResult<void> {
    auto snippet = read_record<Snippet>(records, key);
    if (!snippet) return std::unexpected(std::move(snippet.error()));
    if (!*snippet || (*snippet)->flag == tvl_models::kSnippetDeletedLocally) return {};
    for (const std::string& file_key : (*snippet)->files) {
      auto file = read_record<File>(records, file_key);
      if (!file) return std::unexpected(std::move(file.error()));
      if (!*file || (**file).valid != 1) continue;
      files_unplaced.erase(file_key);
      if (!yields_entry(**file)) continue;
      auto& context = contexts[parent.key];
      if (!context) context = tvl_models::TriggerContext::of(parent, basis.trigger_keys, basis.enable_need_trigger_key);
      out.push_back(TriggerEntry::make(**file, context, **snippet));
    }
    return {};
  };
  auto root = read_record<Group>(records, keys::root_group(basis.user_id));
  if (!root) return std::nullopt;
  if (!*root) return out;
  // None of the shared kinds is stored: the ordinary groups and snippets
  // are the whole walk.
  auto walked = walk_tree(
      records, std::move(**root), is_ordinary_group_key, [](const Group&) -> DbResult<void> { return {}; },
      [&](const Group& parent, const std::string& key) -> DbResult<void> {
        if (!keys::is_snippet(key)) return {};
        if (groups.contains(parent.key) || snippets.contains(key)) {
          // What the table held of it is passed over.
          while (run_at(cursor, parent.key, key)) ++cursor;
          return make_again(parent, key);
        }
        // As the table has it, or it made no entry.
        const std::optional<std::size_t> at = find_run(cursor, parent.key, key);
        if (!at) return {};
        std::size_t end = *at;
        for (; run_at(end, parent.key, key); ++end) {
          if (taken_to[end] != kNotTaken) {
            out.push_back(TriggerEntry(out[taken_to[end]]));
          } else {
            out.push_back(std::move(table[end]));
            taken_to[end] = out.size() - 1;
          }
        }
        cursor = end;
        return {};
      });
  if (!walked || !files_unplaced.empty()) return std::nullopt;
  return out;
}

}  // namespace

DbResult<Loaded> load(Database& db, const std::function<void(const TriggerList&)>& read_whole, bool borrow) {
  detail::DatabaseState& state = detail_state(db);
  std::optional<std::vector<TriggerEntry>> entries;
  TriggerList list;
  const Basis basis = current_basis(db);
  bool other_basis = false;
  std::size_t touched = 0;
  std::function<TriggerList()> own;
  auto read = state.store->read_watched([&](const Store::WatchedRead& table) {
    // Only a list read whole is borrowed: one with records read again over
    // it is made of entries of both kinds, and is rare.
    std::shared_ptr<const void> keeper;
    if (borrow && table.touched.empty()) keeper = table.records.held(table.values);
    if (keeper) {
      list = decode_borrowed(basis, table.values, keeper);
    } else {
      entries = decode(basis, table.values);
    }
    // A list with no record written after it is the one returned: matching
    // may go by it before the table's pages go.
    if (entries && table.touched.empty()) list = std::make_shared<const std::vector<TriggerEntry>>(std::move(*entries));
    if (list) {
      if (state.table_load_fault) state.table_load_fault(LoadStep::ListRead);
      if (keeper) {
        // The same values read again into blocks of their own, while the
        // held read keeps them where they lie; the table's pages then go.
        own = [&store = *state.store, basis, keeper,
               values = std::vector<std::string_view>(table.values.begin(), table.values.end())]() -> TriggerList {
          auto owned = decode(basis, values);
          if (auto released = store.unmap_pages_of(values); !released) {
            orvane_utils::log::warn("tvl_db", "[Triggers] {}", released.error());
          }
          if (!owned) return nullptr;
          return std::make_shared<const std::vector<TriggerEntry>>(std::move(*owned));
        };
      }
      if (read_whole) {
        read_whole(list);
        if (state.table_load_fault) state.table_load_fault(LoadStep::ListMatchedBy);
      }
    }
    // The list is out of the table now, and the table is read again only
    // when it is written: its pages of the store's file go at once rather
    // than with the start-up's last read. A borrowed list's go once it is
    // copied.
    if (!own) {
      if (auto released = state.store->unmap_pages_of(table.values); !released) {
        orvane_utils::log::warn("tvl_db", "[Triggers] {}", released.error());
      }
    }
    if (!entries && !list) {
      const auto built_on = decode_basis(table.values);
      other_basis = built_on && *built_on != basis;
      return;
    }
    touched = table.touched.size();
    if (touched != 0) {
      entries = with_touched(RecordsAtTable{db, table.records}, basis, std::move(*entries), table.touched);
      if (entries) list = std::make_shared<const std::vector<TriggerEntry>>(std::move(*entries));
    }
  });
  if (!read) return std::unexpected(DbError::store(read.error()));
  return Loaded{.current = *read && (touched == 0 || list), .other_basis = other_basis, .list = std::move(list),
                .touched = touched, .own = std::move(own)};
}

DbResult<bool> keep(detail::DatabaseState& state, bool even_if_current) {
  // A table written while a start's borrowed list still holds its read
  // would take new pages for all of itself, none of the old ones free
  // until that read ends: it ends once the list is copied, in a moment.
  if (!state.store->wait_for_held_reads(Store::kHeldReadWait)) {
    orvane_utils::log::warn("tvl_db", "[Triggers] The trigger table is written while a read of the store is held");
  }
  std::optional<Mark> mark;
  TriggerList list;
  {
    std::lock_guard publish(state.publish_mutex);
    mark = state.installed_mark;
    std::lock_guard lock(state.triggers_mutex);
    list = state.triggers;
  }
  if (!mark || !list) return false;
  // A current table made on the same basis is this list: the records have
  // not changed since either was made.
  std::optional<Basis> stored_on;
  bool touched = false;
  auto current = state.store->read_watched([&](const Store::WatchedRead& table) {
    stored_on = decode_basis(table.values);
    touched = !table.touched.empty();
  });
  if (!current) return std::unexpected(DbError::store(current.error()));
  if (*current && !touched && stored_on == mark->basis && !even_if_current) return false;
  const std::span<const TriggerEntry> entries(*list);
  auto written = state.store->replace_watched(mark->writes, value_count(entries), [&](std::size_t i) {
    return encode_value(mark->basis, entries, i);
  });
  if (!written) return std::unexpected(DbError::store(written.error()));
  return *written;
}

}  // namespace tvl_db::trigger_table
