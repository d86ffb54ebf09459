// The read-change-write of the settings record and the helpers every
// settings command shares.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "config_commands_internal.h"
#include "shell/app.h"
#include "tavrel_lib/service/service.h"

namespace tavrel_lib::commands::config {
namespace {

// Carries a refusal out of the database's read-change-write. The database
// holds the settings lock in a scope guard and writes only after the change
// returns, so leaving the change by this exception writes nothing.
struct Refused {
  std::string text;
};

}  // namespace

std::expected<Config, std::string> change_config(Settings& db, const Change& change) {
  try {
    auto written = db.update_config([&](Config& config) {
      const Config before = config;
      if (auto done = change(config); !done) throw Refused{std::move(done.error())};
      if (auto overlong = config.overlong_change(before)) throw Refused{overlong->text()};
    });
    if (!written) return std::unexpected(written.error().text());
    return std::move(*written);
  } catch (Refused& refused) {
    return std::unexpected(std::move(refused.text));
  }
}

Done write_setting(Settings& db, const std::function<void(Config&)>& change) {
  auto written = change_config(db, [&](Config& config) -> Done {
    change(config);
    return {};
  });
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

Done store_and_follow(Settings& db, service::Services& services, const std::function<void(Config&)>& change) {
  std::optional<Config> before;
  auto written = change_config(db, [&](Config& config) -> Done {
    before = config;
    change(config);
    return {};
  });
  if (!written) return std::unexpected(std::move(written.error()));
  return services.reload(before, *written);
}

void emit_config_changed(shell::App& app, std::string_view scope, std::string_view key) {
  nlohmann::ordered_json payload;
  payload["scope"] = scope;
  payload["keys"] = nlohmann::ordered_json::array({key});
  app.emit("config:changed", payload.dump());
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  for (std::size_t taken = 0; taken < count && at < length; ++taken) {
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
  }
  return text.substr(0, static_cast<std::size_t>(at));
}

}  // namespace tavrel_lib::commands::config
