#include "tavrel_lib/commands/ocr_plugin.h"

#include <nlohmann/json.hpp>


#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "page_args.h"
#include "shell/app.h"
#include "tavrel_lib/ocr/requests.h"

namespace tavrel_lib::commands {
namespace {

using Body = std::function<shell::CommandResult(const PageArgs&)>;
using ImageReader = std::expected<tvl_image::Picture, std::string> (*)(const std::string&);

// The options both recognition commands take after their image, read in
// this order; the model set and device words are checked for their type
// and used by no engine here.
shell::CommandResult recognise(const PageArgs& args, std::string_view image_key, ImageReader read_image,
                               const ocr::EngineServices& services) {
  auto image = args.text(image_key);
  if (!image) return std::unexpected(image.error());
  auto languages = args.optional_texts("languages");
  if (!languages) return std::unexpected(languages.error());
  auto provider = args.optional_text("provider");
  if (!provider) return std::unexpected(provider.error());
  for (const char* key : {"paddleModelVersion", "paddleDevice"}) {
    if (auto word = args.optional_text(key); !word) return std::unexpected(word.error());
  }
  auto gpu = args.optional_int32("paddleGpuDeviceId");
  if (!gpu) return std::unexpected(gpu.error());

  auto picture = read_image(*image);
  if (!picture) return std::unexpected(std::move(picture.error()));
  (void)ocr::sanitize_gpu_device_id(*gpu);
  auto result = ocr::recognize_with_fallback(*picture, *languages, ocr::provider_choice(*provider), services);
  if (!result) return std::unexpected(std::move(result.error()));
  return ocr::to_json_text(*result);
}

shell::CommandResult fail(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

void install_ocr_plugin(shell::App& app, std::filesystem::path temp_dir) {
  auto services = std::make_shared<const ocr::EngineServices>(
      ocr::EngineServices{.native = ocr::tesseract_library_source(), .tesseract = {.temp_dir = std::move(temp_dir)}});
  const std::pair<std::string, Body> commands[] = {
      {"extract_text_from_file",
       [services](const PageArgs& args) {
         return recognise(args, "path", [](const std::string& path) { return ocr::load_image_file(path); }, *services);
       }},
      {"extract_text_from_image",
       [services](const PageArgs& args) {
         return recognise(args, "base64", [](const std::string& text) { return ocr::load_image_base64(text); },
                          *services);
       }},
      {"download_ocr_models",
       [](const PageArgs& args) -> shell::CommandResult {
         if (auto version = args.optional_text("modelVersion"); !version) return std::unexpected(version.error());
         return fail(ocr::kDownloadUnsupported);
       }},
      {"get_cpu_arch", [](const PageArgs&) -> shell::CommandResult { return nlohmann::json(ocr::cpu_arch()).dump(); }},
      {"get_ocr_models_dir", [](const PageArgs&) { return fail(ocr::kModelsDirUnsupported); }},
      {"open_ocr_models_dir", [](const PageArgs&) { return fail(ocr::kModelsDirUnsupported); }},
      {"list_gpu_devices", [](const PageArgs&) -> shell::CommandResult { return std::string("[]"); }},
      {"is_paddle_ocr_supported", [](const PageArgs&) -> shell::CommandResult { return std::string("false"); }},
  };
  for (const auto& [name, body] : commands) {
    app.register_blocking_plugin_command(
        "plugin:ocr|" + name, [name, body](const shell::PluginCall& call) -> shell::CommandResult {
          auto args = page_args(name, call);
          if (!args) return std::unexpected(args.error());
          return body(*args);
        });
  }
}

}  // namespace tavrel_lib::commands
