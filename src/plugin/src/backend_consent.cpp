#include "tavrel_lib/plugin/backend_consent.h"

#include <nlohmann/json.hpp>

#include "tavrel_lib/code/approval.h"
#include "tavrel_lib/plugin/backend_dir.h"
#include "tvl_db/database.h"
#include "tvl_db/library.h"

namespace tavrel_lib::plugin::backend_consent {

namespace {

std::string key_of(std::string_view snippet_key) { return std::string(kKeyPrefix) + std::string(snippet_key); }

std::expected<void, std::string> record(tvl_db::Database& db, std::string_view snippet_key, const std::string& digest) {
  if (auto put = db.put(key_of(snippet_key), digest); !put) return std::unexpected(put.error().text());
  if (auto flushed = db.flush(); !flushed) return std::unexpected(flushed.error().text());
  return {};
}

}  // namespace

std::expected<std::string, std::string> backend_digest(tvl_db::Database& db, std::string_view snippet_key,
                                                       const backend::BackendConfig& config,
                                                       const std::expected<std::filesystem::path, std::string>& npm_folder) {
  const auto entry = backend::read_backend_entry(db, snippet_key, config, npm_folder);
  if (!entry) return std::unexpected(entry.error());
  const nlohmann::json section = {{"args", config.args},   {"cwd", config.cwd},         {"entry", config.entry},
                                  {"mode", config.mode},   {"runtime", config.runtime}};
  // Each part digested on its own, so that no choice of section and file
  // gives the same text as another.
  return code::approval::content_digest(code::approval::content_digest(section.dump()) + ":" +
                                        code::approval::content_digest(*entry));
}

std::expected<void, std::string> ensure_allowed(tvl_db::Database& db, std::string_view snippet_key,
                                                const backend::BackendConfig& config,
                                                const std::expected<std::filesystem::path, std::string>& npm_folder,
                                                const Ask& ask) {
  const auto digest = backend_digest(db, snippet_key, config, npm_folder);
  if (!digest) return std::unexpected(digest.error());
  const auto stored = db.get(key_of(snippet_key));
  if (!stored) return std::unexpected(stored.error().text());
  if (*stored && **stored == *digest) return {};

  std::string name(snippet_key);
  if (const auto snippet = db.get_snippet(snippet_key); snippet && *snippet && !(*snippet)->description.empty()) {
    name = (*snippet)->description;
  }
  const std::string text = "The plug-in \"" + name + "\" wants to run a program on this computer with your rights:\n\n" +
                           config.runtime + " " + config.entry +
                           "\n\nAllow it only if you trust where this plug-in came from. A changed program asks again.";
  if (!ask || !ask(*stored && !(*stored)->empty() ? "Plug-in back end changed" : "Allow plug-in back end?", text)) {
    return std::unexpected(std::string(kRefused));
  }
  return record(db, snippet_key, *digest);
}

std::expected<void, std::string> approve_current(tvl_db::Database& db, std::string_view snippet_key,
                                                 const std::expected<std::filesystem::path, std::string>& npm_folder) {
  const auto config = backend::parse_backend_config(db, snippet_key);
  if (!config) return {};  // no back end to approve
  const auto digest = backend_digest(db, snippet_key, *config, npm_folder);
  if (!digest) return std::unexpected(digest.error());
  return record(db, snippet_key, *digest);
}

}  // namespace tavrel_lib::plugin::backend_consent
