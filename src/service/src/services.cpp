#include <exception>
#include <ranges>

#include "orvane_utils/log.h"
#include "tavrel_lib/service/service.h"
#include "tvl_models/config.h"

namespace tavrel_lib::service {
namespace {

constexpr std::string_view kTarget = "tavrel_lib::service";

// A library under a service may throw where it cannot make a thread or a
// socket; that is the service's failure to start, not the program's end.
std::expected<void, std::string> start_one(Service& service, const Context& context) {
  try {
    return service.start(context);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::expected<void, std::string> Service::reload(const std::optional<tvl_models::Config>&,
                                                 const tvl_models::Config&) {
  return {};
}

void Services::add(std::shared_ptr<Service> service) {
  std::lock_guard lock(mutex_);
  services_.push_back(std::move(service));
}

void Services::start(const Context& context) {
  std::lock_guard lock(mutex_);
  if (phase_ != Phase::Idle) return;
  phase_ = Phase::Running;
  for (const auto& service : services_) {
    if (auto started = start_one(*service, context); !started) {
      orvane_utils::log::error(kTarget, "[Services] {} did not start: {}", service->name(), started.error());
      continue;
    }
    orvane_utils::log::info(kTarget, "[Services] Started {}", service->name());
    running_.push_back(service);
  }
}

std::expected<void, std::string> Services::reload(const std::optional<tvl_models::Config>& before,
                                                  const tvl_models::Config& after) {
  std::lock_guard lock(mutex_);
  std::expected<void, std::string> first;
  for (const auto& service : running_) {
    auto reloaded = service->reload(before, after);
    if (!reloaded && first) first = std::move(reloaded);
  }
  return first;
}

void Services::stop() {
  std::lock_guard lock(mutex_);
  if (phase_ == Phase::Stopped) return;
  phase_ = Phase::Stopped;
  for (const auto& service : std::views::reverse(running_)) {
    service->stop();
    orvane_utils::log::info(kTarget, "[Services] Stopped {}", service->name());
  }
  running_.clear();
}

}  // namespace tavrel_lib::service
