#pragma once

// The address a plug-in's page is loaded from, in the search window's
// plug-in web view or a standalone plug-in window. A plug-in with a main
// file is served on the "tavrel-plugin" scheme from its own files; one
// without is run by the front end's plug-in runner, the route
// "/#/plugin-runner" on the application's own origin. Both carry the
// page's initial payload, the interface language and the theme.
//
// Every function keeps no state and is safe from any thread;
// `resolve_plugin_url` reads the settings and the windows through the shell.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/context.h"

namespace shell {
class App;
}

namespace tavrel_lib::plugin {

// The origin of the application's own pages.
inline constexpr std::string_view kAppOrigin = shell::kAppOrigin;

// Every UTF-8 byte of `text` outside A–Z, a–z, 0–9, "-", ".", "_" and "~"
// as "%" and two upper-case hexadecimal digits; "/" included, so a path
// travels as one segment.
std::string percent_encode(std::string_view text);

// The payload as compact JSON in unpadded base64url, which needs no further
// encoding in a URL; nothing without a payload, or when it cannot be written
// as JSON (a string that is not UTF-8): the page then starts without one.
std::optional<std::string> payload_to_base64(const std::optional<nlohmann::json>& payload);

// Appends "?" (first parameter) or "&", `key`, "=" and the percent-encoded
// `value` to `url`, and sets `has_query`; an empty value adds nothing.
void append_query_param(std::string& url, bool& has_query, std::string_view key,
                        std::string_view value);

// "tavrel-plugin://p/<key>/<path>" with, each only when given and not
// empty, `payload` (already encoded, written as it is), `lang` and `theme`.
std::string build_protocol_url(std::string_view snippet_key, std::string_view path,
                               const std::optional<std::string>& payload,
                               const std::optional<std::string>& lang,
                               const std::optional<std::string>& theme);

// "/#/plugin-runner?snippetKey=<key>" with "&p=", "&mode=", "&lang=" and
// "&theme=" each when given and not empty: the runner route without origin.
// The query sits in the fragment, for the front end's router.
std::string build_plugin_runner_url(std::string_view snippet_key,
                                    const std::optional<std::string>& payload,
                                    std::string_view mode, const std::optional<std::string>& lang,
                                    const std::optional<std::string>& theme);

enum class BuildKind { Development, Release };
// The kind of this build.
BuildKind this_build();

// The origin the runner route is loaded from when no window shows a page of
// the application: the front end's development server in a development
// build; the application's own origin in a release build, which never runs
// a page with the application's powers from a local port.
std::string fallback_origin(BuildKind build);

// The address of a plug-in's page shown for the web view `host_label`
// ("search_main": the search window, which runs the runner in mode
// "search"; any other label runs it in mode "window"): the protocol URL
// when the plug-in has a main file, else the runner route on the origin of
// the first of `host_label` and "main" that shows a page of the
// application, or `fallback_origin`. Language and theme come from the
// settings, "en" and "system" when there are none or they cannot be read.
// Fails only with a text when the address is not a URL.
std::expected<std::string, std::string> resolve_plugin_url(
    shell::App& app, std::string_view host_label, std::string_view snippet_key,
    const std::optional<std::string>& main_file, const std::optional<std::string>& payload,
    BuildKind build = this_build());

// Sends the web view `label` to "about:blank", as leaving a plug-in's page
// does: the page stops and what it held goes. Fails with "webview " +
// `label` + " not found" when there is none, changing nothing.
std::expected<void, std::string> blank_webview(shell::App& app, std::string_view label);

}  // namespace tavrel_lib::plugin
