#pragma once

// This machine's consent to run a plug-in's back end. Plug-ins arrive from
// npm, from sync, from shared groups and from tools that write snippets,
// and a back end is a program run with the user's rights, so none runs
// until the user allowed it here. An approval covers what would run: the
// back-end section of the manifest and the bytes of its entry file, so a
// changed program asks again. It is the key "plugin_backend_approved_" +
// snippet key holding that digest; these keys stay on this machine
// (nothing backs up or syncs them) and the raw store commands may not
// write them. Safe from any thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tavrel_lib/plugin/backend_config.h"
#include "tavrel_lib/plugin/backend_parts.h"

namespace tavrel_lib::plugin::backend_consent {

inline constexpr std::string_view kKeyPrefix = "plugin_backend_approved_";
inline constexpr std::string_view kRefused = "plug-in back end not allowed";

// Asks the user a yes-or-no question (title, text); true for yes.
using Ask = std::function<bool(const std::string& title, const std::string& text)>;

// The digest an approval of the back end `config` of `snippet_key` holds
// (SHA-256, hex); the store's text when it cannot be read.
std::expected<std::string, std::string> backend_digest(
    BackendParts store, std::string_view snippet_key, const backend::BackendConfig& config,
    const std::expected<std::filesystem::path, std::string>& npm_folder);

// Passes when the back end as it is now was approved; otherwise asks
// through `ask` (naming the plug-in, its runtime and entry) and records
// the approval on yes, fails with `kRefused` on no, and with the store's
// text when it cannot read or record.
std::expected<void, std::string> ensure_allowed(BackendParts store, std::string_view snippet_key,
                                                const backend::BackendConfig& config,
                                                const std::expected<std::filesystem::path, std::string>& npm_folder,
                                                const Ask& ask);

// Approves the back end the plug-in has now, if it has one: for plug-ins
// the user brings in from a folder of their own. The store's text when it
// cannot record.
std::expected<void, std::string> approve_current(BackendParts store, std::string_view snippet_key,
                                                 const std::expected<std::filesystem::path, std::string>& npm_folder);

}  // namespace tavrel_lib::plugin::backend_consent
