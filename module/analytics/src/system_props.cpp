#include "tvl_analytics/system_props.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>

#include "orvane_utils/text.h"

namespace analytics {
namespace {

std::string os_release_version() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("VERSION_ID=")) continue;
    std::string_view value = std::string_view(line).substr(11);
    value = orvane_utils::text::trim_bytes(value, "\"'");
    return std::string(value);
  }
  return {};
}

std::string kernel_release() {
  utsname names{};
  if (uname(&names) != 0) return {};
  return names.release;
}

std::string preferred_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return locale_tag(value);
  }
  return {};
}

}  // namespace

std::string locale_tag(std::string_view posix_locale) {
  const auto cut = posix_locale.find_first_of(".@");
  std::string tag(posix_locale.substr(0, cut));
  if (tag == "C" || tag == "POSIX") return {};
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

SystemProps SystemProps::collect(std::string engine_version) {
  SystemProps props;
  props.os_name = "Linux";
  props.os_version = os_release_version();
  if (props.os_version.empty()) props.os_version = kernel_release();
  props.locale = preferred_locale();
  props.engine_version = std::move(engine_version);
#ifdef TVL_ANALYTICS_DEBUG_BUILD
  props.is_debug = true;
#endif
  return props;
}

std::string SystemProps::user_agent() const {
  return os_name + "/" + os_version + " " + engine_name + "/" + engine_version + " " + locale;
}

nlohmann::json system_props_object(const SystemProps& props, const std::string& app_version) {
  nlohmann::json out = nlohmann::json::object();
  out["isDebug"] = props.is_debug;
  out["osName"] = props.os_name;
  out["osVersion"] = props.os_version;
  out["locale"] = props.locale;
  out["engineName"] = props.engine_name;
  out["engineVersion"] = props.engine_version;
  out["appVersion"] = app_version;
  out["sdkVersion"] = kSdkVersion;
  return out;
}

}  // namespace analytics
