#include "tvl_sync/report.h"

#include <fmt/format.h>

namespace tvl_sync {
namespace {

constexpr std::size_t kSummaryChars = 160;

// The first `count` characters of UTF-8 `text`: a cut never splits one.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t chars = 0; at < text.size() && chars < count; ++chars) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

}  // namespace

tvl_models::CloudSyncReport to_cloud_report(const tvl_models::SyncActionResult& result, std::string_view source) {
  tvl_models::CloudSyncReport report;
  report.success = result.success;
  report.action = result.action == "upload"     ? "push"
                  : result.action == "download" ? "pull"
                  : result.action == "conflict" ? "conflict"
                                                : "sync";
  report.message = result.message;
  report.stats.updated = result.success && result.action != "none" ? 1 : 0;
  report.timestamp = result.timestamp;
  report.source = std::string(source);
  report.conflict = result.conflict;
  return report;
}

std::string summarize_failures(std::span<const tvl_models::CloudSnippetFailure> failures) {
  if (failures.empty()) return {};
  return fmt::format("First error: {} (x{})", first_chars(failures.front().error, kSummaryChars), failures.size());
}

std::string append_failure_summary(std::string message, const SyncTally& tally) {
  if (tally.stats.failed == 0) return message;
  const std::string summary = summarize_failures(tally.failures);
  if (summary.empty()) return message;
  return message + ". " + summary;
}

std::string_view to_string(AutoSyncBackend backend) {
  switch (backend) {
    case AutoSyncBackend::Gist: return "Cloud";
    case AutoSyncBackend::WebDav: return "WebDav";
  }
  return "";
}

}  // namespace tvl_sync
