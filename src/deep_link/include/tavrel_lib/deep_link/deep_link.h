#pragma once

// Links of the program's own scheme ("tavrel://<route>?<query>"): completing
// a cloud sign-in ("cloud-auth"), opening the search window with a query
// and files ("search"), and handing a shared snippet pack to the pages
// ("import"). Links reach the program while it runs (the shell's deep-link
// event) and as the arguments of a second launch.
//
// The parsers are pure functions, safe from any thread. `handle_deep_link`
// runs on its caller's thread; the slow steps it starts (the settings
// window, the sign-in) run on the application's runtime and are not waited
// for. No log line holds a whole link, and a sign-in token is never logged.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_lib/windows/search_payload.h"

namespace shell {
class App;
}

namespace tavrel_lib::deep_link {

// The device sign-in in progress: the user code the service showed, waiting
// for the link that completes it, and the generation that tells a sign-in's
// own time-out whether it is still the current one. Safe from any thread.
class DeviceLogin {
 public:
  DeviceLogin();
  ~DeviceLogin();
  DeviceLogin(const DeviceLogin&) = delete;
  DeviceLogin& operator=(const DeviceLogin&) = delete;

  // Stores `code` normalised (see `normalize_user_code`),
  // replacing an earlier one.
  void set_pending_user_code(std::string_view code);
  void clear_pending_user_code();
  bool has_pending_user_code() const;
  // Takes the pending code when it equals `normalized` exactly: afterwards
  // none is pending, so one code completes one sign-in. False otherwise.
  bool take_pending_user_code(std::string_view normalized);

  std::uint64_t generation() const { return generation_.load(); }
  // Adds one; returns the new value.
  std::uint64_t next_generation() { return generation_.fetch_add(1) + 1; }

 private:
  struct Pending;
  const std::unique_ptr<Pending> pending_;
  std::atomic<std::uint64_t> generation_{0};
};

// A well-formed sign-in link: the user code (normalised, 8 characters) and
// the token (32 to 128 hexadecimal digits).
struct CloudAuthLink {
  std::string user_code;
  std::string token;
  friend bool operator==(const CloudAuthLink&, const CloudAuthLink&) = default;
};

// The ASCII letters and digits of `code`, in order, letters upper-cased.
std::string normalize_user_code(std::string_view code);

// The sign-in link's user code and token; none when the text (trimmed) is
// not a "cloud-auth" link, a key is missing, or a value breaks its rule.
std::optional<CloudAuthLink> parse_cloud_auth_url(std::string_view url);

// The links among a command line's arguments, each unwrapped from white
// space and double quotes; a "token=" or "user_code=" argument is joined
// with "&" to the sign-in link before it (launchers split such links at
// "&"), and dropped after any other link.
std::vector<std::string> collect_deep_link_urls(std::span<const std::string> args);

// The query ("q") and file list ("files") of a search link; absent when the
// key is missing or only had empty values. The route is not checked.
windows::search::SearchInitialPayload parse_search_deep_link(std::string_view url);

// The route of a link of the scheme: the text between "tavrel://" and the
// first "?", without leading and trailing "/"; none for any other text.
std::optional<std::string_view> deep_link_route(std::string_view url);

// What the routes do to the desktop. Every member is optional: a missing
// one is a step this program cannot take yet, logged and skipped.
struct DeepLinkActions {
  std::function<void(shell::App&)> show_settings_window;
  std::function<void(shell::App&)> show_main_window;
  std::function<void(shell::App&, const windows::search::SearchInitialPayload&)> show_search_window;
  windows::search::ClipboardFiles clipboard_files;
  // The sign-in in progress; without it no code is ever pending.
  std::shared_ptr<DeviceLogin> login;
  // Completes a device sign-in with the link's token (runs on the runtime).
  std::function<void(shell::App&, std::string token)> apply_device_login;
};

// Runs the link's route. True when the link is one of the three routes,
// whatever came of it; false for anything else (nothing done). The URL is
// taken as given: a link with leading white space is not one.
bool handle_deep_link(shell::App& app, std::string_view url, const DeepLinkActions& actions);

}  // namespace tavrel_lib::deep_link
