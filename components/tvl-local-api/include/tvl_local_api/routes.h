#pragma once

// The read-only routes of the local HTTP API, as one function from a
// request's method and target to its answer. The server in front of it
// speaks the protocol; everything the answer holds is decided here. Only
// the method and the path are read: a query is ignored, and no header or
// body reaches the routes.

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
// again; a send already under way keeps its body until it ends. Safe from
// any thread.
class Routes {
 public:
  explicit Routes(std::shared_ptr<const tvl_db::Database> db);
  ~Routes();
  Routes(const Routes&) = delete;
  Routes& operator=(const Routes&) = delete;

  // As `route`, except that the two lists are made once for a state of the
  // library and account and then sent as they are. A request whose
  // `if_none_match` (the header's value) names the tag of the answer it
  // would get, or is "*", is answered 304 with the tag and no body, on
  // every route. Only an answer of 200 is kept.
  Answer answer(std::string_view method, std::string_view target, std::string_view if_none_match = {}) const;

  // The answer when making it takes no time worth moving off the caller's
  // thread: what needs no store, a list or an item while its kept answer
  // is current, and an item while the kept tree is current (one record
  // read). None
  // when a list must be made or the tree walked again; `answer` gives
  // those. A write that lands between the check and the read makes this
  // one call walk the tree itself.
  std::optional<Answer> answer_quickly(std::string_view method, std::string_view target,
                                       std::string_view if_none_match = {}) const;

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
