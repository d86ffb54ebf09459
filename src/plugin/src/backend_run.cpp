#include "tavrel_lib/plugin/backend_run.h"

#include <system_error>

#include "app_paths_core/paths.h"
#include "orvane_utils/bounded_json.h"
#include "orvane_utils/text.h"
#include "tavrel_lib/code/child_process.h"
#include "tavrel_lib/code/executor.h"
#include "tavrel_lib/plugin/backend_config.h"
#include "tavrel_lib/plugin/backend_dir.h"
#include "tvl_db/settings.h"
#include "tvl_db/unicode_text.h"

namespace tavrel_lib::plugin::backend {

namespace ex = code::executor;

namespace {

std::string system_text(int error) { return std::error_code(error, std::system_category()).message(); }

}  // namespace

BackendPlaces default_places() {
  BackendPlaces places{backend_base_dir(), std::unexpected(std::string("App data dir not available"))};
  if (auto data = app_paths_core::get_app_data_dir(app_paths_core::AppPathsConfig{})) {
    places.npm_folder = *data / "plugins-npm";
  }
  return places;
}

nlohmann::json read_answer(std::string_view output) {
  const std::string text = tvl_db::to_valid_utf8(std::string(output));
  std::string_view line(text);
  if (const auto end = line.find('\n'); end != std::string_view::npos) line = line.substr(0, end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = orvane_utils::text::trim_ascii(line);
  if (line.empty()) return nullptr;
  if (auto value = orvane_utils::json::parse_bounded(line)) return std::move(*value);
  return std::string(line);
}

std::string request_text(std::string_view method, const nlohmann::json& payload) {
  // nlohmann's object keeps its members sorted by name: "method" before
  // "payload", and so for every object inside the payload.
  nlohmann::json request = {{"method", method}, {"payload", payload}};
  return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<nlohmann::json, std::string> run_backend(BackendParts store, const BackendPlaces& places,
                                                       std::string_view snippet_key,
                                                       const std::optional<std::string>& method,
                                                       const std::optional<nlohmann::json>& payload,
                                                       std::chrono::milliseconds timeout) {
  const auto config = parse_backend_config(store.library, snippet_key);
  if (!config) return std::unexpected(config.error());
  if (!places.base) return std::unexpected(places.base.error());
  const auto folder = prepare_backend_dir(store, snippet_key, *places.base, places.npm_folder);
  if (!folder) return std::unexpected(folder.error());
  const auto cwd = backend_working_dir(*folder, *config);
  if (!cwd) return std::unexpected(cwd.error());
  const auto settings = store.settings.config_snapshot();
  const tvl_models::Config fallback{};
  const tvl_models::Config& record = settings && *settings ? **settings : fallback;
  const auto program = backend_program(*config, record);
  if (!program) return std::unexpected(program.error());

  ex::ChildSpec spec{.program = *program,
                     .args = {config->entry},
                     .path = ex::get_extended_path_with_prefix(
                         settings && *settings ? record.plugin_backend_path_prefix : std::vector<std::string>{}),
                     .cwd = cwd->string()};
  spec.args.insert(spec.args.end(), config->args.begin(), config->args.end());
  const auto ran = ex::run_with_input(std::move(spec), request_text(method.value_or("run"), payload.value_or(nullptr)),
                                      timeout);
  if (!ran) {
    using Stage = ex::RunFailure::Stage;
    switch (ran.error().stage) {
      case Stage::Start: return std::unexpected("failed to spawn " + config->runtime + ": " + system_text(ran.error().error));
      case Stage::Input: return std::unexpected("failed to write to backend stdin: " + system_text(ran.error().error));
      case Stage::Timeout: return std::unexpected("backend process timed out");
      case Stage::Wait: return std::unexpected("failed to wait for backend: " + system_text(ran.error().error));
    }
  }
  if (!ran->success) {
    return std::unexpected("backend error (" + config->runtime + "): " + tvl_db::to_valid_utf8(ran->err));
  }
  return read_answer(ran->out);
}

}  // namespace tavrel_lib::plugin::backend
