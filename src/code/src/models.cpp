#include "tavrel_lib/code/models.h"

#include <nlohmann/json.hpp>
#include <orvane_utils/bounded_json.h>

namespace tavrel_lib::code::models {

namespace {

using nlohmann::json;

std::string type_error(std::string_view key, std::string_view expected, const json& value) {
  return "invalid type: " + std::string(value.type_name()) + ", expected " + std::string(expected) + " for `" +
         std::string(key) + "`";
}

}  // namespace

std::string default_execute_mode() { return "inline"; }

std::expected<CustomRuntime, std::string> runtime_from_value(const json& value) {
  if (!value.is_object()) return std::unexpected(type_error("runtime", "struct CustomRuntime", value));
  for (const char* key : {"id", "name", "executable", "args"}) {
    if (!value.contains(key)) return std::unexpected("missing field `" + std::string(key) + "`");
  }
  CustomRuntime out;
  const auto text = [&](const char* key, std::string& into) -> bool {
    const json& v = value.at(key);
    if (!v.is_string()) return false;
    into = v.get<std::string>();
    return true;
  };
  for (const auto& [key, field] : {std::pair{"id", &out.id}, std::pair{"name", &out.name},
                                   std::pair{"executable", &out.executable}}) {
    if (!text(key, *field)) return std::unexpected(type_error(key, "a string", value.at(key)));
  }
  const json& args = value.at("args");
  if (!args.is_array()) return std::unexpected(type_error("args", "a sequence", args));
  for (const auto& arg : args) {
    if (!arg.is_string()) return std::unexpected(type_error("args", "a string", arg));
    out.args.push_back(arg.get<std::string>());
  }
  for (const auto& [key, field] : {std::pair{"fileExtension", &out.file_extension},
                                   std::pair{"wrapperTemplate", &out.wrapper_template}}) {
    const auto it = value.find(key);
    if (it == value.end() || it->is_null()) continue;
    if (!it->is_string()) return std::unexpected(type_error(key, "a string", *it));
    *field = it->get<std::string>();
  }
  if (const auto it = value.find("executeMode"); it != value.end()) {
    if (!it->is_string()) return std::unexpected(type_error("executeMode", "a string", *it));
    out.execute_mode = it->get<std::string>();
  }
  if (const auto it = value.find("enabled"); it != value.end()) {
    if (!it->is_boolean()) return std::unexpected(type_error("enabled", "a boolean", *it));
    out.enabled = it->get<bool>();
  }
  return out;
}

std::expected<std::vector<CustomRuntime>, std::string> runtimes_from_value(const json& value) {
  if (!value.is_array()) return std::unexpected(type_error("customRuntimes", "a sequence", value));
  std::vector<CustomRuntime> out;
  for (const auto& element : value) {
    auto runtime = runtime_from_value(element);
    if (!runtime) return std::unexpected(runtime.error());
    out.push_back(std::move(*runtime));
  }
  return out;
}

std::expected<CustomRuntime, std::string> runtime_from_json(std::string_view text) {
  auto tree = orvane_utils::json::parse_bounded(text);
  if (!tree) return std::unexpected(std::string(orvane_utils::json::error_text(tree.error())));
  return runtime_from_value(*tree);
}

std::expected<std::vector<CustomRuntime>, std::string> runtimes_from_json(std::string_view text) {
  auto tree = orvane_utils::json::parse_bounded(text);
  if (!tree) return std::unexpected(std::string(orvane_utils::json::error_text(tree.error())));
  return runtimes_from_value(*tree);
}

std::string runtime_to_json(const CustomRuntime& runtime) {
  nlohmann::ordered_json ordered;
  ordered["id"] = runtime.id;
  ordered["name"] = runtime.name;
  ordered["executable"] = runtime.executable;
  ordered["args"] = runtime.args;
  ordered["fileExtension"] =
      runtime.file_extension ? nlohmann::ordered_json(*runtime.file_extension) : nlohmann::ordered_json(nullptr);
  ordered["executeMode"] = runtime.execute_mode;
  ordered["wrapperTemplate"] = runtime.wrapper_template ? nlohmann::ordered_json(*runtime.wrapper_template)
                                                        : nlohmann::ordered_json(nullptr);
  ordered["enabled"] = runtime.enabled;
  return ordered.dump();
}

std::string runtimes_to_json(const std::vector<CustomRuntime>& runtimes) {
  std::string out = "[";
  for (std::size_t i = 0; i < runtimes.size(); ++i) {
    if (i > 0) out += ',';
    out += runtime_to_json(runtimes[i]);
  }
  return out + "]";
}

CustomRuntime to_plugin_runtime(const tvl_models::CustomRuntime& entry) {
  return CustomRuntime{entry.id,           entry.name,         entry.executable,       entry.args,
                       entry.file_extension, entry.execute_mode, entry.wrapper_template, entry.enabled};
}

std::vector<CustomRuntime> map_runtimes(const std::vector<tvl_models::CustomRuntime>& entries) {
  std::vector<CustomRuntime> out;
  out.reserve(entries.size());
  for (const auto& entry : entries) out.push_back(to_plugin_runtime(entry));
  return out;
}

std::vector<CustomRuntime> preset_runtimes() {
  const auto preset = [](const char* id, const char* name, const char* executable, std::vector<std::string> args,
                         const char* mode, const char* extension) {
    return CustomRuntime{id, name, executable, std::move(args), extension, mode, std::nullopt, false};
  };
  return {
      preset("ruby", "Ruby", "ruby", {"-e", "{code}"}, "inline", "rb"),
      preset("php", "PHP", "php", {"-r", "{code}"}, "inline", "php"),
      preset("perl", "Perl", "perl", {"-e", "{code}"}, "inline", "pl"),
      preset("lua", "Lua", "lua", {"-e", "{code}"}, "inline", "lua"),
      preset("go", "Go", "go", {"run", "{file}"}, "file", "go"),
      preset("r", "R", "Rscript", {"-e", "{code}"}, "inline", "R"),
      preset("rust", "Rust (rust-script)", "rust-script", {"{file}"}, "file", "rs"),
      preset("swift", "Swift", "swift", {"{file}"}, "file", "swift"),
  };
}

}  // namespace tavrel_lib::code::models
