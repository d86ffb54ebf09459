#pragma once

// One cloud sync run and the passes it is made of: the shared organisation
// groups first, then the personal pass of the run's direction (full: push
// of deletions, pull, clean-ups, pushes; pull: the pull and clean-ups
// only), then one rebuild of the trigger list when the library changed and
// one flush of the store, on success and on failure alike, since the tree
// writes of personal sync are not flushed on their own. A run holds the
// program's sync lock from its start to its end, so two runs never
// interleave their writes or race for the cursors. The first failing step
// ends the run with its error; writes already made stay. No state between
// calls and no thread of its own: the requests of one step run on the
// runtime's blocking pool, at most six at once (request_stream.h), and
// every other step on the caller's thread, which must not be the main
// loop's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tvl_cloud/client.h"
#include "tvl_cloud/endpoint.h"
#include "tvl_cloud/error.h"
#include "tvl_cloud/personal_apply.h"
#include "tvl_models/config.h"
#include "tvl_models/sync_results.h"
#include "tvl_runtime/runtime.h"
#include "tvl_sync/sync_lock.h"
#include "tvl_sync/sync_store.h"

namespace tvl_cloud::personal {

// What a run works with; all of it is the caller's.
struct SyncContext {
  tvl_sync::SyncStore db;
  tvl_cloud::endpoint::Endpoint& endpoint;
  tvl_runtime::Runtime& runtime;
};

// What the push of deletions reports, and pushes nothing, when the
// account's root group is missing or no snippet is left while sync states
// are: every state would read as a deletion and empty the cloud library,
// and through the pulls every other device's.
inline constexpr std::string_view kMassDeletionRefused =
    "refusing to delete the cloud library: the local library is empty or unreadable";

// --- reports -----------------------------------------------------------------
// "TVL Cloud personal: <c> created, <u> updated, <d> deleted, <f> failed";
// a success when nothing failed.
tvl_models::CloudSyncReport personal_report(std::string action, PullReport parts);
// A pass that did not run: action "none", the message given, no counts.
tvl_models::CloudSyncReport empty_personal_report(std::string message);
// Action "sync", "<first>; <second>", counts summed, the first's lists
// before the second's, a success when both are.
tvl_models::CloudSyncReport merge_cloud_reports(tvl_models::CloudSyncReport first,
                                                tvl_models::CloudSyncReport second);
// Api 409 "byo_conflict" when a code-host account or WebDAV is in use.
tvl_cloud::CloudResult<void> guard_personal_byo(const tvl_models::Config& config);

// --- tombstones ---------------------------------------------------------------
// The keys of stored sync states whose snippet (group) no longer exists here.
tvl_cloud::CloudResult<std::unordered_set<std::string>> pending_gist_tombstones(
    const tvl_sync::SyncStore& db);
tvl_cloud::CloudResult<std::unordered_set<std::string>> pending_group_tombstones(
    const tvl_sync::SyncStore& db);

// --- passes ---------------------------------------------------------------------
// Each sets `changed` as soon as it writes the library, and leaves it set
// when a later step of it fails, so that the run still rebuilds the
// trigger list. None flushes the store nor rebuilds the triggers.

// The shared organisation groups: the listing, the pull against the
// versions held, revocations, access levels, then each changed group's
// content (six fetches at most at once) written into the shared namespace.
// "TVL Cloud pull: <u> updated, <r> revoked" or "TVL Cloud already up to
// date". Every failure ends the pass.
tvl_cloud::CloudResult<tvl_models::CloudSyncReport> sync_shared_groups(
    const SyncContext& ctx, const tvl_cloud::TvlCloudClient& client, bool& changed);

// The cursor-paged pull of personal changes, at most 30 pages, applying
// each page before asking for the next and storing the cursors reached at
// the end with `update_config`. A cursor never moves past a snippet whose
// fetch or apply failed, nor below the one stored; the order cursor stays
// where it began while an order waits for a parent this device lacks.
tvl_cloud::CloudResult<void> pull_personal(const SyncContext& ctx,
                                          const tvl_cloud::TvlCloudClient& client,
                                          const tvl_models::Config& config, PullReport& report,
                                          bool& changed);

// --- the push of snippets -------------------------------------------------------
// The largest content document uploaded (512 KiB; that size itself is).
inline constexpr std::size_t kMaxGistPayload = std::size_t{512} << 10;

// A snippet to upload, with what its upload builds on.
struct GistCandidate {
  tvl_models::Snippet snippet;
  std::string payload;                  // its content document
  std::string checksum;                 // its sync checksum when listed
  std::optional<std::string> previous;  // the state's checksum; none without a state
  std::int64_t base_version = 0;        // the state's cloud version, 0 without a state
};

// The snippets whose sync checksum differs from their state or that have
// none (only `only` when given), leaving out shared ones, those without a
// usable file and marked clones; a document over 512 KiB is a failure
// ("snippet exceeds 512KB, skipped") on every run. Api 404 "not_found"
// "Snippet not found locally" when `only` names no snippet.
tvl_cloud::CloudResult<std::vector<GistCandidate>> gist_push_candidates(
    const tvl_sync::SyncStore& db, const std::optional<std::string>& only, PullReport& report);

// Uploads the candidates six at a time and settles each answer in finish
// order: the state of an accepted one recorded, a 404 created again, a
// version conflict settled on checksums and then by the later edit (the
// losing local texts kept as file versions), other refusals counted as
// failures. Ends with an error only for the store or a cloud copy that
// cannot be read in a conflict.
tvl_cloud::CloudResult<void> push_personal_gists(const SyncContext& ctx,
                                                const tvl_cloud::TvlCloudClient& client,
                                                PullReport& report,
                                                const std::optional<std::string>& only);

// `version` when above 0, else 0.
std::int64_t recreate_base_version(std::int64_t version);
// Uploads a snippet the cloud does not hold at the base `suggested` gives,
// once more at the version a conflict names; the outcome counted. Fails
// only when the state cannot be stored.
tvl_cloud::CloudResult<void> recreate_personal_gist(const tvl_sync::SyncStore& db,
                                                    const tvl_cloud::TvlCloudClient& client,
                                                    const GistCandidate& candidate,
                                                    std::int64_t suggested, PullReport& report);

// --- the push of the tree and of deletions --------------------------------------
// Uploads each personal group whose title, parent or prefix changed since
// its state, six at a time, and snapshots the accepted ones; a refused
// group is logged and left for the next run.
tvl_cloud::CloudResult<void> push_personal_groups(const SyncContext& ctx,
                                                 const tvl_cloud::TvlCloudClient& client);
// Uploads each parent's child order that changed since its state (none of
// over 200 children), once more at the revision a conflict names. A
// service without the order route (404) gets no further orders logged,
// while the orders it took are recorded.
tvl_cloud::CloudResult<void> push_personal_orders(const SyncContext& ctx,
                                                 const tvl_cloud::TvlCloudClient& client);
// Deletes on the service the snippets and then the groups that have a
// state but are gone here, six at a time, and forgets their states. A
// snippet edited there since (a version conflict) is not deleted: its
// state goes and the pull brings it back. A group that moved into an
// organisation counts as done. With no root group, or no snippet left
// while states remain, nothing is deleted and the report lists
// `kMassDeletionRefused`.
tvl_cloud::CloudResult<void> push_tombstones(const SyncContext& ctx,
                                            const tvl_cloud::TvlCloudClient& client,
                                            PullReport& report);

// --- clean-ups ------------------------------------------------------------------------
// Takes the mark another device left out of every personal snippet's
// description and file names, and forgets the state's checksum so the
// next push uploads it; true when any snippet was rewritten.
tvl_cloud::CloudResult<bool> strip_legacy_fork_marks(const tvl_sync::SyncStore& db);
// Of the snippets of one group that share a clone fingerprint, at least one
// of them marked, keeps one (in step with the cloud, then unmarked, then
// the smallest key) and deletes the others, group after group in the order
// of (group key, fingerprint); their states stay, so the next push deletes
// them on the service. True when any was deleted.
tvl_cloud::CloudResult<bool> collapse_same_fingerprint_clones(const tvl_sync::SyncStore& db);

// --- the run -------------------------------------------------------------------------
// Holds `lock` for its whole length, waiting for a run in progress. The
// device is registered once, before the first pass; the report is the
// shared pass's merged with the personal pass's ("Personal gist sync is
// off" when personal sync is not active). Errors: those of the first step
// that fails, NotConfigured without a token, Api 409 "byo_conflict" beside
// a code-host account or WebDAV.
tvl_cloud::CloudResult<tvl_models::CloudSyncReport> run_sync(const SyncContext& ctx,
                                                            tvl_sync::SyncLock& lock,
                                                            bool pull_only);

// Removes this device from the account's device library; best effort: no
// token, no usable client, a device the service does not hold and a
// refused sign-in all count as done. Returns only failures worth a log
// line. Writes nothing.
tvl_cloud::CloudResult<void> unbind_current_device(const tvl_sync::SyncStore& db,
                                                   tvl_cloud::endpoint::Endpoint& endpoint);

}  // namespace tvl_cloud::personal
