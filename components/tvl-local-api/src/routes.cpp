#include "tvl_local_api/routes.h"

#include <xxhash.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gzip_body.h"
#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "tvl_db/unicode_text.h"
#include "tvl_local_api/openapi.h"
#include "tvl_loopback/kept_bodies.h"

namespace tvl_local_api {

namespace {

namespace log = orvane_utils::log;
using tvl_db::Database;
using tvl_db::DbError;

constexpr std::string_view kRoutesTarget = "tvl_local_api";
constexpr std::string_view kJson = "application/json";

bool is_group_key(std::string_view key) {
  return key.starts_with(tvl_models::kGroupKeyPrefix) ||
         key.starts_with(tvl_models::kRootGroupKeyPrefix);
}

// The keys of the current account's groups in the order a depth-first walk
// meets them, and the same keys as a set for the scope tests.
struct Scope {
  std::vector<std::string> order;
  std::unordered_set<std::string> keys;

  bool contains(const std::string& key) const { return keys.contains(key); }
};

// Iterative, and each key is walked the first time it is met only: a deep
// tree cannot exhaust the stack, and a group that lists one of its
// ancestors ends there instead of looping.
tvl_db::DbResult<Scope> account_scope(const Database& db, const std::string& user_id) {
  Scope scope;
  auto root = db.get_group(std::string(tvl_models::kRootGroupKeyPrefix) + user_id);
  if (!root) return std::unexpected(std::move(root.error()));
  if (!*root) return scope;

  std::vector<std::string> pending;
  // Children are pushed last first so they are walked in list order.
  const auto push_children = [&](const tvl_models::Group& group) {
    for (auto it = group.children.rbegin(); it != group.children.rend(); ++it) {
      if (is_group_key(*it) && !scope.contains(*it)) pending.push_back(*it);
    }
  };
  scope.keys.insert((*root)->key);
  scope.order.push_back((*root)->key);
  push_children(**root);
  while (!pending.empty()) {
    std::string key = std::move(pending.back());
    pending.pop_back();
    if (!scope.keys.insert(key).second) continue;
    scope.order.push_back(key);
    // The key is in the scope before its record is read: a child whose
    // record is missing still holds its snippets in the account.
    auto group = db.get_group(key);
    if (!group) return std::unexpected(std::move(group.error()));
    if (*group) push_children(**group);
  }
  return scope;
}

using ScopePtr = std::shared_ptr<const Scope>;

}  // namespace

// An answer's body and its entity tag, as kept and sent by every request
// that gets it.
struct Tagged {
  std::string bytes;
  std::string etag;
  std::size_t size() const { return bytes.size(); }
};

// A list's answer as made for one state of the library: its own bytes, or
// once a large one has been compressed, their gzip form, beside the tag
// and length of its own bytes.
struct KeptList : Tagged {
  std::uint64_t write_count = 0;
  std::string user_id;
  // Large enough to be kept as gzip: its answers vary with the client's
  // Accept-Encoding.
  bool varies = false;
  bool gzipped = false;
  std::string identity_etag;
  std::size_t identity_size = 0;
};

// The answers of the items asked for (200s only), by the path they were
// asked with; at most `kMostItems` of them and 1 MiB.
constexpr std::size_t kMostItems = 256;
constexpr std::size_t kMostItemBytes = 1024 * 1024;
using KeptItems = tvl_loopback::KeptBodies<Tagged>;

// Gives back to the system what making a list read and let go of (the
// store's pages it mapped in, the heap's free room), on a thread of its
// own once asked, after the jobs handed to it before (a large list
// compressed in place of its own bytes, whose memory then goes too).
// Asked once the list's first answer has gone out (or was
// dropped): done before it went out, it held the first list of a large
// library up by more than it took to make it (0.5-0.7 s of 1.2-1.7 at
// 100,000 snippets), and done while it went out, by 130-200 ms of some
// 400 (the answer's own send: 40 ms). Asks that come while it is at work
// are met by one more round. Stopped and joined when it goes; an answer
// still out then asks nobody.
class ReadMemoryGiver {
 public:
  explicit ReadMemoryGiver(const Database& db)
      : db_(db), asks_(std::make_shared<Asks>()), thread_([this](const std::stop_token& stop) { run(stop); }) {}
  ReadMemoryGiver(const ReadMemoryGiver&) = delete;
  ReadMemoryGiver& operator=(const ReadMemoryGiver&) = delete;

