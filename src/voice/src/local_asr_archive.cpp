#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <system_error>

#include "orvane_utils/log.h"
#include "tavrel_lib/voice/local_asr.h"

namespace tavrel_lib::voice::local_asr {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kArchiveTarget = "tavrel_lib::voice::local_asr";

struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

// A path that stays inside the folder it is unpacked in: relative, and no
// component a step up.
bool stays_inside(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (const auto& part : fs::path(path)) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> verify_tree(const fs::path& folder, const fs::path& canonical_root) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec.message());
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec.message());
    if (it->is_symlink(ec)) return std::unexpected("symlink-rejected");
    const fs::path resolved = fs::canonical(it->path(), ec);
    if (ec) return std::unexpected(ec.message());
    if (!path_within(resolved, canonical_root)) return std::unexpected("path-traversal");
    if (it->is_directory(ec)) {
      if (auto inner = verify_tree(it->path(), canonical_root); !inner) return inner;
    }
  }
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::expected<void, std::string> extract_archive(const fs::path& file, const fs::path& destination, ArchiveKind kind) {
  const bool zip = kind == ArchiveKind::Zip;
  // A zip's failures are one code, with the cause in the log; a tar's
  // name the stage that failed.
  const auto failed = [zip](std::string_view stage, const std::string& cause) {
    if (!zip) return std::unexpected(std::string(stage) + cause);
    orvane_utils::log::warn(kArchiveTarget, "[local-asr] unzip {}{}", stage, cause);
    return std::unexpected(std::string("unzip-failed"));
  };
  std::error_code ec;
  fs::remove_all(destination, ec);
  if (ec) return std::unexpected(ec.message());
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(ec.message());

  std::unique_ptr<archive, ReadCloser> in(archive_read_new());
  if (zip) {
    archive_read_support_format_zip(in.get());
  } else {
    archive_read_support_filter_bzip2(in.get());
    archive_read_support_format_tar(in.get());
  }
  if (archive_read_open_filename(in.get(), file.c_str(), 8192) != ARCHIVE_OK) {
    return failed("open-archive: ", archive_text(in.get()));
  }
  std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
  // The library's own guards as well as the checks below: no "..", no
  // write through a link. (Each entry is given its full path inside the
  // destination, so absolute paths are the checks' to refuse.)
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  for (;;) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(in.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK && next != ARCHIVE_WARN) return failed("tar-entry: ", archive_text(in.get()));
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) return failed("tar-entry: ", "an entry without a path");
    if (!stays_inside(name)) return std::unexpected("path-traversal");
    if (archive_entry_hardlink(entry) != nullptr || archive_entry_filetype(entry) == AE_IFLNK) {
      return std::unexpected("symlink-rejected");
    }
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR) return failed("unpack: ", std::string("not a file: ") + name);
    const std::string target = (destination / name).string();
    archive_entry_set_pathname(entry, target.c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return failed("unpack: ", archive_text(out.get()));
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int read = archive_read_data_block(in.get(), &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read != ARCHIVE_OK) return failed("unpack: ", archive_text(in.get()));
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
        return failed("unpack: ", archive_text(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return failed("unpack: ", archive_text(out.get()));
  }
  const fs::path root = fs::canonical(destination, ec);
  if (ec) return std::unexpected(ec.message());
  return verify_tree(destination, root);
}

}  // namespace tavrel_lib::voice::local_asr
