#pragma once

// Which page may call which command. Plug-ins publish manifests (named
// permissions that allow or deny commands, some with a scope, and named sets
// of them); capabilities grant permissions to windows, web views and page
// origins; the table resolves them once and then answers, for each call,
// whether it may run and with which scope.
//
// Command keys: "plugin:<plugin>|<command>" for plug-in commands (the "core:"
// prefix of the shell's own plug-ins is dropped: "plugin:window|set_size"),
// and the bare command name for the application's own commands.
//
// Thread safety: a table is a plain value; the application guards the one it
// uses with a lock.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.h"

namespace shell {

// Allowed and denied patterns: paths for file commands, URLs for the opener.
struct Scope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct Permission {
  std::string identifier;            // "allow-set-size"
  std::vector<std::string> commands;  // allowed
  std::vector<std::string> denied;
  std::optional<Scope> scope;
};

struct PermissionSet {
  std::string identifier;                // "default" for the plug-in's default set
  std::vector<std::string> permissions;  // local names, or "<plugin>:<name>"
};

struct Manifest {
  std::vector<Permission> permissions;
  std::vector<PermissionSet> sets;
};

// The manifest name of the application's own commands. Its permissions name
// bare commands; "*" stands for every application command.
inline constexpr std::string_view kAppCommandsPlugin = "commands";

// A permission named by a capability: "<plugin>:<permission or set>",
// optionally with a scope of its own for the commands it allows.
struct Grant {
  std::string identifier;
  std::optional<Scope> scope;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;   // label patterns, "*" matches any run
  std::vector<std::string> webviews;  // label patterns
  bool local = false;                 // pages the application serves itself
  std::vector<std::string> remote_urls;  // URL patterns, "*" matches any rest
  std::vector<Grant> permissions;
};

// Who makes a call: the window and web view, and the page they show.
struct CallOrigin {
  std::string window;
  std::string webview;
  bool local = false;  // the page is one of the application's own
  std::string url;
};

// The page that made a call, named by the label of its web view (the
// window's own when the call names none). What a page holds belongs to it
// alone: a page laid over another, in the same window, is another page.
inline const std::string& page_label(const CallOrigin& origin) {
  return origin.webview.empty() ? origin.window : origin.webview;
}

class AccessTable {
 public:
  AccessTable() = default;

  // Resolves `capabilities` against `manifests`. Fails with
  // UnknownPermission naming the first identifier no manifest has.
  static std::expected<AccessTable, ShellError> build(std::map<std::string, Manifest> manifests,
                                                      const std::vector<Capability>& capabilities);

  // Adds a capability at run time, resolved against the same manifests. All
  // or nothing: on failure the table is unchanged.
  std::expected<void, ShellError> add_capability(const Capability& capability);

  // Whether the call with `key` from `origin` may run. On success, the scope
  // it runs with: the scopes of every matching grant and the global scope of
  // the command's plug-in, joined. Fails with AccessDenied.
  std::expected<Scope, ShellError> decide(std::string_view key, const CallOrigin& origin) const;

  // Every command key some capability allows, in order.
  std::vector<std::string> allowed_keys() const;

 private:
  struct Entry {
    bool local = false;
    std::string remote;  // URL pattern when not local
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::optional<std::size_t> scope;  // index into scopes_
  };
  using EntryMap = std::map<std::string, std::vector<Entry>, std::less<>>;

  std::map<std::string, Manifest> manifests_;
  EntryMap allowed_;
  EntryMap denied_;
  std::vector<Scope> scopes_;
  std::map<std::string, Scope, std::less<>> global_scopes_;  // by plug-in key name
};

// "*" matches any run of characters (also none); everything else is literal.
bool glob_matches(std::string_view pattern, std::string_view text);

// A path pattern over absolute paths: "$NAME" at the start stands for the
// folder `variables` gives it (an unknown variable matches nothing), "*"
// matches within one path component and "**" any number of components. The
// path is taken lexically; resolve links before asking.
bool path_matches(std::string_view pattern, const std::filesystem::path& path,
                  const std::map<std::string, std::filesystem::path>& variables);

// True when `path` matches an allowed pattern of `scope` and no denied one.
bool path_in_scope(const Scope& scope, const std::filesystem::path& path,
                   const std::map<std::string, std::filesystem::path>& variables);

}  // namespace shell