  void ask() { asks_->ask(); }
  // `job` run on the thread at the next ask, before the give-back; handed
  // the thread's stop, asked for as this goes.
  void run_first(std::function<void(const std::stop_token&)> job) {
    std::lock_guard lock(asks_->mutex);
    asks_->jobs.push_back(std::move(job));
  }

  // `body`, owned as it is, that asks once the last copy of it goes.
  std::shared_ptr<const std::string> asking_when_sent(std::shared_ptr<const std::string> body) {
    struct Asking {
      std::shared_ptr<const std::string> body;
      std::shared_ptr<Asks> asks;
      Asking(std::shared_ptr<const std::string> sent, std::shared_ptr<Asks> to)
          : body(std::move(sent)), asks(std::move(to)) {}
      Asking(const Asking&) = delete;
      Asking& operator=(const Asking&) = delete;
      ~Asking() { asks->ask(); }
    };
    const std::string* bytes = body.get();
    return std::shared_ptr<const std::string>(std::make_shared<Asking>(std::move(body), asks_), bytes);
  }

 private:
  // Shared with the answers that ask once sent, which may outlive this.
  struct Asks {
    std::mutex mutex;
    std::condition_variable_any wake;
    bool asked = false;
    std::vector<std::function<void(const std::stop_token&)>> jobs;
    void ask() {
      {
        std::lock_guard lock(mutex);
        asked = true;
      }
      wake.notify_one();
    }
  };

  void run(const std::stop_token& stop) {
    Asks& asks = *asks_;
    std::unique_lock lock(asks.mutex);
    while (asks.wake.wait(lock, stop, [&asks] { return asks.asked; })) {
      asks.asked = false;
      auto jobs = std::exchange(asks.jobs, {});
      lock.unlock();
      for (auto& job : jobs) {
        try {
          job(stop);
        } catch (const std::exception& e) {
          log::error(kRoutesTarget, "[LocalAPI] after a list: {}", e.what());
        }
      }
      jobs.clear();
      (void)db_.release_read_memory();
      lock.lock();
    }
  }

  const Database& db_;
  std::shared_ptr<Asks> asks_;
  std::jthread thread_;  // last: it reads the members above
};

// The last walk of the account's tree, with the store's write count and the
// account it was made for, the last answer of each list, and the items'
// answers.
struct Routes::ScopeCache {
  ScopeCache(const Database& db, ListCompression how) : compression(std::move(how)), giver(db) {}

  std::mutex mutex;
  ScopePtr scope;
  std::uint64_t write_count = 0;
  std::string user_id;

  struct List {
    // Held while the list is made: requests that arrive meanwhile wait
    // for it instead of each making it.
    std::mutex making;
    mutable std::mutex mutex;  // over `kept`, which senders copy out
    std::shared_ptr<const KeptList> kept;
  };
  List groups;
  List snippets;
  KeptItems items{kMostItems, kMostItemBytes};
  const ListCompression compression;
  ReadMemoryGiver giver;  // last: its jobs reach the lists

