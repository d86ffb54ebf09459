// Packing the log folder into one archive a user can attach to a report.
// Each file is streamed into the archive a block at a time: a log of
// several hundred megabytes must not be held in memory to be packed.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "local_time.h"
#include "log_file_name.h"
#include "tavrel_lib/logs/log_folder.h"
#include "orvane_utils/log.h"
#include "tvl_db/unicode_text.h"
#include "write_all.h"

namespace tavrel_lib::logs {
namespace {

constexpr std::size_t kChunk = 256 * 1024;

// The writer's message, with the system's reason when the writer has one
// and does not say it already ("Write error: No space left on device").
std::string archive_error(archive* a) {
  const char* text = archive_error_string(a);
  std::string message = text != nullptr ? text : "unknown error";
  const int err = archive_errno(a);
  if (err > 0) {
    const std::string reason = std::strerror(err);
    if (message.find(reason) == std::string::npos) message += ": " + reason;
  }
  return message;
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// The writer and its file. Dropped without `finish`, it completes the
// archive with the entries written so far and closes the file, so a
// failed export still leaves a readable archive of what it packed.
//
// The file is written through a callback of ours that remembers the first
// failure and drops everything after it, while the writer carries on as if
// all went well: a writer that sees its output fail mid-entry never frees
// that entry's compressor. The failure is then reported from here.
class ZipWriter {
 public:
  explicit ZipWriter(int fd) : fd_(fd), zip_(archive_write_new()) {}
  ~ZipWriter() {
    if (zip_ != nullptr) {
      if (archive_write_close(zip_) != ARCHIVE_OK) {
        std::fprintf(stderr, "log export: closing the archive failed: %s\n", archive_error(zip_).c_str());
      } else if (output_error_ != 0) {
        std::fprintf(stderr, "log export: the archive is incomplete: %s\n", std::strerror(output_error_));
      }
      archive_write_free(zip_);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  std::expected<void, std::string> open() {
    if (archive_write_set_format_zip(zip_) != ARCHIVE_OK ||
        archive_write_set_options(zip_, "zip:compression=deflate,zip:compression-level=6,zip:hdrcharset=UTF-8") != ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(zip_, 1) != ARCHIVE_OK ||
        archive_write_open(zip_, this, nullptr, &ZipWriter::write_out, nullptr) != ARCHIVE_OK) {
      return std::unexpected(archive_error(zip_));
    }
    return {};
  }

  // One entry from the open file `in` of `size` bytes; the bytes the file
  // holds when it is opened (a log still being appended to gains no more).
  // Its name is the file's name as UTF-8, each invalid sequence replaced by
  // U+FFFD; two files whose names read alike cannot both go in, as an
  // archive with one name twice unpacks as either file.
  std::expected<void, std::string> add(const std::filesystem::path& path, int in, std::int64_t size,
                                       std::time_t mtime) {
    std::string name = tvl_db::to_valid_utf8(path.filename().string());
    if (!names_.insert(name).second) {
      return std::unexpected("zip start_file failed: an entry named " + name + " is already in the archive");
    }
    const std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                              &archive_entry_free);
    archive_entry_set_pathname_utf8(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), size);
    archive_entry_set_mtime(entry.get(), mtime, 0);
    if (archive_write_header(zip_, entry.get()) != ARCHIVE_OK) {
      return std::unexpected("zip start_file failed: " + archive_error(zip_));
    }
    if (output_error_ != 0) {
      return std::unexpected("zip start_file failed: " + std::string(std::strerror(output_error_)));
    }
    std::vector<char> buffer(kChunk);
    std::int64_t left = size;
    while (left > 0) {
      const ssize_t n = ::read(in, buffer.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, kChunk)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected("failed to read " + path.string() + ": " + std::strerror(errno));
      if (n == 0) break;  // shortened while being read: what there was
      if (archive_write_data(zip_, buffer.data(), static_cast<std::size_t>(n)) < 0) {
        return std::unexpected("zip write failed: " + archive_error(zip_));
      }
      if (output_error_ != 0) return std::unexpected("zip write failed: " + std::string(std::strerror(output_error_)));
      left -= n;
    }
    return {};
  }

  std::expected<void, std::string> finish() {
    std::string error;
    if (archive_write_close(zip_) != ARCHIVE_OK) error = archive_error(zip_);
    if (error.empty() && output_error_ != 0) error = std::strerror(output_error_);
    archive_write_free(zip_);
    zip_ = nullptr;
    if (::close(std::exchange(fd_, -1)) != 0 && error.empty()) error = std::strerror(errno);
    if (!error.empty()) return std::unexpected("zip finish failed: " + error);
    return {};
  }

 private:
  static la_ssize_t write_out(archive*, void* self, const void* data, std::size_t size) {
    auto* writer = static_cast<ZipWriter*>(self);
    if (writer->output_error_ == 0) writer->output_error_ = write_all(writer->fd_, data, size);
    return static_cast<la_ssize_t>(size);
  }

  int fd_;
  archive* zip_;
  int output_error_ = 0;  // the errno of the first failed write
  std::set<std::string> names_;  // of the entries begun
};

}  // namespace

std::expected<std::vector<std::filesystem::path>, std::string> collect_log_files(
    const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::unexpected("failed to read log dir: " + ec.message());
  std::vector<std::filesystem::path> files;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    if (!has_log_extension(path.filename()) && path.filename() != "panic.log") continue;
    std::error_code type_ec;
    if (std::filesystem::is_regular_file(path, type_ec)) files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::expected<std::filesystem::path, std::string> export_logs(const std::filesystem::path& dir) {
  struct stat dir_stat{};
  if (::stat(dir.c_str(), &dir_stat) != 0) return std::unexpected("log dir does not exist: " + dir.string());
  const auto zip_path =
      dir / ("logs_" + local_time("%Y%m%d_%H%M%S", std::chrono::system_clock::now()) + ".zip");

  // The archive holds the user's logs: it is the user's alone.
  const int fd = ::open(zip_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("failed to create zip: " + std::string(std::strerror(errno)));
  ZipWriter zip(fd);
  if (auto opened = zip.open(); !opened) return std::unexpected("failed to create zip: " + opened.error());
  const std::time_t packed_at = std::time(nullptr);

  const auto files = collect_log_files(dir);
  if (!files) return std::unexpected(files.error());
  for (const auto& path : *files) {
    if (path.filename().empty()) continue;
    const FdCloser in{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st{};
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0) {
      return std::unexpected("failed to read " + path.string() + ": " + std::strerror(errno));
    }
    if (auto added = zip.add(path, in.fd, st.st_size, packed_at); !added) return std::unexpected(added.error());
  }
  if (auto finished = zip.finish(); !finished) return std::unexpected(finished.error());
  orvane_utils::log::info("orvane_utils::log::export", "[LogExport] exported logs to {:?}", zip_path.string());
  return zip_path;
}

}  // namespace tavrel_lib::logs
