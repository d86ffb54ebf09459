#include "tavrel_lib/capture/capture_service.h"

#include <chrono>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/capture/bg_http.h"
#include "tavrel_lib/capture/focus_restore.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/capture/session.h"
#include "tavrel_lib/keyboard/engine.h"

namespace tavrel_lib::capture {
namespace {

constexpr std::string_view kRouteTarget = "tavrel_lib::capture::bg_http";
// How long a stop lets a background in flight finish.
constexpr std::chrono::milliseconds kDrain{500};

template <typename T>
std::shared_ptr<T> managed(shell::App& app, std::shared_ptr<T> made) {
  if (auto existing = app.state<T>()) return *existing;
  app.manage(made);
  return *app.state<T>();
}

class CaptureService final : public service::Service {
 public:
  std::string_view name() const override { return "capture"; }

  std::expected<void, std::string> start(const service::Context& context) override {
    shell::App& app = context.app;
    // The application outlives its services and the session they made.
    state_ = managed(app, std::make_shared<session::CaptureState>([&app] {
                       if (const auto registry = app.state<scap_wrapper::MonitorRegistry>()) {
                         (*registry)->reset_region_failures();
                       }
                     }));
    managed(app, std::make_shared<session::CaptureFocus>([&app]() -> std::optional<focus::ActiveWindow> {
              const auto platform = app.state<keyboard::EnginePlatform>();
              if (!platform || !(*platform)->workspace) return std::nullopt;
              return focus::get_active_window(*(*platform)->workspace);
            }));
    // Without the route the page takes the background by its token or
    // from its file; the port stays 0 and says so.
    if (auto served = bg_http::serve_capture_background(state_)) {
      server_ = std::move(*served);
    } else {
      orvane_utils::log::error(kRouteTarget, "[Capture] bg http: bind 127.0.0.1:0 failed: {}", served.error());
    }
    return {};
  }

  void stop() override {
    if (server_) server_->stop(kDrain);
    server_.reset();
    if (state_) state_->set_bg_http_port(0);
  }

 private:
  std::shared_ptr<session::CaptureState> state_;
  std::unique_ptr<tvl_loopback::LoopbackServer> server_;
};

}  // namespace

std::shared_ptr<service::Service> make_capture_service() { return std::make_shared<CaptureService>(); }

}  // namespace tavrel_lib::capture
