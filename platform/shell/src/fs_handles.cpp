// Files pages keep open between calls: "plugin:fs|open" and "write", and
// reading a text file's lines a chunk at a time with
// "read_text_file_lines" and "read_text_file_lines_next". Paths pass the
// call's scope exactly as the other file commands do; the handles belong to
// the window that opened them, and "plugin:resources|close" closes them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include "builtin_plugins.h"
#include "fs_scope.h"
#include "plugin_args.h"

namespace shell {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace args_ = plugin_args;

// One answer of "read_text_file_lines_next" stops after this many lines or
// once it holds this many bytes, whichever comes first, so a page can walk
// a large file without the bridge carrying all of it at once.
constexpr std::size_t kLinesPerChunk = 1000;
constexpr std::size_t kBytesPerChunk = 1 << 20;

class OpenFile : public Resource {
 public:
  OpenFile(int fd, bool writable) : fd_(fd), writable_(writable) {}
  ~OpenFile() override { ::close(fd_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  std::expected<std::size_t, std::string> write(std::string_view bytes) {
    if (!writable_) return std::unexpected(std::string("the file was not opened for writing"));
    std::lock_guard lock(mutex_);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        return std::unexpected(std::string("cannot write the file: ") + std::strerror(errno));
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

 private:
  std::mutex mutex_;
  const int fd_;
  const bool writable_;
};

class LineReader : public Resource {
 public:
  explicit LineReader(std::ifstream in) : in_(std::move(in)) {}

  // The next lines (without their line ends) and whether the file ended.
  std::expected<std::pair<std::vector<std::string>, bool>, std::string> next() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    std::string line;
    while (lines.size() < kLinesPerChunk && bytes < kBytesPerChunk && std::getline(in_, line)) {
      if (line.ends_with('\r')) line.pop_back();
      bytes += line.size();
      lines.push_back(std::move(line));
    }
    if (in_.bad()) return std::unexpected(std::string("cannot read the file"));
    // A file whose last line ends with a line end has no line after it.
    const bool done = in_.eof() || in_.peek() == std::ifstream::traits_type::eof();
    return std::pair{std::move(lines), done};
  }

 private:
  std::mutex mutex_;
  std::ifstream in_;
};

bool open_option(const json& options, const char* key) {
  const auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

// The open(2) flags the page's options ask for: read, write, append,
// truncate, create, createNew and mode, as the fs commands take them.
// Nothing given reads.
std::expected<std::pair<int, mode_t>, std::string> open_flags(const json& args) {
  json options = json::object();
  if (const auto it = args.find("options"); it != args.end() && it->is_object()) options = *it;
  bool read = open_option(options, "read");
  const bool write = open_option(options, "write");
  const bool append = open_option(options, "append");
  const bool truncate = open_option(options, "truncate");
  const bool create = open_option(options, "create");
  const bool create_new = open_option(options, "createNew");
  if (!read && !write && !append) read = true;
  if ((truncate || create || create_new) && !write && !append) {
    return std::unexpected(std::string("creating or truncating a file needs write or append"));
  }
  if (truncate && append)
    return std::unexpected(std::string("a file cannot be truncated and appended to"));
  // The path was checked with its links resolved; a link put there since
  // is not followed.
  int flags = O_CLOEXEC | O_NOFOLLOW;
  flags |= read && (write || append) ? O_RDWR : (read ? O_RDONLY : O_WRONLY);
  if (append) flags |= O_APPEND;
  if (truncate) flags |= O_TRUNC;
  if (create_new) {
    flags |= O_CREAT | O_EXCL;
  } else if (create) {
    flags |= O_CREAT;
  }
  // Permission bits only: a page makes no set-user-id programs.
  mode_t mode = 0666;
  if (const auto it = options.find("mode"); it != options.end() && !it->is_null()) {
    if (!it->is_number_unsigned() || it->get<unsigned long long>() > 0777) {
      return std::unexpected(std::string("missing or invalid argument options.mode"));
    }
    mode = static_cast<mode_t>(it->get<unsigned long long>());
  }
  return std::pair{flags, mode};
}

std::expected<fs::path, std::string> path_of(const App& app, const PluginCall& call,
                                             const json& args) {
  const auto text = args_::text(args, "path");
  if (!text) return std::unexpected(std::string("missing or invalid argument path"));
  return detail::scoped_path(app, call.scope, *text);
}

}  // namespace

void install_fs_handles(App& app) {
  app.register_plugin_command(
      "plugin:fs|open",
      args_::reading_args([&app](const PluginCall& call, const json& args) -> CommandResult {
        auto path = path_of(app, call, args);
        if (!path) return std::unexpected(path.error());
        auto flags = open_flags(args);
        if (!flags) return std::unexpected(flags.error());
        const int fd = ::open(path->c_str(), flags->first, flags->second);
        if (fd < 0)
          return std::unexpected("cannot open " + path->string() + ": " + std::strerror(errno));
        const bool writable = (flags->first & O_ACCMODE) != O_RDONLY;
        return args_::ok(
            app.resources().add(page_label(call.origin), std::make_shared<OpenFile>(fd, writable)));
      }));
  app.register_plugin_command(
      "plugin:fs|write",
      args_::reading_args([&app](const PluginCall& call, const json& args) -> CommandResult {
        const auto rid = args_::rid(args);
        if (!rid) return args_::missing("rid");
        auto file = app.resources().get<OpenFile>(page_label(call.origin), *rid);
        if (!file) return std::unexpected(file.error());
        auto data = detail::data_of(args);
        if (!data) return std::unexpected(data.error());
        auto written = (*file)->write(*data);
        if (!written) return std::unexpected(written.error());
        return args_::ok(*written);
      }));
  app.register_plugin_command(
      "plugin:fs|read_text_file_lines",
      args_::reading_args([&app](const PluginCall& call, const json& args) -> CommandResult {
        auto path = path_of(app, call, args);
        if (!path) return std::unexpected(path.error());
        std::error_code ec;
        if (fs::is_directory(*path, ec))
          return std::unexpected("cannot read " + path->string() + ": it is a folder");
        std::ifstream in(*path, std::ios::binary);
        if (!in) return std::unexpected("cannot open " + path->string());
        return args_::ok(
            app.resources().add(page_label(call.origin), std::make_shared<LineReader>(std::move(in))));
      }));
  app.register_plugin_command(
      "plugin:fs|read_text_file_lines_next",
      args_::reading_args([&app](const PluginCall& call, const json& args) -> CommandResult {
        const auto rid = args_::rid(args);
        if (!rid) return args_::missing("rid");
        auto reader = app.resources().get<LineReader>(page_label(call.origin), *rid);
        if (!reader) return std::unexpected(reader.error());
        auto chunk = (*reader)->next();
        // A reader that failed or reached the end is of no further use.
        if (!chunk || chunk->second) (void)app.resources().close(page_label(call.origin), *rid);
        if (!chunk) return std::unexpected(chunk.error());
        return args_::ok({{"lines", chunk->first}, {"done", chunk->second}});
      }));
  app.register_plugin_command(
      "plugin:resources|close",
      args_::reading_args([&app](const PluginCall& call, const json& args) -> CommandResult {
        const auto rid = args_::rid(args);
        if (!rid) return args_::missing("rid");
        if (auto closed = app.resources().close(page_label(call.origin), *rid); !closed) {
          return std::unexpected(closed.error());
        }
        return args_::ok();
      }));
}

}  // namespace shell
