#pragma once

// The read-only routes of the local HTTP API, as one function from a
// request's method and target to its answer. The server in front of it
// speaks the protocol; everything the answer holds is decided here. Only
// the method and the path are read: a query is ignored, and no header or
// body reaches the routes.

#include <string>
#include <string_view>
#include <unordered_set>

#include "tvl_db/database.h"
#include "tvl_local_api/answer.h"

namespace tvl_local_api {

// GET (and HEAD, whose answer the server sends without its body):
//   /api/groups, /api/groups/{key}, /api/snippets, /api/snippets/{key},
//   /api/files/{key}  the current account's library records, compact JSON
//   /openapi.json     the API's description
// A path that matches none of them answers 404 with no body; one of them
// asked with another method answers 405 with no body. A record outside the
// current account's tree answers 404 {"message":"Not found"}; a failing
// store 500 {"message":"Internal error"}, logged. A key whose percent
// escapes decode to text that is not UTF-8 answers 400 in plain text.
// Reads only; safe from any thread, and blocks on the store.
Answer route(const tvl_db::Database& db, std::string_view method, std::string_view target);

// The keys of every group reachable from the current account's root
// through `children`, the root included; empty without a root. A child
// whose record is missing still counts. Each group is read once, so a
// tree that lists an ancestor among its children still ends.
tvl_db::DbResult<std::unordered_set<std::string>> current_account_group_keys(
    const tvl_db::Database& db);

}  // namespace tvl_local_api
