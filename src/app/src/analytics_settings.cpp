#include "tavrel_lib/app/analytics_settings.h"

namespace tavrel_lib::app {

AnalyticsSettings analytics_settings() { return {.app_key = TVL_ANALYTICS_APP_KEY, .host = TVL_ANALYTICS_HOST}; }

}  // namespace tavrel_lib::app
