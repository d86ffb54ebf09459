// The read-change-write of the settings record and the helpers every
// settings command shares.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>

#include "config_commands_internal.h"
#include "shell/app.h"

namespace tavrel_lib::commands::config {
namespace {

// Carries a refusal out of the database's read-change-write. The database
// holds the settings lock in a scope guard and writes only after the change
// returns, so leaving the change by this exception writes nothing.
struct Refused {
  std::string text;
};

}  // namespace

void must_bind(std::expected<void, std::string> bound) {
  if (!bound) throw std::logic_error(bound.error());
}

std::expected<Config, std::string> change_config(Database& db, const Change& change) {
  try {
    auto written = db.update_config([&](Config& config) {
      if (auto done = change(config); !done) throw Refused{std::move(done.error())};
    });
    if (!written) return std::unexpected(written.error().text());
    return std::move(*written);
  } catch (Refused& refused) {
    return std::unexpected(std::move(refused.text));
  }
}

Done write_setting(Database& db, const std::function<void(Config&)>& change) {
  auto written = db.update_config(change);
  if (!written) return std::unexpected(written.error().text());
  return {};
}

void emit_config_changed(shell::App& app, std::string_view scope, std::string_view key) {
  nlohmann::ordered_json payload;
  payload["scope"] = scope;
  payload["keys"] = nlohmann::ordered_json::array({key});
  app.emit("config:changed", payload.dump());
}

std::string_view trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  // The span from the first to the end of the last character that is not
  // white space; a byte that is no character counts as text.
  std::int32_t begin = -1;
  std::int32_t end = 0;
  for (std::int32_t at = 0; at < length;) {
    const std::int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) {
      if (begin < 0) begin = start;
      end = at;
    }
  }
  if (begin < 0) return text.substr(0, 0);
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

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