  // Lets go of the answers kept for a state before the store counted
  // `written` writes: freed here, after the locks, unless a send holds them.
  void let_go_before(std::uint64_t written) {
    for (List* list : {&groups, &snippets}) {
      std::shared_ptr<const KeptList> gone;
      std::lock_guard lock(list->mutex);
      if (list->kept && list->kept->write_count < written) gone = std::move(list->kept);
    }
    items.let_go_before(written);
  }
};

namespace {

// Whether the kept walk shows the store as of `written` for `user_id`: a
// walk made after a later count than a request's is current for it too.
// Under the cache's mutex.
bool kept_is_current(const Routes::ScopeCache& cache, std::uint64_t written, const std::string& user_id) {
  return cache.scope && cache.user_id == user_id && cache.write_count >= written;
}

// The current account's scope: walked now without a cache; with one, the
// kept walk while it is still current.
tvl_db::DbResult<ScopePtr> current_scope(const Database& db, Routes::ScopeCache* cache) {
  // Taken before the walk reads anything: a write that lands during the
  // walk moves the count past this one, so the walk is not reused after it.
  const std::uint64_t written = db.write_count();
  std::string user_id = db.get_user_id();
  if (cache == nullptr) {
    auto walked = account_scope(db, user_id);
    if (!walked) return std::unexpected(std::move(walked.error()));
    return std::make_shared<const Scope>(std::move(*walked));
  }
  // Held through the walk: requests that arrive meanwhile wait for it
  // instead of each walking the tree.
  std::lock_guard lock(cache->mutex);
  if (kept_is_current(*cache, written, user_id)) return cache->scope;
  auto walked = account_scope(db, user_id);
  if (!walked) return std::unexpected(std::move(walked.error()));
  cache->scope = std::make_shared<const Scope>(std::move(*walked));
  cache->write_count = written;
  cache->user_id = std::move(user_id);
  return cache->scope;
}

Answer json_body(std::string body) {
  return {200, std::move(body), std::string(kJson)};
}

Answer not_found() {
  return {404, R"({"message":"Not found"})", std::string(kJson)};
}

Answer internal_error(std::string_view what, const DbError& error) {
  log::error(kRoutesTarget, "[LocalAPI] {}{}", what, error.text());
  return {500, R"({"message":"Internal error"})", std::string(kJson)};
}

template <class Record>
std::string json_array(const std::vector<Record>& records) {
  std::string out = "[";
  for (const auto& record : records) {
    if (out.size() > 1) out.push_back(',');
    out += record.serialize();
  }
  out.push_back(']');
  return out;
}

Answer list_groups(const Database& db, Routes::ScopeCache* cache) {
  auto scope = current_scope(db, cache);
  if (!scope) return internal_error("list_groups: ", scope.error());
  std::vector<tvl_models::Group> groups;
  for (const auto& key : (*scope)->order) {
    auto group = db.get_group(key);
    if (!group) return internal_error("get_group: ", group.error());
    if (*group) groups.push_back(std::move(**group));
  }
  return json_body(json_array(groups));
}

Answer get_group(const Database& db, Routes::ScopeCache* cache, const std::string& key) {
  auto scope = current_scope(db, cache);
  if (!scope) return internal_error("get_group keys: ", scope.error());
  if (!(*scope)->contains(key)) return not_found();
  auto group = db.get_group(key);
  if (!group) return internal_error("get_group: ", group.error());
  if (!*group) return not_found();
  return json_body((*group)->serialize());
}

// The current account's scope, walked on a thread of its own from when
// this is made, beside what the caller does meanwhile; here when no thread
// can be had. Waited for by the first look at it, from any thread, and
// by the end of this at the latest.
class ScopeWalkedBeside {
 public:
  ScopeWalkedBeside(const Database& db, Routes::ScopeCache* cache) {
    const auto walk = [&db, cache]() -> tvl_db::DbResult<ScopePtr> {
      try {
        return current_scope(db, cache);
      } catch (const std::exception& e) {
        return std::unexpected(DbError::plain(std::string("cannot walk the account's groups: ") + e.what()));
      }
    };
    try {
      walking_ = std::async(std::launch::async, walk);
    } catch (const std::system_error&) {
      walked_ = walk();
    }
  }
  ScopeWalkedBeside(const ScopeWalkedBeside&) = delete;
  ScopeWalkedBeside& operator=(const ScopeWalkedBeside&) = delete;

