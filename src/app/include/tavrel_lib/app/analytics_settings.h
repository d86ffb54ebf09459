#pragma once

// What the analytics plug-in is built with: the application key of the
// self-hosted analytics service and the service's base address. Both are
// build settings (TVL_ANALYTICS_APP_KEY, TVL_ANALYTICS_HOST), not constants
// in the code, so a deployment can change them without touching a line.

#include <string>

namespace tavrel_lib::app {

struct AnalyticsSettings {
  std::string app_key;
  std::string host;  // an https origin; empty: tracking stays off, nothing is queued
};

AnalyticsSettings analytics_settings();

}  // namespace tavrel_lib::app
