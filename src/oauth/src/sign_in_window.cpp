#include "tavrel_lib/oauth/sign_in_window.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "log_target.h"
#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "shell/app.h"
#include "shell/context.h"
#include "tavrel_lib/oauth/auth_text.h"
#include "tvl_http/url.h"

namespace tavrel_lib::oauth {
namespace {

namespace text = orvane_utils::text;
namespace log = orvane_utils::log;
constexpr int kWidth = 1060;
constexpr int kHeight = 780;

bool same_page(const tvl_http::UrlParts& a, const tvl_http::UrlParts& b) {
  return a.scheme == b.scheme && text::ascii_lower(a.host) == text::ascii_lower(b.host) && a.port == b.port &&
         a.path == b.path;
}

bool valid_id(std::string_view id) {
  if (id.empty()) return false;
  for (const char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_';
    if (!allowed) return false;
  }
  return true;
}

// The events of a sign-in carry its code: only the application's own pages
// hear them, never the provider's page nor a plug-in's.
void emit_to_own_pages(shell::App& app, std::string_view event, std::string_view payload) {
  for (const auto& label : app.window_labels()) {
    auto window = app.window(label);
    if (!window || !shell::same_origin(shell::page_address((*window)->url()), shell::kAppOrigin)) continue;
    app.deliver_to_pages(label, event, payload);
  }
}

// The sign-ins under way, one a window label. A sign-in is known by its
// number, so that the end of one never ends the next of the same provider.
class SignIns : public std::enable_shared_from_this<SignIns> {
 public:
  explicit SignIns(shell::App& app) : app_(app) {}

  // Starts a sign-in in `label`'s window, ending the one it held; its number.
  std::uint64_t begin(const std::string& label, const std::string& id) {
    end(label, std::nullopt, /*blank=*/false);
    std::lock_guard lock(mutex_);
    const std::uint64_t number = ++last_;
    active_[label] = {id, number};
    return number;
  }

  // Ends the sign-in of `label` (only the one numbered `number`, when given):
  // its window hidden, its policy dropped, the closed event sent. `blank`
  // takes the provider's page out of the hidden window.
  void end(const std::string& label, std::optional<std::uint64_t> number, bool blank) {
    std::string id;
    {
      std::lock_guard lock(mutex_);
      const auto it = active_.find(label);
      if (it == active_.end() || (number && it->second.number != *number)) return;
      id = it->second.id;
      active_.erase(it);
    }
    if (auto window = app_.window(label)) {
      (*window)->hide();
      (*window)->set_navigation_policy(nullptr);
      if (blank) {
        // Not from inside the engine's own question about a page.
        app_.run_on_main_thread([window = *window] { window->navigate("about:blank"); });
      }
    }
    emit_to_own_pages(app_, "oauth-" + id + "-closed", "null");
  }

  void end_all() {
    std::vector<std::string> labels;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [label, sign_in] : active_) labels.push_back(label);
    }
    for (const auto& label : labels) end(label, std::nullopt, true);
  }

  shell::App& app() { return app_; }

 private:
  struct Active {
    std::string id;
    std::uint64_t number = 0;
  };
  shell::App& app_;
  std::mutex mutex_;
  std::map<std::string, Active> active_;  // under mutex_
  std::uint64_t last_ = 0;                // under mutex_
};

std::shared_ptr<SignIns> sign_ins(shell::App& app) {
  auto made = std::make_shared<SignIns>(app);
  if (app.manage(made)) {
    // The person closing the window ends its sign-in.
    app.on_window_event([weak = std::weak_ptr<SignIns>(made)](std::string_view label, shell::WindowEvent event) {
      if (event != shell::WindowEvent::CloseRequested || !label.starts_with("oauth-")) return;
      if (auto held = weak.lock()) held->end(std::string(label), std::nullopt, true);
    });
    return made;
  }
  return *app.state<SignIns>();
}

