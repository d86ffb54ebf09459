#pragma once

// An interpreter or compiler the user added for running code snippets. A code
// snippet selects the enabled runtime whose `id` equals its language name.

#include <optional>
#include <string>
#include <vector>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

// "inline": the code itself replaces "{code}" in the arguments.
std::string default_execute_mode();

struct CustomRuntime {
  std::string id;                               // "id": the language name that selects it
  std::string name;                             // "name"
  std::string executable;                       // "executable": a name on the search path, or a path
  std::vector<std::string> args;                // "args": may hold "{code}" or "{file}"
  std::optional<std::string> file_extension;    // "fileExtension": none → "txt"
  std::string execute_mode = default_execute_mode();  // "executeMode": "inline" or "file"
  std::optional<std::string> wrapper_template;  // "wrapperTemplate"
  bool enabled = true;                          // "enabled"

  bool operator==(const CustomRuntime&) const = default;
};

// Object form: the first four keys required; `executeMode` "inline" and
// `enabled` true when absent. Array form: at least 4, at most 8 values.
json::Result<void> read_json(json::Reader& r, CustomRuntime& out);
void write_json(json::Writer& w, const CustomRuntime& value);
std::string describe_json(json::TypeScript& ts, const CustomRuntime*);

}  // namespace tvl_models
