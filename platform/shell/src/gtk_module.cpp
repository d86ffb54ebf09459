#include "gtk_module.h"

#include <dlfcn.h>

#include <cstdlib>

#include <system_error>

namespace shell {
namespace {

std::filesystem::path program_file() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

// The file this code was loaded from: the program, or the shell's library.
std::filesystem::path shell_code_file() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&gtk_module_candidates), &info) == 0 ||
      info.dli_fname == nullptr || *info.dli_fname == '\0') {
    return program_file();
  }
  std::error_code ec;
  auto path = std::filesystem::canonical(info.dli_fname, ec);
  // The loader names the program by what it was started as, which may be a
  // bare name looked up on PATH.
  return ec ? program_file() : path;
}

// Loads the GTK module, and with it the web engine, whose libraries choose
// their allocator as they load: the C library's heap where "Malloc" is set
// then, their own otherwise. Theirs waits for a lock another thread holds
// by yielding and trying again, and in this process the engine's threads
// (one receiving the messages of each page's process, the main loop's)
// allocate beside the program's own work: at a start with several pages
// loading on few cores, two of them spun so for one to two seconds of a
// start in three or four (100,000 snippets, four cores; 85 % of the
// process's time in that lock), and the library's first builds ended that
// much later (1.1-2.8 s after "ready" instead of 0.5-0.8), holding what
// they read meanwhile. So the variable is set for the load only: the page
// processes, started later with the environment as it was, keep the
// engine's allocator and what it guards of the pages' scripts. A value the
// person set stays theirs.
void* load_with_the_c_heap_for_the_engine(const std::filesystem::path& module) {
  constexpr const char* kEngineHeap = "Malloc";
  const bool chosen_here = std::getenv(kEngineHeap) == nullptr;
  if (chosen_here) ::setenv(kEngineHeap, "1", 1);
  // Global, as if the program were linked with GTK: the libraries GTK and
  // the web engine load later (input methods, GIO modules) find theirs.
  // Lazy for those libraries, as at a program's start; the module itself
  // is linked to bind at once, so a symbol it lacks fails here.
  void* handle = dlopen(module.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  if (chosen_here) ::unsetenv(kEngineHeap);
  return handle;
}

void add_once(std::vector<std::filesystem::path>& list, std::filesystem::path path) {
  for (const auto& known : list) {
    if (known == path) return;
  }
  list.push_back(std::move(path));
}

}  // namespace

std::vector<std::filesystem::path> gtk_module_candidates() {
  std::vector<std::filesystem::path> list;
  if (const auto code = shell_code_file(); !code.empty())
    add_once(list, code.parent_path() / kGtkModuleFile);
  if (const auto program = program_file(); !program.empty()) {
    add_once(list, program.parent_path() / kGtkModuleFile);
    add_once(list,
             (program.parent_path() / ".." / "lib" / "tavrel" / kGtkModuleFile).lexically_normal());
  }
  return list;
}

std::expected<const GtkModule*, ShellError> load_gtk_module(
    std::span<const std::filesystem::path> candidates) {
  std::string why;
  for (const auto& candidate : candidates) {
    if (!why.empty()) why += "; ";
    why += candidate.string() + ": ";
    std::error_code ec;
    if (!std::filesystem::exists(candidate, ec)) {
      why += "no such file";
      continue;
    }
    void* handle = load_with_the_c_heap_for_the_engine(candidate);
    if (handle == nullptr) {
      const char* error = dlerror();
      why += error != nullptr ? error : "cannot be loaded";
      continue;
    }
    using Entry = const GtkModule* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, kGtkModuleEntry));
    const GtkModule* module = entry != nullptr ? entry() : nullptr;
    if (module == nullptr || module->version != kGtkModuleVersion) {
      // Left loaded: a library is never unloaded once its constructors ran.
      why +=
          module == nullptr ? "not the GTK shell module" : "the GTK shell module of another build";
      continue;
    }
    return module;
  }
  if (candidates.empty()) why = "nowhere to look";
  return std::unexpected(
      ShellError{ShellError::Kind::Backend, "cannot load the GTK shell module (" + why + ")"});
}

std::expected<const GtkModule*, ShellError> gtk_module() {
  static const auto module = [] {
    const auto candidates = gtk_module_candidates();
    return load_gtk_module(candidates);
  }();
  return module;
}

std::expected<std::unique_ptr<Backend>, ShellError> make_gtk_backend() {
  const auto module = gtk_module();
  if (!module) return std::unexpected(module.error());
  return (*module)->make_backend();
}

}  // namespace shell
