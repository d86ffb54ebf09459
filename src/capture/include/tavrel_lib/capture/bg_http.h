#pragma once

// The capture background over HTTP on 127.0.0.1: one route,
// "/capture-background/<token>", that answers the background kept in
// memory under that token as its raw RGBA bytes, with its size in two
// headers the overlay's page may read. The loopback server in front of it
// admits only this user's programs naming it by its loopback address, and
// no web page but the application's own; the cross-origin allowance names
// that page alone. Safe from any thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "tavrel_lib/capture/session.h"
#include "tvl_loopback/loopback_server.h"

namespace tavrel_lib::capture::bg_http {

// The route's answers: OPTIONS 204; GET 200 with the stored bytes (shared
// by every answer, never copied), 204 for token 0 (the page's warm-up),
// 404 for a token not stored (missing or replaced), 400 for a segment
// that is not an unsigned 64-bit number; 405 for other methods, 404 for
// other paths. A served token is marked, so its file is never written.
class BackgroundRoute final : public tvl_loopback::RequestHandler {
 public:
  explicit BackgroundRoute(std::shared_ptr<session::CaptureState> state);
  std::optional<tvl_loopback::Answer> answer_quickly(const tvl_loopback::Request& request) const override;
  tvl_loopback::Answer answer(const tvl_loopback::Request& request) const override;

 private:
  std::shared_ptr<session::CaptureState> state_;
};

// Starts the route's server on a port the system picks and records it in
// `state` ("[Capture] bg http listening on http://127.0.0.1:<port>"); the
// server's error text when it cannot bind (the port stays 0).
std::expected<std::unique_ptr<tvl_loopback::LoopbackServer>, std::string> serve_capture_background(
    std::shared_ptr<session::CaptureState> state);

}  // namespace tavrel_lib::capture::bg_http
