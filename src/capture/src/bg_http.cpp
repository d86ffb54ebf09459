#include "tavrel_lib/capture/bg_http.h"

#include <charconv>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "orvane_utils/log.h"
#include "shell/context.h"

namespace tavrel_lib::capture::bg_http {
namespace {

constexpr std::string_view kTarget = "tavrel_lib::capture::bg_http";
constexpr std::string_view kRoute = "/capture-background/";

using tvl_loopback::Answer;

// The page that shows the overlay is the application's own; no other
// page may read a screen's pixels, whatever it learned of the port.
void add_cors(Answer& answer) {
  answer.headers.emplace_back("access-control-allow-origin", std::string(shell::kAppOrigin));
  answer.headers.emplace_back("access-control-allow-methods", "GET, OPTIONS");
  answer.headers.emplace_back("access-control-allow-headers", "*");
  answer.headers.emplace_back("access-control-expose-headers", "x-capture-width, x-capture-height");
  answer.headers.emplace_back("vary", "Origin");
}

Answer empty(int status) {
  Answer answer;
  answer.status = status;
  add_cors(answer);
  return answer;
}

Answer plain(int status, std::string text) {
  Answer answer;
  answer.status = status;
  answer.body = std::move(text);
  answer.content_type = "text/plain; charset=utf-8";
  return answer;
}

}  // namespace

BackgroundRoute::BackgroundRoute(std::shared_ptr<session::CaptureState> state) : state_(std::move(state)) {}

std::optional<Answer> BackgroundRoute::answer_quickly(const tvl_loopback::Request& request) const {
  return answer(request);
}

Answer BackgroundRoute::answer(const tvl_loopback::Request& request) const {
  std::string_view path = request.target;
  if (const auto query = path.find('?'); query != std::string_view::npos) path = path.substr(0, query);
  if (!path.starts_with(kRoute) || path.size() == kRoute.size() ||
      path.find('/', kRoute.size()) != std::string_view::npos) {
    return plain(404, "Not Found");
  }
  const std::string_view segment = path.substr(kRoute.size());
  if (request.method == "OPTIONS") return empty(204);
  if (request.method != "GET") {
    Answer refused = plain(405, "Method Not Allowed");
    refused.headers.emplace_back("allow", "GET, OPTIONS");
    return refused;
  }
  std::uint64_t token = 0;
  const auto [end, error] = std::from_chars(segment.data(), segment.data() + segment.size(), token);
  if (error != std::errc() || end != segment.data() + segment.size()) {
    return plain(400, fmt::format("Invalid URL: Cannot parse `{}` to a `u64`", segment));
  }
  if (token == 0) return empty(204);
  const auto stored = state_->get_capture_background_memory(token);
  if (!stored) {
    orvane_utils::log::warn(kTarget, "[Capture] bg http token miss or superseded: {}", token);
    return empty(404);
  }
  state_->mark_served(token);
  Answer answer = empty(200);
  answer.content_type = "application/octet-stream";
  answer.shared_body = stored->pixels;
  answer.headers.emplace_back("x-capture-width", std::to_string(stored->width));
  answer.headers.emplace_back("x-capture-height", std::to_string(stored->height));
  return answer;
}

std::expected<std::unique_ptr<tvl_loopback::LoopbackServer>, std::string> serve_capture_background(
    std::shared_ptr<session::CaptureState> state) {
  tvl_loopback::ServerOptions options;
  options.log_tag = "[Capture] bg http:";
  options.log_target = std::string(kTarget);
  auto server = tvl_loopback::LoopbackServer::start(0, std::make_shared<BackgroundRoute>(state), std::move(options));
  if (!server) return std::unexpected(std::move(server.error()));
  state->set_bg_http_port((*server)->port());
  orvane_utils::log::info(kTarget, "[Capture] bg http listening on http://127.0.0.1:{}", (*server)->port());
  return server;
}

}  // namespace tavrel_lib::capture::bg_http
