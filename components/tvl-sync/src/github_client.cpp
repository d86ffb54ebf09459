#include <algorithm>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "code_host_http.h"
#include "orvane_utils/log.h"
#include "tvl_runtime/runtime.h"
#include "tvl_sync/code_host.h"

namespace tvl_sync {
namespace {

constexpr std::string_view kGitHubTarget = "tvl_sync::github";

// The gists of one listing page, fetched by up to five threads: each takes
// the next id until none is left. The caller's thread fetches too and waits
// only for fetches already running, so a blocking pool that is busy (or
// whose every thread is itself waiting on a listing) never stalls a page.
struct PageFetch {
  std::vector<std::string> ids;
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t next = 0;
  int running = 0;
  GistListing out;
};

// `client` is only touched while ids are left, which the listing waits for:
// a helper that starts late finds none and leaves it alone.
void fetch_page(const GitHubClient* client, const std::shared_ptr<PageFetch>& page) {
  std::unique_lock lock(page->mutex);
  while (page->next < page->ids.size()) {
    const std::string id = page->ids[page->next++];
    ++page->running;
    lock.unlock();
    auto gist = client->get_gist(id);
    lock.lock();
    --page->running;
    if (gist) {
      page->out.gists.push_back(std::move(*gist));
    } else {
      orvane_utils::log::warn(kGitHubTarget, "[GitHub] Failed to fetch gist {}: {}", id,
                              gist.error().text());
      page->out.failed.push_back({id, std::move(gist.error())});
    }
  }
  page->idle.notify_all();
}

}  // namespace

GitHubClient::GitHubClient(std::string token, std::string api_base, tvl_runtime::Runtime* runtime)
    : token_(std::move(token)), api_base_(std::move(api_base)), runtime_(runtime) {}

SyncResult<GitHubClient> GitHubClient::create(std::string token, std::optional<std::string> api_base,
                                              tvl_runtime::Runtime* runtime) {
  if (token.empty()) return std::unexpected(SyncError::of(SyncError::Kind::NotConfigured));
  if (auto checked = code_host::check_header_token(token); !checked) return std::unexpected(checked.error());
  const bool blank = !api_base || api_base->find_first_not_of(" \t\r\n\f\v") == std::string::npos;
  std::string base = code_host::without_trailing_slashes(blank ? kPublicApiBase : std::string_view(*api_base));
  return GitHubClient(std::move(token), std::move(base), runtime);
}

tvl_http::Headers GitHubClient::default_headers() const {
  return {{"Authorization", "Bearer " + token_},
          {"Accept", "application/vnd.github+json"},
          {"User-Agent", "Tavrel/2.0"},
          {"X-GitHub-Api-Version", "2022-11-28"}};
}

CommonGist GitHubClient::to_common_gist(GitHubGist gist) {
  CommonGist out{.id = std::move(gist.id),
                 .description = std::move(gist.description).value_or(""),
                 .html_url = std::move(gist.html_url),
                 .updated_at = std::move(gist.updated_at),
                 .files = {},
                 .is_public = gist.is_public};
  for (auto& [name, file] : gist.files) {
    out.files.emplace(name, CommonGistFile{std::move(file.content).value_or(""), std::move(file.raw_url),
                                           std::move(file.type), file.size, file.truncated.value_or(false)});
  }
  return out;
}

SyncResult<GitHubUser> GitHubClient::get_user() const {
  return code_host::ask<GitHubUser>(http_, {.url = api_base_ + "/user", .headers = default_headers()}, {200}, false);
}

SyncResult<GistListing> GitHubClient::list_gists() const {
  GistListing out;
  code_host::PageTrail trail;
  for (int page = 1;; ++page) {
    if (auto asked = trail.may_ask(page); !asked) return std::unexpected(std::move(asked.error()));
    const std::string url = fmt::format("{}/gists?page={}&per_page={}", api_base_, page, kPageSize);
    auto listed = code_host::ask<std::vector<GitHubGist>>(http_, {.url = url, .headers = default_headers()}, {200},
                                                          false);
    if (!listed) return std::unexpected(std::move(listed.error()));

    auto fetch = std::make_shared<PageFetch>();
    for (auto& gist : *listed) fetch->ids.push_back(std::move(gist.id));
    // A page repeated is not fetched again.
    if (auto fresh = trail.add(page, fetch->ids); !fresh) return std::unexpected(std::move(fresh.error()));
    std::vector<std::future<void>> helpers;
    if (runtime_ != nullptr && !fetch->ids.empty()) {
      const std::size_t extra = std::min<std::size_t>(kFetchesInFlight - 1, fetch->ids.size() - 1);
      for (std::size_t i = 0; i < extra; ++i) {
        helpers.push_back(runtime_->spawn_blocking([this, fetch] { fetch_page(this, fetch); }));
      }
    }
    fetch_page(this, fetch);
    {
      std::unique_lock lock(fetch->mutex);
      fetch->idle.wait(lock, [&] { return fetch->running == 0; });
      std::ranges::move(fetch->out.gists, std::back_inserter(out.gists));
      std::ranges::move(fetch->out.failed, std::back_inserter(out.failed));
    }
    if (listed->size() < static_cast<std::size_t>(kPageSize)) return out;
  }
}

SyncResult<CommonGist> GitHubClient::get_gist(std::string_view id) const {
  if (auto checked = code_host::check_id(id, code_host::is_hex); !checked) return std::unexpected(checked.error());
  return whole_files(code_host::common(code_host::ask<GitHubGist>(
      http_, {.url = api_base_ + "/gists/" + encode_path_segment(id), .headers = default_headers()}, {200}, true)));
}

SyncResult<CommonGist> GitHubClient::whole_files(SyncResult<CommonGist> gist) const {
  // `raw_url` is the API's own answer, not a redirect: it may lie on
  // another origin, which is sent no token.
  return code_host::whole_files(std::move(gist), [this](std::string_view url) {
    return code_host::raw_text(http_, url, api_base_, default_headers());
  });
}

SyncResult<CommonGist> GitHubClient::create_gist(std::string_view description, bool is_public,
                                                 const GistFiles& files) const {
  tvl_http::Request request{.method = "POST", .url = api_base_ + "/gists", .headers = default_headers()};
  tvl_models::put_json_body(request,
                            tvl_models::GistCreateBody{std::string(description), is_public, code_host::create_files(files)});
  return code_host::common(code_host::ask<GitHubGist>(http_, std::move(request), {201}, false));
}

SyncResult<CommonGist> GitHubClient::update_gist(std::string_view id, std::string_view description,
                                                 const GistFiles& files) const {
  if (auto checked = code_host::check_id(id, code_host::is_hex); !checked) return std::unexpected(checked.error());
  tvl_http::Request request{.method = "PATCH", .url = api_base_ + "/gists/" + encode_path_segment(id),
                            .headers = default_headers()};
  tvl_models::put_json_body(request, tvl_models::GistUpdateBody{std::string(description), code_host::update_files(files)});
  return code_host::common(code_host::ask<GitHubGist>(http_, std::move(request), {200}, true));
}

SyncResult<void> GitHubClient::delete_gist(std::string_view id) const {
  if (auto checked = code_host::check_id(id, code_host::is_hex); !checked) return std::unexpected(checked.error());
  return code_host::ask_done(
      http_, {.method = "DELETE", .url = api_base_ + "/gists/" + encode_path_segment(id), .headers = default_headers()},
      {204, 404});
}

}  // namespace tvl_sync
