#pragma once

// The code runner's record of a runtime: a program the user (or a preset)
// names for a language the runner has no interpreter of its own for.

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_models/custom_runtime.h"

namespace tavrel_lib::code::models {

// "inline": the code replaces "{code}" in the arguments.
std::string default_execute_mode();

struct CustomRuntime {
  std::string id;                               // selects the runtime, compared exactly
  std::string name;                             // shown to the user only
  std::string executable;                       // a name looked up on the search path, or a path
  std::vector<std::string> args;                // one argument each; "{code}" or "{file}" filled in
  std::optional<std::string> file_extension;    // of the temporary file in "file" mode
  std::string execute_mode = default_execute_mode();  // "inline" or "file"; any other fails each run
  std::optional<std::string> wrapper_template;  // "{clipboard}", "{clipboard_base64}", "{selection}", "{code}"
  bool enabled = true;                          // whether a snippet may choose it

  bool operator==(const CustomRuntime&) const = default;
};

// Reads one record from its JSON object text: "id", "name", "executable"
// (strings) and "args" (array of strings) required, the first missing one
// named; "fileExtension" and "wrapperTemplate" string or null; "executeMode"
// a string ("inline" when absent, null refused); "enabled" a boolean (true
// when absent); other keys ignored. The error says what is wrong.
std::expected<CustomRuntime, std::string> runtime_from_json(std::string_view json);
// The same rules for a record already read into a tree.
std::expected<CustomRuntime, std::string> runtime_from_value(const nlohmann::json& value);
std::expected<std::vector<CustomRuntime>, std::string> runtimes_from_value(const nlohmann::json& value);
// The same for a JSON array of records.
std::expected<std::vector<CustomRuntime>, std::string> runtimes_from_json(std::string_view json);
// All eight keys in declaration order, an absent optional value as null.
std::string runtime_to_json(const CustomRuntime& runtime);
std::string runtimes_to_json(const std::vector<CustomRuntime>& runtimes);

// The settings' entry as the runner's record, every field copied.
CustomRuntime to_plugin_runtime(const tvl_models::CustomRuntime& entry);
// Each entry converted, in order.
std::vector<CustomRuntime> map_runtimes(const std::vector<tvl_models::CustomRuntime>& entries);

// The eight preset runtimes (Ruby, PHP, Perl, Lua, Go, R, Rust, Swift), all
// disabled, built afresh on each call.
std::vector<CustomRuntime> preset_runtimes();

}  // namespace tavrel_lib::code::models
