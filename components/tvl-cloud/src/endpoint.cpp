#include "tvl_cloud/endpoint.h"

#include <condition_variable>
#include <mutex>

#include "orvane_utils/text.h"
#include "tvl_http/client.h"
#include "tvl_http/url_origin.h"

namespace tvl_cloud::endpoint {
namespace {

using orvane_utils::text::ascii_lower;

std::string host_of(std::string_view url) {
  auto target = tvl_http::absolute_url_target(url);
  return target ? ascii_lower(target->host) : std::string();
}

// The console that serves the sign-in pages of the API at `base_host`; none
// for a host of neither region.
std::optional<std::string> console_for(const std::string& base_host, const Endpoints& e) {
  if (base_host.empty()) return std::nullopt;
  for (const auto& primary :
       {host_of(e.primary_console_origin), host_of(e.primary_api_base), e.primary_alt_api_host}) {
    if (!primary.empty() && base_host == primary) return e.primary_console_origin;
  }
  for (const auto& fallback : {host_of(e.fallback_api_base), host_of(e.admin_console_origin)}) {
    if (!fallback.empty() && base_host == fallback) return e.admin_console_origin;
  }
  return std::nullopt;
}

bool is_console_host(const std::string& host, const Endpoints& e) {
  if (host.empty()) return false;
  const std::string primary = host_of(e.primary_console_origin);
  const std::string admin = host_of(e.admin_console_origin);
  return (!primary.empty() && host == primary) || (!admin.empty() && host == admin);
}

// One GET of the health URL: true for a final 200. Its body is not read.
bool probe(const std::string& health_url, std::chrono::milliseconds timeout) {
  const tvl_http::Client http;
  tvl_http::Request request{
      .url = health_url, .timeout = timeout, .connect_timeout = timeout, .max_redirects = 10};
  request.on_chunk = [](std::string_view) { return false; };
  auto answer = http.send(request);
  if (answer) return answer->status == 200;
  return answer.error().kind == tvl_http::HttpError::Kind::Aborted && answer.error().status == 200;
}

}  // namespace

std::optional<std::string> configured_cloud_api_base(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view trimmed = orvane_utils::text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  return std::string(trimmed);
}

std::string rewrite_verification_url(std::string_view url, std::string_view api_base,
                                     const Endpoints& endpoints) {
  const auto target = tvl_http::absolute_url_target(url);
  if (!target || !is_console_host(ascii_lower(target->host), endpoints)) return std::string(url);
  const auto base = tvl_http::absolute_url_target(api_base);
  if (!base) return std::string(url);
  const auto console = console_for(ascii_lower(base->host), endpoints);
  if (!console) return std::string(url);
  auto moved = tvl_http::with_origin(url, *console);
  return moved ? *moved : std::string(url);
}

tvl_cloud::CloudResult<std::string> openable_verification_url(std::string_view url,
                                                             std::string_view api_base,
                                                             const Endpoints& endpoints) {
  std::string rewritten = rewrite_verification_url(url, api_base, endpoints);
  const auto target = tvl_http::absolute_url_target(rewritten);
  if (!target || target->scheme != "https" ||
      !is_console_host(ascii_lower(target->host), endpoints)) {
    return std::unexpected(tvl_cloud::CloudError::invalid_url(
        rewritten + " (a sign-in page opens only over https on the service's own console)"));
  }
  return rewritten;
}

struct Endpoint::Cell {
  Options options;
  std::mutex mutex;
  std::condition_variable settled;
  bool probing = false;
  std::optional<bool> reachable;                      // PRIMARY_HOST_REACHABLE
  std::chrono::steady_clock::time_point failed_at{};  // when `reachable` became false

  std::chrono::steady_clock::time_point now() const {
    return options.clock ? options.clock() : std::chrono::steady_clock::now();
  }
};

Endpoint::Endpoint(Options options) : cell_(std::make_unique<Cell>()) {
  cell_->options = std::move(options);
}

Endpoint::~Endpoint() = default;

const Endpoints& Endpoint::endpoints() const {
  return cell_->options.endpoints;
}

std::string Endpoint::resolve_api_base(const std::optional<std::string>& override_base) {
  if (auto configured = configured_cloud_api_base(override_base)) return *configured;
  const Endpoints& e = cell_->options.endpoints;
  if (e.primary_health_url.empty())
    return e.primary_api_base.empty() ? e.fallback_api_base : e.primary_api_base;

  Cell& cell = *cell_;
  std::unique_lock lock(cell.mutex);
  for (;;) {
    if (cell.probing) {
      cell.settled.wait(lock, [&] { return !cell.probing; });
      continue;
    }
    const bool fresh =
        cell.reachable && (*cell.reachable || cell.now() - cell.failed_at < kProbeRetry);
    if (fresh) return *cell.reachable ? e.primary_api_base : e.fallback_api_base;
    cell.probing = true;
    lock.unlock();
    // Whatever ends the probe ends it as unreachable: the waiters must not
    // wait for an outcome that never comes.
    bool reachable = false;
    try {
      reachable = probe(e.primary_health_url, cell.options.probe_timeout);
    } catch (...) {
    }
    lock.lock();
    cell.reachable = reachable;
    cell.failed_at = cell.now();
    cell.probing = false;
    cell.settled.notify_all();
  }
}

}  // namespace tvl_cloud::endpoint
