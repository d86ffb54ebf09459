#include "shell/access.h"

#include <algorithm>
#include <set>

namespace shell {
namespace {

struct Resolved {
  std::string plugin;
  const Permission* permission;
};

// "core:window:allow-set-size" names permission "allow-set-size" of plug-in
// "core:window": the plug-in is everything before the last colon.
std::optional<std::pair<std::string, std::string>> split_identifier(std::string_view id) {
  const auto colon = id.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == id.size()) return std::nullopt;
  return std::pair{std::string(id.substr(0, colon)), std::string(id.substr(colon + 1))};
}

// The plug-in part of a command key: "window" for the shell's "core:window".
std::string key_plugin(std::string_view plugin) {
  constexpr std::string_view kCore = "core:";
  if (plugin.starts_with(kCore)) plugin.remove_prefix(kCore.size());
  return std::string(plugin);
}

std::string command_key(std::string_view plugin, std::string_view command) {
  if (plugin == kAppCommandsPlugin) return std::string(command);
  return "plugin:" + key_plugin(plugin) + "|" + std::string(command);
}

// The plug-in of a command key, as `global_scopes_` is keyed; empty for
// application commands.
std::string_view plugin_of_key(std::string_view key) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!key.starts_with(kPrefix)) return {};
  key.remove_prefix(kPrefix.size());
  return key.substr(0, key.find('|'));
}

// Expands a permission or set identifier into the permissions it stands for.
std::expected<void, ShellError> resolve(const std::map<std::string, Manifest>& manifests,
                                        std::string_view identifier,
                                        std::set<std::string>& visiting,
                                        std::vector<Resolved>& out) {
  auto unknown = [&] {
    return std::unexpected(ShellError{ShellError::Kind::UnknownPermission, std::string(identifier)});
  };
  const auto parts = split_identifier(identifier);
  if (!parts) return unknown();
  const auto& [plugin, name] = *parts;
  const auto manifest = manifests.find(plugin);
  if (manifest == manifests.end()) return unknown();

  for (const auto& permission : manifest->second.permissions) {
    if (permission.identifier == name) {
      out.push_back({plugin, &permission});
      return {};
    }
  }
  for (const auto& set : manifest->second.sets) {
    if (set.identifier != name) continue;
    // A set naming itself through others would never end.
    if (!visiting.insert(std::string(identifier)).second) return {};
    for (const auto& member : set.permissions) {
      const std::string qualified =
          member.find(':') == std::string::npos ? plugin + ":" + member : member;
      if (auto r = resolve(manifests, qualified, visiting, out); !r) return r;
    }
    visiting.erase(std::string(identifier));
    return {};
  }
  return unknown();
}

bool origin_matches(bool local, const std::string& remote, const CallOrigin& origin) {
  if (local) return origin.local;
  return !origin.local && glob_matches(remote, origin.url);
}

template <typename Entry>
bool caller_matches(const Entry& entry, const CallOrigin& origin) {
  const auto any = [](const std::vector<std::string>& patterns, const std::string& label) {
    return !label.empty() && std::ranges::any_of(patterns, [&](const std::string& p) {
             return glob_matches(p, label);
           });
  };
  return origin_matches(entry.local, entry.remote, origin) &&
         (any(entry.windows, origin.window) || any(entry.webviews, origin.webview));
}

void append(Scope& into, const Scope& from) {
  into.allow.insert(into.allow.end(), from.allow.begin(), from.allow.end());
  into.deny.insert(into.deny.end(), from.deny.begin(), from.deny.end());
}

std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path.lexically_normal()) {
    const auto s = part.string();
    if (s.empty() || s == "/") continue;
    out.push_back(s);
  }
  return out;
}

bool match_components(const std::vector<std::string>& pattern, std::size_t p,
                      const std::vector<std::string>& path, std::size_t i) {
  if (p == pattern.size()) return i == path.size();
  if (pattern[p] == "**") {
    for (std::size_t skip = i; skip <= path.size(); ++skip) {
      if (match_components(pattern, p + 1, path, skip)) return true;
    }
    return false;
  }
  return i < path.size() && glob_matches(pattern[p], path[i]) &&
         match_components(pattern, p + 1, path, i + 1);
}

}  // namespace

std::expected<AccessTable, ShellError> AccessTable::build(
    std::map<std::string, Manifest> manifests, const std::vector<Capability>& capabilities) {
  AccessTable table;
  table.manifests_ = std::move(manifests);
  for (const auto& capability : capabilities) {
    if (auto added = table.add_capability(capability); !added) return std::unexpected(added.error());
  }
  return table;
}

