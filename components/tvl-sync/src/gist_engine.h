#pragma once

// The steps of gist sync that its runs share, below the engine's contract.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_models/description_encode.h"
#include "tvl_models/snippet.h"
#include "tvl_sync/gist_sync.h"

namespace tvl_sync::detail {

// A gist the program made: one with the metadata file, or with metadata in
// the older description form. The user's other gists are none of ours.
bool is_our_gist(const CommonGist& gist,
                 const std::optional<tvl_models::DescriptionEncode>& metadata);

// One gist applied, `linked` the local snippet whose gid it is (none: no
// such snippet). Not flushed after an update: the caller finishes.
SyncResult<GistSyncOutcome> apply_gist(const GistSync& engine, const SyncStore& db,
                                       const CommonGist& gist, std::string_view root_key,
                                       const tvl_models::Snippet* linked);

// Of `waiting`, the snippets here still waiting for their first push, the
// one whose lost create made `gist`, linked to it in one batch (in step, or
// changed when edited since it was read) and taken out of `waiting`; none
// when no snippet is surely that one. Older versions wrote no snippet key
// into the metadata, so such a gist is known by what the create sent: a
// gist of ours without a key, that no snippet here is linked to, holding
// exactly one waiting snippet's description, group path and files (names,
// texts and abbreviations, nothing more or less), and no other waiting
// snippet's. A gist differing in any of these stays a gist of its own.
SyncResult<std::optional<std::string>> link_older_create(
    const GistSync& engine, const SyncStore& db, const CommonGist& gist,
    std::vector<const tvl_models::Snippet*>& waiting);

enum class Rewrite { kWritten, kSame, kChangedMeanwhile };
// The local snippet made equal to its gist in one batch, while it is still
// the record `snippet` was read as. Not flushed.
SyncResult<Rewrite> rewrite_from_gist(const SyncStore& db, const tvl_models::Snippet& snippet,
                                      const CommonGist& gist,
                                      const std::optional<tvl_models::DescriptionEncode>& metadata,
                                      const std::string& description);

// Every snippet of the current library as stored, in tree order, then the
// snippets deleted here whose gists are still to be deleted: no group lists
// those any more, yet the push must find them, and the pull must not bring
// them back from their gists.
SyncResult<std::vector<tvl_models::Snippet>> snippets_with_deletions(const SyncStore& db);

// Every gist of the account, by the host's own listing.
SyncResult<GistListing> list_all(const CodeHostClient& client);

// Flushes the pull's writes and rebuilds the trigger list once.
SyncResult<void> finish_pull_writes(const SyncStore& db);

}  // namespace tvl_sync::detail
