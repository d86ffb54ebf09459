#pragma once

// What the application tells the shell before any window exists: who it is,
// the windows declared up front, its pages and their security policy, who
// may call what, and which folders the asset scheme may serve.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "shell/access.h"
#include "shell/assets.h"
#include "shell/window.h"

namespace shell {

struct AppIdentity {
  std::string name;         // "Tavrel"
  std::string version;      // "7.1.0"
  std::string authors;
  std::string description;
  std::string package_name;
  std::string identifier;   // reverse-domain id
};

// An image as raw pixels: `width` × `height`, four bytes (red, green, blue,
// alpha) each, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
};

struct Context {
  AppIdentity identity;
  std::vector<WindowConfig> windows;  // created when the application starts
  // The icon of every window that has none of its own; none when empty.
  RgbaImage default_icon;
  std::string content_security_policy;
  std::shared_ptr<const AssetProvider> assets;
  AccessTable access;
  // Files the asset scheme may serve; patterns as `path_matches` reads them.
  Scope asset_scope;
  // The folders "$NAME" stands for in scopes ("APPDATA", "TEMP", …).
  std::map<std::string, std::filesystem::path> path_variables;
  // The URL scheme of the application's deep links ("tavrel").
  std::string deep_link_scheme;
  // Configuration of plug-ins by plug-in name, each a JSON text ("updater":
  // its feed addresses and public key; "deep-link": its schemes).
  std::map<std::string, std::string> plugin_config;
  // A development build may load its pages from the front end's development
  // server ("http://localhost:1440/") instead of `assets`; pages of that
  // origin then count as the application's own. Empty: the assets serve.
  std::string dev_url;
  // Whether pages may open their web inspector: development builds only,
  // since it hands whoever sits at the machine every power of the pages.
  bool devtools = false;
  // A request to measure how the pages paint (JSON text, read by the front
  // end's page timeline), handed to every page; empty: pages measure nothing.
  std::string page_timeline;
};

// The origin ("http://localhost:1440") of `url`, or empty when it has none.
std::string url_origin(std::string_view url);
// Whether `url` is a page of `origin` (the origin itself, or followed by
// "/", "?" or "#").
bool same_origin(std::string_view url, std::string_view origin);

// A request on a custom URL scheme.
struct SchemeRequest {
  std::string uri;
  std::string path;                  // percent-encoded, "/" when the URI has none
  std::optional<std::string> query;  // absent without "?"
  std::string window;                // label of the window that asked
};

struct SchemeResponse {
  int status = 200;
  std::string mime_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answers one scheme request; runs on the blocking pool, never on the main
// thread.
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

// The application's own pages are served on this scheme, under host
// "localhost".
inline constexpr std::string_view kAppScheme = "app";
// Their origin.
inline constexpr std::string_view kAppOrigin = "app://localhost";
// Local files of the application's folders.
inline constexpr std::string_view kAssetScheme = "asset";

// The address a web view loads for `url`: itself when it names a scheme,
// else that page of the application's own ("index.html#/clipboard" is
// "app://localhost/index.html#/clipboard").
std::string page_address(std::string_view url);

}  // namespace shell