std::expected<void, ShellError> AccessTable::add_capability(const Capability& capability) {
  // Resolve everything first so that a bad identifier leaves the table as it was.
  std::vector<std::pair<const Grant*, std::vector<Resolved>>> resolved;
  for (const auto& grant : capability.permissions) {
    std::vector<Resolved> permissions;
    std::set<std::string> visiting;
    if (auto r = resolve(manifests_, grant.identifier, visiting, permissions); !r) {
      return std::unexpected(r.error());
    }
    resolved.emplace_back(&grant, std::move(permissions));
  }

  std::vector<std::pair<bool, std::string>> origins;
  if (capability.local) origins.emplace_back(true, std::string());
  for (const auto& url : capability.remote_urls) origins.emplace_back(false, url);

  for (const auto& [grant, permissions] : resolved) {
    for (const auto& [plugin, permission] : permissions) {
      std::optional<std::size_t> scope;
      const std::optional<Scope>& own = grant->scope ? grant->scope : permission->scope;
      if (own && permission->commands.empty() && permission->denied.empty()) {
        // A scope that allows no command widens every command of its plug-in.
        append(global_scopes_[key_plugin(plugin)], *own);
        continue;
      }
      if (own) {
        scopes_.push_back(*own);
        scope = scopes_.size() - 1;
      }
      const auto add = [&](EntryMap& map, const std::vector<std::string>& commands) {
        for (const auto& command : commands) {
          auto& entries = map[command_key(plugin, command)];
          for (const auto& [local, remote] : origins) {
            entries.push_back({local, remote, capability.windows, capability.webviews, scope});
          }
        }
      };
      add(allowed_, permission->commands);
      add(denied_, permission->denied);
    }
  }
  return {};
}

std::expected<Scope, ShellError> AccessTable::decide(std::string_view key,
                                                     const CallOrigin& origin) const {
  const bool app_command = plugin_of_key(key).empty();
  const auto entries_for = [&](const EntryMap& map) {
    std::vector<const Entry*> out;
    for (const std::string_view k : {key, app_command ? std::string_view("*") : std::string_view()}) {
      if (k.empty()) continue;
      if (const auto it = map.find(k); it != map.end()) {
        for (const auto& e : it->second) {
          if (caller_matches(e, origin)) out.push_back(&e);
        }
      }
    }
    return out;
  };

  const auto denied = [&] {
    return std::unexpected(ShellError{
        ShellError::Kind::AccessDenied,
        std::string(key) + " not allowed on window \"" + origin.window + "\", web view \"" +
            origin.webview + "\" for " + (origin.local ? "local page" : "URL " + origin.url)});
  };
  if (!entries_for(denied_).empty()) return denied();
  const auto allowed = entries_for(allowed_);
  if (allowed.empty()) return denied();

  Scope scope;
  for (const auto* e : allowed) {
    if (e->scope) append(scope, scopes_[*e->scope]);
  }
  if (const auto global = global_scopes_.find(plugin_of_key(key)); global != global_scopes_.end()) {
    append(scope, global->second);
  }
  return scope;
}

std::vector<std::string> AccessTable::allowed_keys() const {
  std::vector<std::string> keys;
  for (const auto& [key, entries] : allowed_) keys.push_back(key);
  return keys;
}

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Greedy match with one back-tracking point: the last star seen.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool path_matches(std::string_view pattern, const std::filesystem::path& path,
                  const std::map<std::string, std::filesystem::path>& variables) {
  if (!path.is_absolute()) return false;
  std::filesystem::path expanded;
  if (pattern.starts_with('$')) {
    const auto slash = pattern.find('/');
    const auto name = std::string(pattern.substr(1, slash == std::string_view::npos ? slash : slash - 1));
    const auto it = variables.find(name);
    if (it == variables.end() || !it->second.is_absolute()) return false;
    expanded = it->second;
    if (slash != std::string_view::npos) expanded /= std::string(pattern.substr(slash + 1));
  } else if (pattern == "**") {
    expanded = "/**";
  } else {
    expanded = std::string(pattern);
  }
  if (!expanded.is_absolute()) return false;
  return match_components(components(expanded), 0, components(path), 0);
}

bool path_in_scope(const Scope& scope, const std::filesystem::path& path,
                   const std::map<std::string, std::filesystem::path>& variables) {
  const auto matches = [&](const std::string& p) { return path_matches(p, path, variables); };
  return std::ranges::any_of(scope.allow, matches) && std::ranges::none_of(scope.deny, matches);
}

}  // namespace shell