  const tvl_db::DbResult<ScopePtr>& walked() const {
    std::call_once(waited_, [this] {
      if (walking_.valid()) walked_ = walking_.get();
    });
    return *walked_;
  }
  // False while the walk failed: its error is the caller's to answer.
  bool contains(const std::string& group) const {
    const auto& scope = walked();
    return scope && (*scope)->contains(group);
  }

 private:
  mutable std::future<tvl_db::DbResult<ScopePtr>> walking_;
  mutable std::optional<tvl_db::DbResult<ScopePtr>> walked_;
  mutable std::once_flag waited_;
};

Answer list_snippets(const Database& db, Routes::ScopeCache* cache) {
  // The scope's walk of the tree and the list's own are as long as each
  // other (40-240 ms each at 100,000 snippets under load): side by side,
  // not one after the other. The list asks the scope only once it has
  // read its snippets.
  const ScopeWalkedBeside scope(db, cache);
  // Written where the records lie, on a few threads: a list made of a
  // parsed copy of every snippet took seconds at 100,000 snippets and some
  // hundreds of MiB that it held on the way.
  auto text = db.snippets_text([&scope](const std::string& group) { return scope.contains(group); });
  if (const auto& walked = scope.walked(); !walked) return internal_error("list_snippets keys: ", walked.error());
  if (!text) return internal_error("get_snippets: ", text.error());
  return json_body(std::move(*text));
}

Answer get_snippet(const Database& db, Routes::ScopeCache* cache, const std::string& key) {
  auto scope = current_scope(db, cache);
  if (!scope) return internal_error("get_snippet keys: ", scope.error());
  auto snippet = db.get_snippet(key);
  if (!snippet) return internal_error("get_snippet: ", snippet.error());
  if (!*snippet || !(*scope)->contains((*snippet)->super_key)) return not_found();
  return json_body((*snippet)->serialize());
}

// A file is the account's through its snippet: a file whose snippet is gone
// belongs to no account this request can vouch for, so it is not answered.
Answer get_file(const Database& db, Routes::ScopeCache* cache, const std::string& key) {
  auto scope = current_scope(db, cache);
  if (!scope) return internal_error("get_file keys: ", scope.error());
  auto file = db.get_file(key);
  if (!file) return internal_error("get_file: ", file.error());
  if (!*file || (*file)->valid != 1) return not_found();
  auto snippet = db.get_snippet((*file)->super_key);
  if (!snippet) return internal_error("get_file snippet: ", snippet.error());
  if (!*snippet || !(*scope)->contains((*snippet)->super_key)) return not_found();
  return json_body((*file)->serialize());
}

// A strong tag of the body's bytes, so that a request made after writes
// that left the list as it was still matches: their 128-bit XXH3, which
// tells bodies apart as a cache's tag must and reads 40 MiB in a few ms
// (a SHA-256 of them was 41-50 ms of a first list under load).
std::string entity_tag(std::string_view body) {
  XXH128_canonical_t digest{};
  XXH128_canonicalFromHash(&digest, XXH3_128bits(body.data(), body.size()));
  constexpr char kHex[] = "0123456789abcdef";
  std::string tag = "\"";
  for (const unsigned char byte : digest.digest) {
    tag.push_back(kHex[byte >> 4]);
    tag.push_back(kHex[byte & 0xf]);
  }
  tag.push_back('"');
  return tag;
}

// Whether an If-None-Match value names `etag`: "*", or one of its
// comma-separated tags, a weak one compared without its "W/".
bool none_match_names(std::string_view header, std::string_view etag) {
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view tag = orvane_utils::text::trim(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    if (tag == "*") return true;
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (!tag.empty() && tag == etag) return true;
  }
  return false;
}

// The answer of a kept body: sent as it is, from where it is kept, or 304
// to a request that names its tag.
Answer from_kept(std::shared_ptr<const Tagged> kept, std::string_view if_none_match) {
  Answer answer;
  answer.headers.emplace_back("etag", kept->etag);
  if (!kept->etag.empty() && none_match_names(if_none_match, kept->etag)) {
    answer.status = 304;
    return answer;
  }
  answer.content_type = std::string(kJson);
  const std::string* bytes = &kept->bytes;
  answer.shared_body = std::shared_ptr<const std::string>(std::move(kept), bytes);
  return answer;
}

// Whether an Accept-Encoding value takes gzip: "gzip" (or its old name
// "x-gzip") or "*" with a weight above zero, gzip's own weight deciding
// over the star's.
bool accepts_gzip(std::string_view header) {
  std::optional<bool> named;
  bool star = false;
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    const std::size_t semicolon = item.find(';');
    const std::string coding = orvane_utils::text::ascii_lower(orvane_utils::text::trim(item.substr(0, semicolon)));
    bool wanted = true;
    for (std::string_view params = semicolon == std::string_view::npos ? std::string_view{} : item.substr(semicolon);
         !params.empty();) {
      params.remove_prefix(1);  // the ';'
      const std::size_t next = params.find(';');
      const std::string_view param = orvane_utils::text::trim(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view{} : params.substr(next);
      if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
      // A weight of zero ("0", "0.0", "0.000") refuses the coding.
      const std::string_view weight = orvane_utils::text::trim(param.substr(2));
      wanted = weight.find_first_not_of("0.") != std::string_view::npos;
    }
    if (coding == "gzip" || coding == "x-gzip") named = named.value_or(false) || wanted;
    if (coding == "*") star = star || wanted;
  }
  return named.value_or(star);
}

constexpr std::string_view kVary = "accept-encoding";

// The answer of a kept list. One small enough is a kept body as any other;
// a large one in its gzip form is sent as it is to a client that takes
// gzip and inflated as it goes to one that does not, each under its own
// form's tag, and a request naming either tag is answered 304 with it.
Answer from_kept_list(std::shared_ptr<const KeptList> kept, std::string_view if_none_match,
                      std::string_view accept_encoding) {
  if (!kept->gzipped) {
    const bool varies = kept->varies;
    Answer answer = from_kept(std::move(kept), if_none_match);
    if (varies) answer.headers.emplace_back("vary", kVary);
    return answer;
  }
  const bool gzip_taken = accepts_gzip(accept_encoding);
  const std::string& own = gzip_taken ? kept->etag : kept->identity_etag;
  const std::string& other = gzip_taken ? kept->identity_etag : kept->etag;
  Answer answer;
  for (const std::string* tag : {&own, &other}) {
    if (!none_match_names(if_none_match, *tag)) continue;
    answer.status = 304;
    answer.headers = {{"etag", *tag}, {"vary", std::string(kVary)}};
    return answer;
  }
  answer.content_type = std::string(kJson);
  answer.headers.emplace_back("etag", own);
  if (gzip_taken) answer.headers.emplace_back("content-encoding", "gzip");
  answer.headers.emplace_back("vary", kVary);
  const std::size_t identity_size = kept->identity_size;
  const std::string* bytes = &kept->bytes;
  std::shared_ptr<const std::string> held(std::move(kept), bytes);
  if (gzip_taken) {
    answer.shared_body = std::move(held);
  } else {
    answer.made_body = std::make_shared<GzipBody>(std::move(held), identity_size);
  }
  return answer;
}

// Puts the gzip form of `kept` in its place in `list`, unless the list has
// moved on meanwhile (a write, another account) or the form does not
// inflate back to it exactly; the bytes it was made from go once no send
// holds them.
void compress_kept(Routes::ScopeCache::List& list, const std::shared_ptr<const KeptList>& kept,
                   const ListCompression& how, const std::stop_token& stop) {
  std::optional<std::string> gzipped = how.gzip ? how.gzip(kept->bytes) : gzip(kept->bytes, stop);
  if (stop.stop_requested()) return;
  if (!gzipped || !inflates_to(*gzipped, kept->bytes, stop)) {
    if (!stop.stop_requested()) {
      log::warn(kRoutesTarget, "[LocalAPI] a list of {} bytes could not be compressed: kept as it is",
                kept->bytes.size());
    }
    return;
  }
  auto made = std::make_shared<KeptList>();
  made->etag = entity_tag(*gzipped);
  made->bytes = std::move(*gzipped);
  made->write_count = kept->write_count;
  made->user_id = kept->user_id;
  made->varies = true;
  made->gzipped = true;
  made->identity_etag = kept->etag;
  made->identity_size = kept->bytes.size();
  std::shared_ptr<const KeptList> replaced;  // freed after the lock
  std::lock_guard lock(list.mutex);
  if (list.kept != kept) return;
  replaced = std::exchange(list.kept, std::move(made));
}

// A 200 made for this request alone, tagged as a kept one is (which passes
// as it is).
Answer tagged(Answer made, std::string_view if_none_match) {
  if (made.status != 200) return made;
  for (const auto& header : made.headers) {
    if (header.first == "etag") return made;
  }
  std::string etag = entity_tag(made.body);
  if (!etag.empty() && none_match_names(if_none_match, etag)) made = Answer{304, {}, {}};
  made.headers.emplace_back("etag", std::move(etag));
  return made;
}

std::shared_ptr<const KeptList> kept_if_current(const Routes::ScopeCache::List& list, std::uint64_t written,
                                                const std::string& user_id) {
  std::lock_guard lock(list.mutex);
  if (list.kept && list.kept->user_id == user_id && list.kept->write_count >= written) return list.kept;
  return nullptr;
}

// A list's answer, made once for each state of the library and then sent
// as it is; only a 200 is kept, so a failing store is asked again.
Answer kept_list(const Database& db, Routes::ScopeCache& cache, Routes::ScopeCache::List& list,
                 Answer (*make)(const Database&, Routes::ScopeCache*), std::string_view if_none_match,
                 std::string_view accept_encoding) {
  // Taken before anything is read, as for the walk.
  const std::uint64_t written = db.write_count();
  const std::string user_id = db.get_user_id();
  std::lock_guard making(list.making);
  if (auto kept = kept_if_current(list, written, user_id)) {
    return from_kept_list(std::move(kept), if_none_match, accept_encoding);
  }
  {
    std::lock_guard lock(list.mutex);
    // The previous answer goes now, not once the next one is made beside it.
    list.kept.reset();
  }
  Answer made = make(db, &cache);
  if (made.status != 200) return made;
  auto kept = std::make_shared<KeptList>();
  kept->etag = entity_tag(made.body);
  kept->bytes = std::move(made.body);
  kept->write_count = written;
  kept->user_id = user_id;
  kept->varies = kept->bytes.size() >= cache.compression.from;
  {
    std::lock_guard lock(list.mutex);
    list.kept = kept;
  }
  // Compressed once the first answer is out, which is sent from the bytes
  // just made rather than wait for it.
  if (kept->varies) {
    cache.giver.run_first([&list, kept, &how = cache.compression](const std::stop_token& stop) {
      compress_kept(list, kept, how, stop);
    });
  }
  // Making a list reads much of the store and lets go of as much again
  // as it keeps: both are given back instead of kept for the next list,
  // once this answer has gone out.
  Answer answer = from_kept_list(std::move(kept), if_none_match, accept_encoding);
  if (answer.shared_body) {
    answer.shared_body = cache.giver.asking_when_sent(std::move(answer.shared_body));
  } else {
    cache.giver.ask();
  }
  return answer;
}

// A path segment with its %XX escapes decoded; none when the result is not
// UTF-8.
std::optional<std::string> decode_segment(std::string_view segment) {
  std::string out = orvane_utils::text::percent_decode_bytes(segment);
  if (tvl_db::to_valid_utf8(out) != out) return std::nullopt;
  return out;
}

enum class Route { kNone, kListGroups, kGetGroup, kListSnippets, kGetSnippet, kGetFile, kOpenApi };

struct Match {
  Route route = Route::kNone;
  std::string_view key;
};

// The target without its query, which no route reads.
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

Match match(std::string_view path) {
  if (path == "/api/groups") return {Route::kListGroups, {}};
  if (path == "/api/snippets") return {Route::kListSnippets, {}};
  if (path == "/openapi.json") return {Route::kOpenApi, {}};
  constexpr std::pair<std::string_view, Route> kItems[] = {
      {"/api/groups/", Route::kGetGroup},
      {"/api/snippets/", Route::kGetSnippet},
      {"/api/files/", Route::kGetFile},
  };
  for (const auto& [prefix, route] : kItems) {
    if (!path.starts_with(prefix)) continue;
    const std::string_view key = path.substr(prefix.size());
    if (key.empty() || key.find('/') != std::string_view::npos) return {};
    return {route, key};
  }
  return {};
}

bool is_read(std::string_view method) { return method == "GET" || method == "HEAD"; }

// Whether `found` asked by `method` is a read of the store's records: a
// list or an item, by GET or HEAD.
bool reads_records(const Match& found, std::string_view method) {
  return found.route != Route::kNone && found.route != Route::kOpenApi && is_read(method);
}

bool is_item(Route route) {
  return route == Route::kGetGroup || route == Route::kGetSnippet || route == Route::kGetFile;
}

// The OpenAPI document, the same bytes for the life of the program: tagged
// once.
std::shared_ptr<const Tagged> openapi_answer() {
  static const auto kept = [] {
    auto made = std::make_shared<Tagged>();
    made->bytes = openapi_json();
    made->etag = entity_tag(made->bytes);
    return std::shared_ptr<const Tagged>(std::move(made));
  }();
  return kept;
}

// The answer of a read the path routes: its key decoded and its record
// or list read; a kept one tagged, one made afresh not.
Answer make_answer(const Database& db, Routes::ScopeCache* cache, const Match& found,
                   std::string_view if_none_match = {}, std::string_view accept_encoding = {}) {
  std::string key;
  if (!found.key.empty()) {
    auto decoded = decode_segment(found.key);
    if (!decoded) {
      return {400, "Invalid URL: the path parameter is not UTF-8", "text/plain; charset=utf-8"};
    }
    key = std::move(*decoded);
  }
  switch (found.route) {
    case Route::kListGroups:
      if (cache != nullptr) {
        return kept_list(db, *cache, cache->groups, &list_groups, if_none_match, accept_encoding);
      }
      return list_groups(db, cache);
    case Route::kGetGroup:
      return get_group(db, cache, key);
    case Route::kListSnippets:
      if (cache != nullptr) {
        return kept_list(db, *cache, cache->snippets, &list_snippets, if_none_match, accept_encoding);
      }
      return list_snippets(db, cache);
    case Route::kGetSnippet:
      return get_snippet(db, cache, key);
    case Route::kGetFile:
      return get_file(db, cache, key);
    case Route::kOpenApi:
      return from_kept(openapi_answer(), if_none_match);
    case Route::kNone:
      break;
  }
  return {404, {}, {}};
}

// An item's answer, read and written out once for each state of the
// library and account; only a 200 is kept.
Answer kept_item(const Database& db, Routes::ScopeCache& cache, std::string_view path,
                 const Match& found, std::string_view if_none_match) {
  // Taken before anything is read, as for the walk.
  const std::uint64_t written = db.write_count();
  const std::string user_id = db.get_user_id();
  if (auto body = cache.items.find(path, written, user_id)) return from_kept(std::move(body), if_none_match);
  Answer made = make_answer(db, &cache, found);
  if (made.status != 200) return made;
  auto body = std::make_shared<Tagged>();
  body->etag = entity_tag(made.body);
  body->bytes = std::move(made.body);
  cache.items.keep(path, written, user_id, body);
  return from_kept(std::move(body), if_none_match);
}

Answer answer_route(const Database& db, Routes::ScopeCache* cache, std::string_view method,
                    std::string_view target, std::string_view if_none_match = {},
                    std::string_view accept_encoding = {}) {
  const std::string_view path = path_of(target);
  const Match found = match(path);
  if (found.route == Route::kNone) return {404, {}, {}};
  if (!is_read(method)) return {405, {}, {}};
  if (cache != nullptr && is_item(found.route)) return kept_item(db, *cache, path, found, if_none_match);
  return tagged(make_answer(db, cache, found, if_none_match, accept_encoding), if_none_match);
}

}  // namespace

tvl_db::DbResult<std::unordered_set<std::string>> current_account_group_keys(const Database& db) {
  auto scope = account_scope(db, db.get_user_id());
  if (!scope) return std::unexpected(std::move(scope.error()));
  return std::move(scope->keys);
}

Answer route(const Database& db, std::string_view method, std::string_view target) {
  Answer answer = answer_route(db, nullptr, method, target);
  // The caller's own: the document is kept for the program, and a caller
  // of this one reads `body`.
  if (answer.shared_body) {
    answer.body = answer.body_bytes();
    answer.shared_body.reset();
  }
  return answer;
}

bool reads_store(std::string_view method, std::string_view target) {
  const Match found = match(path_of(target));
  if (!reads_records(found, method)) return false;
  return found.key.empty() || decode_segment(found.key).has_value();
}

Routes::Routes(std::shared_ptr<const Database> db, ListCompression compression)
    : db_(std::move(db)), scope_(std::make_unique<ScopeCache>(*db_, std::move(compression))) {
  // A list of a large library is tens of MiB: it goes once the library
  // it shows has changed, not when a request next asks.
  flushed_ = db_->on_flush([cache = scope_.get(), store = db_.get()] { cache->let_go_before(store->write_count()); });
}

Routes::~Routes() = default;

Answer Routes::answer(std::string_view method, std::string_view target, std::string_view if_none_match,
                      std::string_view accept_encoding) const {
  return answer_route(*db_, scope_.get(), method, target, if_none_match, accept_encoding);
}

std::optional<Answer> Routes::answer_quickly(std::string_view method, std::string_view target,
                                             std::string_view if_none_match,
                                             std::string_view accept_encoding) const {
  const std::string_view path = path_of(target);
  const Match found = match(path);
  if (!reads_records(found, method)) return answer_route(*db_, nullptr, method, target, if_none_match);
  const std::uint64_t written = db_->write_count();
  const std::string user_id = db_->get_user_id();
  // A list is sent as it was made while the library is as it was then.
  if (found.key.empty()) {
    const auto& list = found.route == Route::kListGroups ? scope_->groups : scope_->snippets;
    if (auto kept = kept_if_current(list, written, user_id)) {
      return from_kept_list(std::move(kept), if_none_match, accept_encoding);
    }
    return std::nullopt;
  }
  // Only a key that decodes is kept: a hit needs no decoding.
  if (auto body = scope_->items.find(path, written, user_id)) return from_kept(std::move(body), if_none_match);
  if (!decode_segment(found.key)) return answer_route(*db_, nullptr, method, target);
  {
    std::lock_guard lock(scope_->mutex);
    if (!kept_is_current(*scope_, written, user_id)) return std::nullopt;
  }
  return answer(method, target, if_none_match, accept_encoding);
}

}  // namespace tvl_local_api
