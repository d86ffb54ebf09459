#include "tavrel_lib/code/executor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <app_paths_core/paths.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <unordered_map>

#include "process.h"
#include "orvane_utils/text.h"
#include "tvl_models/record_key.h"

namespace tavrel_lib::code::executor {

namespace {

namespace fs = std::filesystem;

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// The bin folders of the version folders under `root`, in listing order.
void add_version_bins(const fs::path& root, std::vector<std::string>& entries) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path bin = it->path() / "bin";
    std::error_code exists_error;
    if (fs::exists(bin, exists_error)) entries.push_back(bin.string());
  }
}

std::string join_folder(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.ends_with('/')) out += '/';
  out += name;
  return out;
}

// Found programs by requested name. Misses are not kept: a program
// installed after a failed lookup is found by the next one.
struct ExecutableCache {
  std::shared_mutex mutex;
  std::unordered_map<std::string, std::string> found;
};

ExecutableCache& executable_cache() {
  static ExecutableCache cache;
  return cache;
}

std::expected<std::string, CodeError> outcome(std::expected<detail::ChildOutput, CodeError> child) {
  if (!child) return std::unexpected(child.error());
  if (!child->success) return std::unexpected(CodeError::execution(detail::lossy_utf8(child->err)));
  return detail::trim_output(detail::lossy_utf8(child->out));
}

}  // namespace

std::string build_extended_path(std::string_view home, std::string_view path) {
  const std::string h(home);
  std::vector<std::string> entries = {
      "/usr/local/bin",          "/opt/homebrew/bin",         "/opt/local/bin",
      "/usr/local/opt/node/bin", "/opt/homebrew/opt/node/bin", "/usr/local/opt/go/bin",
      "/opt/homebrew/opt/go/bin", "/usr/local/go/bin",         h + "/.volta/bin",
      h + "/.rbenv/shims",       h + "/.pyenv/shims",         h + "/.cargo/bin",
      h + "/go/bin",             h + "/.asdf/shims",          h + "/.goenv/shims",
  };
  add_version_bins(h + "/.nvm/versions/node", entries);
  add_version_bins(h + "/.local/share/fnm", entries);
  add_version_bins(h + "/.fnm", entries);
  entries.push_back(h + "/n/bin");
  entries.push_back("/usr/local/n/bin");
  if (!path.empty()) entries.emplace_back(path);
  std::string out;
  for (const auto& entry : entries) {
    if (!out.empty()) out += ':';
    out += entry;
  }
  return out;
}

const std::string& extended_path() {
  static const std::string path = build_extended_path(env_or_empty("HOME"), env_or_empty("PATH"));
  return path;
}

std::string get_extended_path_with_prefix(const std::vector<std::string>& folders) {
  std::string joined;
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    if (!joined.empty()) joined += ':';
    joined += folder;
  }
  if (joined.empty()) return extended_path();
  return joined + ":" + extended_path();
}

