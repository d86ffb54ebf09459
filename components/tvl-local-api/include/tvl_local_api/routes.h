#pragma once

// The read-only routes of the local HTTP API, as one function from a
// request's method and target to its answer. The server in front of it
// speaks the protocol; everything the answer holds is decided here. Only
// the method, the path and two headers are read (If-None-Match, and
// Accept-Encoding for a large list): a query is ignored, and no other
// header and no body reaches the routes.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "tvl_db/database.h"
#include "tvl_db/subscription.h"
#include "tvl_loopback/answer.h"

namespace tvl_local_api {

using tvl_loopback::Answer;

// GET (and HEAD, whose answer the server sends without its body):
//   /api/groups, /api/groups/{key}, /api/snippets, /api/snippets/{key},
//   /api/files/{key}  the current account's library records, compact JSON
//   /openapi.json     the API's description
// Every 200 carries an "etag" header, a strong tag of its body's bytes. A
// path that matches none of them answers 404 with no body; one of them
// asked with another method answers 405 with no body. A record outside the
// current account's tree answers 404 {"message":"Not found"}; a failing
// store 500 {"message":"Internal error"}, logged. A key whose percent
// escapes decode to text that is not UTF-8 answers 400 in plain text.
// Reads only; safe from any thread, and blocks on the store. Each call walks
// the account's group tree afresh; `Routes` keeps it between calls.
Answer route(const tvl_db::Database& db, std::string_view method, std::string_view target);

// Whether `route` reads the store to answer this request: false for the
// OpenAPI document and for the answers decided by the path and the method
// alone, which take no time to make.
bool reads_store(std::string_view method, std::string_view target);

// A list's answer of at least this many bytes is kept in its gzip form once
// its first answer is out: the 100,000-snippet list's 42.4 MB kept as
// 8.7 MB. Below it (the 10,000-snippet list's 4.2 MB, in a program of
// under 70 MiB) what is saved is not worth a client without gzip having
// each answer inflated.
inline constexpr std::size_t kGzipListsFrom = 16 * 1024 * 1024;

// How `Routes` keeps a large list.
struct ListCompression {
  std::size_t from = kGzipListsFrom;
  // Makes a list's gzip form; unset: zlib's. A form that does not inflate
  // back to the list byte for byte (none, one cut short, another text) is
  // not kept, and the list stays kept as it was made.
  std::function<std::optional<std::string>(std::string_view)> gzip;
};

// The routes of `route` over one store, for a server that answers many
// requests: the current account's group tree is walked once and reused
// while the store has taken no write and the account is the same, so an
// item costs the read of its record; each list's answer, and the answers
// of the last few hundred items asked (1 MiB of them at most), are kept
// likewise and sent as they were made. A write or a change of account is
// seen by the next request; a walk that fails is not kept, so every
// request fails as long as a group of the tree cannot be read. The answers
// kept for a state of the library are let go at the store's next flush
// after a write, so that a large list is not held until a request asks
// again; a send already under way keeps its body until it ends.
//
// A list of `ListCompression::from` bytes or more is kept once, as gzip, from
// shortly after its first answer (made on a thread of its own, then checked
// by inflating it): a client whose Accept-Encoding takes gzip gets those
// bytes with "content-encoding: gzip" under a tag of their own, any other
// the list's own bytes under the list's tag, inflated part by part as they
// are sent. Either tag answers 304 with that tag, and every answer of such
// a list carries "vary: accept-encoding". Until the gzip form is kept, and
// whenever it cannot be made, the list is kept and sent as it was made.
// Safe from any thread.
class Routes {
 public:
  explicit Routes(std::shared_ptr<const tvl_db::Database> db, ListCompression compression = {});
  ~Routes();
  Routes(const Routes&) = delete;
  Routes& operator=(const Routes&) = delete;

  // As `route`, except that the two lists are made once for a state of the
  // library and account and then sent as they are. A request whose
  // `if_none_match` (the header's value) names the tag of the answer it
  // would get, or is "*", is answered 304 with the tag and no body, on
  // every route. `accept_encoding` is the Accept-Encoding header's value.
  // Only an answer of 200 is kept.
  Answer answer(std::string_view method, std::string_view target, std::string_view if_none_match = {},
                std::string_view accept_encoding = {}) const;

  // The answer when making it takes no time worth moving off the caller's
  // thread: what needs no store, a list or an item while its kept answer
  // is current, and an item while the kept tree is current (one record
  // read). None
  // when a list must be made or the tree walked again; `answer` gives
  // those. A write that lands between the check and the read makes this
  // one call walk the tree itself.
  std::optional<Answer> answer_quickly(std::string_view method, std::string_view target,
                                       std::string_view if_none_match = {},
                                       std::string_view accept_encoding = {}) const;

  struct ScopeCache;

 private:
  std::shared_ptr<const tvl_db::Database> db_;
  std::unique_ptr<ScopeCache> scope_;
  // Ended first: its calls reach `scope_`.
  tvl_db::Subscription flushed_;
};

// The keys of every group reachable from the current account's root
// through `children`, the root included; empty without a root. A child
// whose record is missing still counts. Each group is read once, so a
// tree that lists an ancestor among its children still ends.
tvl_db::DbResult<std::unordered_set<std::string>> current_account_group_keys(
    const tvl_db::Database& db);

}  // namespace tvl_local_api
