#pragma once

// The machine's and the application's properties sent with every event and
// every feedback form, gathered once when the client is made.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace analytics {

inline constexpr const char* kSdkVersion = "orvaneanalytics@1.0.0";

struct SystemProps {
  std::string os_name;
  std::string os_version;
  std::string locale;  // a language tag ("en-US"); empty when none is set
  std::string engine_name = "WebKit";
  std::string engine_version;  // empty when no web engine answers
  bool is_debug = false;

  // Reads the system: "Linux", the distribution's VERSION_ID (else the
  // kernel release), the locale of LC_ALL, LC_MESSAGES or LANG. The web
  // engine's version comes from the shell, which alone knows it. Never
  // fails: what cannot be read is empty.
  static SystemProps collect(std::string engine_version);

  // "os_name/os_version engine_name/engine_version locale".
  std::string user_agent() const;
};

// The eight-member object ("appVersion" … "sdkVersion", keys in byte order).
nlohmann::json system_props_object(const SystemProps& props, const std::string& app_version);

// A POSIX locale name ("zh_CN.UTF-8@x") as a language tag ("zh-CN"); empty
// for none, "C" and "POSIX".
std::string locale_tag(std::string_view posix_locale);

}  // namespace analytics
