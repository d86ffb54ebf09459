#include "tavrel_lib/plugin/backend_consent.h"

#include <nlohmann/json.hpp>

#include "tavrel_lib/code/approval.h"
#include "tavrel_lib/plugin/backend_dir.h"
#include "tvl_db/library.h"

namespace tavrel_lib::plugin::backend_consent {

namespace {

std::string key_of(std::string_view snippet_key) { return std::string(kKeyPrefix) + std::string(snippet_key); }

std::expected<void, std::string> record(BackendParts store, std::string_view snippet_key, const std::string& digest) {
  if (auto put = store.raw_keys.put(key_of(snippet_key), digest); !put) return std::unexpected(put.error().text());
  if (auto flushed = store.raw_keys.flush(); !flushed) return std::unexpected(flushed.error().text());
  return {};
}

}  // namespace

std::expected<std::string, std::string> backend_digest(BackendParts store, std::string_view snippet_key,
                                                       const backend::BackendConfig& config,
                                                       const std::expected<std::filesystem::path, std::string>& npm_folder) {
  const auto entry = backend::read_backend_entry(store, snippet_key, config, npm_folder);
  if (!entry) return std::unexpected(entry.error());
  const nlohmann::json section = {{"args", config.args},   {"cwd", config.cwd},         {"entry", config.entry},
                                  {"mode", config.mode},   {"runtime", config.runtime}};
  // Each part digested on its own, so that no choice of section and file
  // gives the same text as another.
  return code::approval::content_digest(code::approval::content_digest(section.dump()) + ":" +
                                        code::approval::content_digest(*entry));
}

std::expected<void, std::string> ensure_allowed(BackendParts store, std::string_view snippet_key,
                                                const backend::BackendConfig& config,
                                                const std::expected<std::filesystem::path, std::string>& npm_folder,
                                                const Ask& ask) {
  const auto digest = backend_digest(store, snippet_key, config, npm_folder);
  if (!digest) return std::unexpected(digest.error());
  const auto stored = store.raw_keys.get(key_of(snippet_key));
  if (!stored) return std::unexpected(stored.error().text());
  if (*stored && **stored == *digest) return {};

  std::string name(snippet_key);
  if (const auto snippet = store.library.get_snippet(snippet_key);
      snippet && *snippet && !(*snippet)->description.empty()) {
    name = (*snippet)->description;
  }
  const std::string text = "The plug-in \"" + name + "\" wants to run a program on this computer with your rights:\n\n" +
                           config.runtime + " " + config.entry +
                           "\n\nAllow it only if you trust where this plug-in came from. A changed program asks again.";
  if (!ask || !ask(*stored && !(*stored)->empty() ? "Plug-in back end changed" : "Allow plug-in back end?", text)) {
    return std::unexpected(std::string(kRefused));
  }
  return record(store, snippet_key, *digest);
}

std::expected<void, std::string> approve_current(BackendParts store, std::string_view snippet_key,
                                                 const std::expected<std::filesystem::path, std::string>& npm_folder) {
  const auto config = backend::parse_backend_config(store.library, snippet_key);
  if (!config) return {};  // no back end to approve
  const auto digest = backend_digest(store, snippet_key, *config, npm_folder);
  if (!digest) return std::unexpected(digest.error());
  return record(store, snippet_key, *digest);
}

}  // namespace tavrel_lib::plugin::backend_consent
