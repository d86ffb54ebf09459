// Copying a snippet's files to the clipboard as real files: each file is
// written under an export folder of the application's temporary directory
// and the list of written paths goes on the clipboard.
//
// File names come from the library, which a synced or shared snippet fills
// from elsewhere, so every name is confined to the export folder: checked
// as a whole before anything is written, and each target checked again
// with links resolved before it is written.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app_paths_core/paths.h"
#include "data_commands_support.h"
#include "orvane_utils/text.h"
#include "store_concern.h"
#include "tavrel_lib/commands/bind.h"
#include "tvl_db/library.h"

namespace tavrel_lib::commands::data {
namespace {

namespace fs = std::filesystem;
using tvl_models::File;

constexpr std::string_view kExportFolder = "snippet-clipboard-export";
constexpr std::string_view kNoFiles = "ERR_SNIPPET_COPY_FILES_NO_FILES";
constexpr std::string_view kMissingName = "ERR_SNIPPET_COPY_FILES_MISSING_FILENAME";
constexpr std::string_view kInvalidName = "ERR_SNIPPET_COPY_FILES_INVALID_FILENAME";

// A relative name made of ordinary and "." components only. A NUL byte
// would cut the name short at the system call, so it is refused too.
Answer<void> check_filename(const std::string& stored) {
  const std::string_view name = orvane_utils::text::trim(stored);
  if (name.empty()) return refuse(kMissingName);
  if (name.find('\0') != std::string_view::npos) return refuse(kInvalidName);
  const fs::path path(name);
  if (path.is_absolute() || path.has_root_name() || path.has_root_directory())
    return refuse(kInvalidName);
  for (const auto& part : path) {
    if (part == "..") return refuse(kInvalidName);
  }
  return {};
}

// The snippet key names the export folder, so it must be one plain
// component: the raw store commands let a page store a snippet under any
// ordinary key.
bool is_plain_component(std::string_view key) {
  return !key.empty() && key != "." && key != ".." && key.find('/') == std::string_view::npos &&
         key.find('\0') == std::string_view::npos;
}

// True when `path` is `dir` or lies below it, compared component by component.
bool is_within(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

std::string system_text(std::error_code ec) {
  return ec.message();
}

// Creates or truncates `path` and writes `content`; refuses to follow a
// link in the last component.
Answer<void> write_file(const fs::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0)
    return std::unexpected("write file failed: " + system_text({errno, std::system_category()}));
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code ec(errno, std::system_category());
      ::close(fd);
      return std::unexpected("write file failed: " + system_text(ec));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0)
    return std::unexpected("write file failed: " + system_text({errno, std::system_category()}));
  return {};
}

Answer<std::vector<fs::path>> export_files(const std::string& snippet_key,
                                           const std::vector<File>& files) {
  if (!is_plain_component(snippet_key)) return refuse(kInvalidName);
  // The temporary directory is private to this user (mode 0700, checked
  // owner), so nobody else can plant links inside the export folder.
  auto temp_dir = app_paths_core::ensure_app_temp_dir(app_paths_core::AppPathsConfig{});
  if (!temp_dir) return std::unexpected("create temp dir failed: " + temp_dir.error());
  const fs::path folder = *temp_dir / kExportFolder / snippet_key;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("create temp dir failed: " + system_text(ec));
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return std::unexpected("canonicalize temp dir failed: " + system_text(ec));

  std::vector<fs::path> written;
  written.reserve(files.size());
  for (const auto& file : files) {
    const fs::path joined = (root / file.filename).lexically_normal();
    if (!is_within(joined, root)) return refuse(kInvalidName);
    if (joined.has_parent_path()) {
      fs::create_directories(joined.parent_path(), ec);
      if (ec) return std::unexpected("create subdir failed: " + system_text(ec));
    }
    // With the folders in place, resolve links and look again.
    const fs::path target = fs::weakly_canonical(joined, ec);
    if (ec) return std::unexpected("write file failed: " + system_text(ec));
    if (!is_within(target, root)) return refuse(kInvalidName);
    if (auto done = write_file(target, file.content); !done) return std::unexpected(done.error());
    written.push_back(target);
  }
  return written;
}

Answer<void> copy_snippet_files_to_clipboard(DataEffects& effects, shell::App& app,
                                             const tvl_db::Library& db, const std::string& key) {
  auto snippet = db.get_snippet(key);
  if (!snippet) return std::unexpected(snippet.error().text());
  if (!*snippet) return refuse("Snippet not found");
  if ((*snippet)->files.empty()) return refuse(kNoFiles);
  auto files = db.get_files_by_snippet((*snippet)->files);
  if (!files) return std::unexpected(files.error().text());
  if (files->empty()) return refuse(kNoFiles);
  // Every name is checked before the first file is written.
  for (const auto& file : *files) {
    if (auto ok = check_filename(file.filename); !ok) return ok;
  }
  auto written = export_files(key, *files);
  if (!written) return std::unexpected(written.error());
  effects.set_clipboard_file_list(app, *written);
  return {};
}

}  // namespace

void bind_clipboard_export_command(Dispatcher& d, const std::shared_ptr<DataEffects>& effects) {
  // Writes every file of the snippet to disk: off the main loop.
  must(bind_blocking_command(
      d, "copy_snippet_files_to_clipboard", CommandKind::Sync,
      [effects](shell::App* app, LibraryState library, std::string key) {
        return copy_snippet_files_to_clipboard(*effects, *app, *library, key);
      },
      AppHandle{}, kStoreLibrary, Arg<std::string>{"snippetKey"}));
}

}  // namespace tavrel_lib::commands::data