std::optional<std::string> search_executable(std::string_view name, std::string_view search_path,
                                             std::string_view home) {
  if (name.empty()) return std::nullopt;
  if (name.front() == '/') return std::string(name);
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    const std::string_view folder = search_path.substr(start, end - start);
    if (!folder.empty()) {
      std::string candidate = join_folder(folder, name);
      if (detail::is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  const std::string h(home);
  const std::array<std::string, 12> fallbacks = {
      "/usr/local/bin",      "/opt/homebrew/bin",    "/opt/local/bin", "/usr/local/opt/go/bin",
      "/opt/homebrew/opt/go/bin", "/usr/local/go/bin", h + "/.rbenv/shims", h + "/.pyenv/shims",
      h + "/.cargo/bin",     h + "/go/bin",          h + "/.asdf/shims", h + "/.goenv/shims",
  };
  for (const auto& folder : fallbacks) {
    std::string candidate = join_folder(folder, name);
    if (detail::is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string find_executable(std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  auto& cache = executable_cache();
  const std::string key(name);
  {
    std::shared_lock lock(cache.mutex);
    if (const auto it = cache.found.find(key); it != cache.found.end()) return it->second;
  }
  auto found = search_executable(name, extended_path(), env_or_empty("HOME"));
  if (!found) return key;
  std::unique_lock lock(cache.mutex);
  cache.found[key] = *found;
  return *found;
}

std::optional<std::string> which(std::string_view name, std::string_view search_path) {
  auto child = detail::run_child("which", {std::string(name)}, std::string(search_path), RunLimits{});
  if (!child || !child->success) return std::nullopt;
  std::string text = detail::lossy_utf8(child->out);
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return std::nullopt;
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

std::expected<std::string, CodeError> check_executable(std::string_view path) {
  const std::string resolved = find_executable(path);
  // A bare name that was not found is not looked for in the working
  // directory: a file there is not what running the name would start.
  if (resolved.find('/') != std::string::npos && detail::is_executable_file(resolved)) return resolved;
  if (auto found = which(path, extended_path()); found && detail::is_executable_file(*found)) return *found;
  return std::unexpected(CodeError::executable_not_found(std::string(path)));
}

ProgramLookup system_lookup() { return ProgramLookup{.find = find_executable, .path = extended_path()}; }

std::expected<std::string, CodeError> run_python(std::string_view program, const RunLimits& limits) {
  return run_python(program, limits, system_lookup());
}

std::expected<std::string, CodeError> run_python(std::string_view program, const RunLimits& limits,
                                                 const ProgramLookup& lookup) {
  const std::vector<std::string> args = {"-c", std::string(program)};
  auto first = detail::run_child(lookup.find("python3"), args, lookup.path, limits);
  if (!first && first.error().kind() == CodeError::Kind::Io) {
    return outcome(detail::run_child(lookup.find("python"), args, lookup.path, limits));
  }
  return outcome(std::move(first));
}

std::expected<std::string, CodeError> run_javascript(std::string_view program, const RunLimits& limits) {
  const std::string node = find_executable("node");
  auto result = outcome(detail::run_child(node, {"-e", std::string(program)}, extended_path(), limits));
  if (!result && result.error().kind() == CodeError::Kind::Execution) {
    return std::unexpected(CodeError::execution("node (" + node + ") error: " + result.error().text()));
  }
  return result;
}

std::expected<std::string, CodeError> run_powershell(std::string_view program, const RunLimits& limits) {
  return outcome(detail::run_child(find_executable("pwsh"), {"-NoProfile", "-Command", std::string(program)},
                                   extended_path(), limits));
}

std::vector<std::string> applescript_arguments(std::string_view program) {
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < program.size()) {
    std::size_t end = program.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = program.size();
    std::string_view line = program.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    const bool blank = orvane_utils::text::is_blank(line);
    if (!blank) {
      args.emplace_back("-e");
      args.emplace_back(line);
    }
    start = end + 1;
  }
  return args;
}

std::expected<std::string, CodeError> run_applescript(std::string_view program, const RunLimits& limits) {
  return outcome(detail::run_child("osascript", applescript_arguments(program), std::nullopt, limits));
}

std::expected<std::string, CodeError> run_shell(std::string_view program, const RunLimits& limits) {
  return outcome(detail::run_child("/bin/sh", {"-c", std::string(program)}, extended_path(), limits));
}

namespace {

// Each occurrence of `placeholder` in `element` replaced by `value`.
std::string fill_argument(const std::string& element, std::string_view placeholder, std::string_view value) {
  if (element == placeholder) return std::string(value);
  std::string out = element;
  orvane_utils::text::replace_all(out, placeholder, value);
  return out;
}

std::string file_extension(const std::optional<std::string>& requested) {
  std::string out;
  for (const char c : requested.value_or("txt")) {
    if (out.size() == 16) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  }
  return out.empty() ? "txt" : out;
}

std::expected<std::string, CodeError> custom_outcome(std::expected<detail::ChildOutput, CodeError> child) {
  if (!child) return std::unexpected(child.error());
  if (!child->success) {
    return std::unexpected(
        CodeError::execution(detail::lossy_utf8(child->err.empty() ? child->out : child->err)));
  }
  return detail::trim_output(detail::lossy_utf8(child->out));
}

}  // namespace

std::expected<std::string, CodeError> run_custom(const models::CustomRuntime& runtime, std::string_view code,
                                                 const RunLimits& limits) {
  const std::string path = extended_path();
  const std::string program = find_executable(runtime.executable);
  if (runtime.execute_mode == "inline") {
    std::vector<std::string> args;
    for (const auto& element : runtime.args) args.push_back(fill_argument(element, "{code}", code));
    return custom_outcome(detail::run_child(program, args, path, limits));
  }
  if (runtime.execute_mode != "file") {
    return std::unexpected(CodeError::unsupported_env("Unknown execute mode: " + runtime.execute_mode));
  }
  // The private temporary folder: others can neither read the code nor
  // put a file of their own in its place.
  const auto folder = app_paths_core::ensure_app_temp_dir(app_paths_core::AppPathsConfig{});
  if (!folder) return std::unexpected(CodeError::execution("Temp dir unavailable: " + folder.error()));
  const std::string file =
      (*folder / ("tavrel_" + tvl_models::new_uuid() + "." + file_extension(runtime.file_extension))).string();
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(CodeError::io(errno));
  std::size_t written = 0;
  while (written < code.size()) {
    const ssize_t n = ::write(fd, code.data() + written, code.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(file.c_str());
      return std::unexpected(CodeError::io(error));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(file.c_str());
    return std::unexpected(CodeError::io(error));
  }
  std::vector<std::string> args;
  for (const auto& element : runtime.args) args.push_back(fill_argument(element, "{file}", file));
  auto child = detail::run_child(program, args, path, limits);
  ::unlink(file.c_str());
  return custom_outcome(std::move(child));
}

std::expected<std::string, CodeError> test_custom_runtime(const models::CustomRuntime& runtime,
                                                          const RunLimits& limits) {
  std::string sample = "echo 'Hello'";
  if (runtime.id == "r") sample = "cat('Hello from R')";
  if (runtime.id == "go") {
    sample = "package main\nimport \"fmt\"\nfunc main() { fmt.Println(\"Hello from Go\") }";
  }
  if (runtime.id == "php") sample = "echo 'Hello from PHP';";
  if (runtime.id == "lua") sample = "print('Hello from Lua')";
  if (runtime.id == "ruby") sample = "puts 'Hello from Ruby'";
  if (runtime.id == "perl") sample = "print 'Hello from Perl';";
  if (runtime.id == "rust") sample = "fn main() { println!(\"Hello from Rust\"); }";
  return run_custom(runtime, sample, limits);
}

}  // namespace tavrel_lib::code::executor
