#pragma once

// A plug-in back end run once for one call: the program of its manifest,
// started in its working folder, is handed {"method", "payload"} as compact
// JSON on its standard input (then closed), and the first line of its
// standard output, once it has ended, is the answer. Both outputs are read
// all along, and whatever the run started ends with it. Blocks the caller
// (at most ten seconds after the request went in, plus the reading); safe
// from any thread, calls side by side each with their own process.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tavrel_lib/plugin/backend_parts.h"

namespace tavrel_lib::plugin::backend {

inline constexpr std::chrono::milliseconds kRunTimeout{10'000};

// Where a back end's files are laid out (`backend_dir.h`): the base folder
// and the npm plug-in folder, or why there is none.
struct BackendPlaces {
  std::expected<std::filesystem::path, std::string> base;
  std::expected<std::filesystem::path, std::string> npm_folder;
};
// The program's own: "plugin-backend" in the private temporary folder and
// the npm folder in the data folder.
BackendPlaces default_places();
using BackendPlacesSource = std::function<BackendPlaces()>;

// The answer of a standard output: its first line (without "\r\n" or
// "\n"), trimmed; null when empty, the JSON value it holds when it is one,
// else that text as a JSON string.
nlohmann::json read_answer(std::string_view output);

// The request a back end is sent: {"method": …, "payload": …}, compact.
std::string request_text(std::string_view method, const nlohmann::json& payload);

// Runs the back end of `snippet_key` once. Fails with the texts of the
// configuration and the working folder, "backend.cwd must stay inside
// plugin directory", a refused runtime, "failed to spawn <runtime>: …",
// "failed to write to backend stdin: …" (the child is ended), "backend
// process timed out", "failed to wait for backend: …", "backend error
// (<runtime>): <standard error>" for a child that did not exit with 0.
std::expected<nlohmann::json, std::string> run_backend(BackendParts store, const BackendPlaces& places,
                                                       std::string_view snippet_key,
                                                       const std::optional<std::string>& method,
                                                       const std::optional<nlohmann::json>& payload,
                                                       std::chrono::milliseconds timeout = kRunTimeout);

}  // namespace tavrel_lib::plugin::backend
