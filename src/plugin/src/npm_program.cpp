#include "tavrel_lib/plugin/npm_program.h"

#include <glib.h>

#include "tavrel_lib/code/child_process.h"
#include "tavrel_lib/code/executor.h"

namespace tavrel_lib::plugin::npm {
namespace {

std::string npm_output_text(const std::string& bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string text(valid);
  g_free(valid);
  return text;
}

}  // namespace

NpmProgram NpmProgram::system() {
  return {.find = [](std::string_view name) { return code::executor::find_executable(name); },
          .path = code::executor::extended_path()};
}

std::expected<NpmRun, std::string> run_npm(const NpmProgram& npm, const std::filesystem::path& cwd,
                                           const std::vector<std::string>& args) {
  code::executor::ChildSpec spec;
  spec.program = npm.find("npm");
  spec.args = args;
  spec.path = npm.path;
  spec.cwd = cwd.string();
  // Nothing beyond the registry: no update check, funding note or audit.
  spec.env = {"npm_config_update_notifier=false", "npm_config_fund=false",
              "npm_config_audit=false"};
  auto ran = code::executor::run_with_input(std::move(spec), "", npm.time_limit);
  if (!ran) {
    switch (ran.error().stage) {
      case code::executor::RunFailure::Stage::Timeout:
        return std::unexpected(
            "npm did not finish within " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::minutes>(npm.time_limit).count()) +
            " minutes and was stopped");
      default:
        return std::unexpected(
            std::error_code(ran.error().error, std::generic_category()).message());
    }
  }
  return NpmRun{ran->success, npm_output_text(ran->out), npm_output_text(ran->err)};
}

std::expected<void, std::string> ensure_npm_available(const NpmProgram& npm) {
  const auto program = npm.find("npm");
  if (program == "npm") return std::unexpected(std::string("NODE_NPM_REQUIRED"));
  code::executor::ChildSpec spec;
  spec.program = program;
  spec.args = {"--version"};
  spec.path = npm.path;
  spec.env = {"npm_config_update_notifier=false"};
  const auto ran = code::executor::run_with_input(std::move(spec), "", std::chrono::seconds(60));
  if (!ran || !ran->success) return std::unexpected(std::string("NODE_NPM_REQUIRED"));
  return {};
}

std::expected<void, std::string> run_npm_install(const NpmProgram& npm,
                                                 const std::filesystem::path& folder,
                                                 std::string_view package,
                                                 std::string_view registry, bool dev_link) {
  std::vector<std::string> args;
  if (dev_link) {
    args = {"link", "--ignore-scripts", "--", std::string(package)};
  } else {
    args = {"install",
            "--save",
            "--ignore-scripts",
            "--registry=" + std::string(registry),
            "--",
            std::string(package) + "@latest"};
  }
  auto ran = run_npm(npm, folder, args);
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (!ran->success) return std::unexpected("npm install failed: " + ran->err + " " + ran->out);
  return {};
}

std::expected<void, std::string> run_npm_uninstall(const NpmProgram& npm,
                                                   const std::filesystem::path& folder,
                                                   std::string_view package) {
  auto ran = run_npm(npm, folder, {"uninstall", "--ignore-scripts", "--", std::string(package)});
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (!ran->success) return std::unexpected("npm uninstall failed: " + ran->err);
  return {};
}

}  // namespace tavrel_lib::plugin::npm
