#pragma once

// The common report of a sync run, as every lane hands it to the windows,
// and the pieces the lanes build it from. Pure functions; safe from any
// thread.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_models/sync_results.h"

namespace tvl_sync {

// What a gist push or pull gathers while it works, before its report.
struct SyncTally {
  std::vector<tvl_models::CloudSnippetChange> changes;
  std::vector<tvl_models::CloudSnippetFailure> failures;
  tvl_models::SyncStats stats;
};

// A WebDAV action re-expressed as a sync run started by `source`: "upload"
// is "push", "download" "pull", "conflict" stays, anything else is "sync";
// `updated` is 1 for a success that did something (any action but "none"),
// every other count 0; no changes, no failures; `source` always present;
// a conflict's sides carried over.
tvl_models::CloudSyncReport to_cloud_report(const tvl_models::SyncActionResult& result, std::string_view source);

// Empty for no failures; else "First error: ", the first failure's text cut
// to its first 160 characters, " (x<count>)".
std::string summarize_failures(std::span<const tvl_models::CloudSnippetFailure> failures);

// `message`, then ". " and the summary of the tally's failures when its
// `failed` count is not 0 and there is something to summarise; the count
// alone decides, a failure list beside a count of 0 is not looked at.
std::string append_failure_summary(std::string message, const SyncTally& tally);

// The lane the background task runs, as its log lines name it: "Cloud"
// for the code-host gists (the name those lines have always used, never
// the product's cloud) or "WebDav".
enum class AutoSyncBackend { Gist, WebDav };
std::string_view to_string(AutoSyncBackend backend);

}  // namespace tvl_sync