// Called by the window's web view before each page it loads.
shell::Navigation handle_oauth_navigation(const std::shared_ptr<SignIns>& owner, const std::string& id,
                                          const std::string& label, std::uint64_t number,
                                          const std::string& redirect_uri, const std::string& url) {
  log::info(kTarget, "[OAuthPlugin] Navigation: {}", url_for_log(url));
  const NavigationVerdict verdict = judge_navigation(redirect_uri, url);
  switch (verdict.kind) {
    case NavigationVerdict::Kind::kOther:
      if (url.find("code=") != std::string::npos) {
        log::info(kTarget, "[OAuthPlugin] Ignoring code= on non-callback url (third-party login step): {}",
                  url_for_log(url));
      }
      return shell::Navigation::Load;
    case NavigationVerdict::Kind::kCallback:
      return shell::Navigation::Load;
    case NavigationVerdict::Kind::kCode: {
      const std::string event = "oauth-" + id + "-code";
      log::info(kTarget, "[OAuthPlugin] Got auth code for {} ({}), emitting '{}'", id, mask_secret(verdict.code),
                event);
      emit_to_own_pages(owner->app(), event, nlohmann::json(verdict.code).dump());
      break;
    }
    case NavigationVerdict::Kind::kError:
      log::error(kTarget, "[OAuthPlugin] OAuth error in URL: {}", url_for_log(url));
      break;
  }
  owner->end(label, number, true);
  return shell::Navigation::Stop;
}

}  // namespace

NavigationVerdict judge_navigation(std::string_view redirect_uri, std::string_view url) {
  const auto target = tvl_http::parse_absolute_url(text::trim(redirect_uri));
  const auto page = tvl_http::parse_absolute_url(url);
  if (!target || !page || !same_page(*target, *page)) return {};
  if (query_parameter(url, "error")) return {NavigationVerdict::Kind::kError, {}};
  if (auto code = extract_code_from_url(url)) return {NavigationVerdict::Kind::kCode, std::move(*code)};
  return {NavigationVerdict::Kind::kCallback, {}};
}

std::expected<void, std::string> open_oauth_window(shell::App& app, const OAuthProviderConfig& provider) {
  auto auth_url = build_auth_url(provider);
  if (!auth_url) return std::unexpected(std::move(auth_url.error()));
  // Without its own redirect URI, any page of another host that held
  // "code=" would have ended the sign-in with that page's value.
  if (!provider.redirect_uri || text::is_blank(*provider.redirect_uri)) {
    return std::unexpected(fmt::format("OAuth provider {} is missing redirect_uri", provider.id));
  }
  if (!valid_id(provider.id)) return std::unexpected(fmt::format("Invalid OAuth provider id: {}", provider.id));
  const std::string redirect_uri(text::trim(*provider.redirect_uri));
  if (auto parsed = tvl_http::parse_absolute_url(redirect_uri); !parsed) {
    return std::unexpected("Invalid redirect URI: " + parsed.error());
  }
  if (auto parsed = tvl_http::parse_absolute_url(*auth_url); !parsed) {
    return std::unexpected("Invalid URL: " + parsed.error());
  }

  const std::string label = "oauth-" + provider.id;
  const auto shared = sign_ins(app);
  const std::uint64_t number = shared->begin(label, provider.id);
  log::info(kTarget, "[OAuthPlugin] Opening {} OAuth window: {}", provider.id, *auth_url);

  const std::string title = provider.name + " Authorization";
  std::shared_ptr<shell::Window> window;
  if (auto existing = app.window(label)) {
    window = std::move(*existing);
    window->set_title(title);
    window->set_size(kWidth, kHeight);
  } else {
    auto made = app.create_window(
        {.label = label, .title = title, .url = "about:blank", .width = kWidth, .height = kHeight, .center = true});
    if (!made) {
      shared->end(label, number, false);
      return std::unexpected("Failed to create OAuth window: " + made.error().text());
    }
    window = std::move(*made);
  }
  std::shared_ptr<shell::Window> parent;
  for (const char* candidate : {"settings", "main"}) {
    if (auto found = app.window(candidate)) {
      parent = std::move(*found);
      break;
    }
  }
  window->set_parent(parent.get());
  window->set_navigation_policy([shared, id = provider.id, label, number, redirect_uri](const std::string& url) {
    return handle_oauth_navigation(shared, id, label, number, redirect_uri, url);
  });
  window->navigate(*auth_url);
  window->show();
  window->set_focus();
  return {};
}

void close_sign_in_windows(shell::App& app) {
  if (auto shared = app.state<SignIns>()) (*shared)->end_all();
}

void install_sign_in_windows(shell::App& app) { (void)sign_ins(app); }

}  // namespace tavrel_lib::oauth
