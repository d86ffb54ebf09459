#pragma once

// The sign-in window: the provider's own authorisation page in a window of
// the application ("oauth-" + id, 1060 by 780, a child of the settings
// window, else of the main one), watched page by page until the provider
// sends the person back to the redirect URI. That callback never loads: its
// code goes to the application's own pages as the event "oauth-<id>-code",
// and the window closes; whenever a sign-in ends, by a code, an error, the
// person closing the window or a new sign-in of the same provider, the
// event "oauth-<id>-closed" follows. Plug-in pages and the provider's page
// hear neither.
//
// A window lives as long as the program: a sign-in that ends hides its
// window, and the next one of the provider shows it again.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/window.h"
#include "tavrel_lib/oauth/provider.h"

namespace shell {
class App;
}

namespace tavrel_lib::oauth {

// What a page the window is about to load is to the sign-in.
struct NavigationVerdict {
  enum class Kind {
    kOther,     // not the callback: it loads
    kCode,      // the callback with a code: stopped, the code handed on
    kError,     // the callback with an "error" parameter: stopped, no code
    kCallback,  // the callback with neither: it loads
  };
  Kind kind = Kind::kOther;
  std::string code;
};

// The callback is a page whose scheme, host (without letter case), port
// and path are those of `redirect_uri`; its code is the whole "code" query
// parameter, and an "error" parameter makes it a failure even beside one.
// A URL that does not parse is not the callback.
NavigationVerdict judge_navigation(std::string_view redirect_uri, std::string_view url);

// Opens (or shows again, on its authorisation page) the sign-in window of
// `provider` and returns without waiting for the person. Errors: those of
// `build_auth_url`; "OAuth provider <id> is missing redirect_uri"; "Invalid
// OAuth provider id: <id>" (other than letters, digits, "-" and "_");
// "Invalid redirect URI: …"; "Invalid URL: …"; "Failed to create OAuth
// window: …". Any thread but the main loop's (it waits for the window).
std::expected<void, std::string> open_oauth_window(shell::App& app, const OAuthProviderConfig& provider);

// Ends every sign-in under way, each with its closed event, and hides its
// window: for the program's end. Any thread.
void close_sign_in_windows(shell::App& app);

// Makes the state the sign-in windows share in `app`; `open_oauth_window`
// makes it too when it is not there. Once per application.
void install_sign_in_windows(shell::App& app);

}  // namespace tavrel_lib::oauth
