// Packing the log folder into one archive a user can attach to a report.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "local_time.h"
#include "logs/log_folder.h"
#include "orvane_utils/log.h"

namespace logs {
namespace {

std::string archive_error(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown error";
}

}  // namespace

std::expected<std::filesystem::path, std::string> export_logs(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec))
    return std::unexpected("log dir does not exist: " + dir.string());
  const auto zip_path =
      dir / ("logs_" + local_time("%Y%m%d_%H%M%S", std::chrono::system_clock::now()) + ".zip");

  std::vector<std::filesystem::path> files;
  std::filesystem::directory_iterator it(dir, ec), end;
  if (ec) return std::unexpected("failed to read log dir: " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected("failed to read log dir: " + ec.message());
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const auto& path = it->path();
    if (path.extension() == ".log" || path.filename() == "panic.log") files.push_back(path);
  }
  std::sort(files.begin(), files.end());

  const int fd = ::open(zip_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("failed to create zip: " + std::string(std::strerror(errno)));
  std::unique_ptr<archive, decltype(&archive_write_free)> zip(archive_write_new(),
                                                              &archive_write_free);
  archive_write_set_format_zip(zip.get());
  if (archive_write_open_fd(zip.get(), fd) != ARCHIVE_OK) {
    ::close(fd);
    return std::unexpected("failed to create zip: " + archive_error(zip.get()));
  }
  auto fail = [&](std::string text) {
    zip.reset();
    ::close(fd);
    return std::unexpected(std::move(text));
  };
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    if (in.bad() || !in.is_open())
      return fail("failed to read " + path.string() + ": " + std::strerror(errno));
    const std::string bytes = content.str();
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        &archive_entry_free);
    archive_entry_set_pathname(entry.get(), path.filename().c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_mtime(entry.get(), std::time(nullptr), 0);
    if (archive_write_header(zip.get(), entry.get()) != ARCHIVE_OK) {
      return fail("zip start_file failed: " + archive_error(zip.get()));
    }
    if (!bytes.empty() && archive_write_data(zip.get(), bytes.data(), bytes.size()) < 0) {
      return fail("zip write failed: " + archive_error(zip.get()));
    }
  }
  if (archive_write_close(zip.get()) != ARCHIVE_OK)
    return fail("zip finish failed: " + archive_error(zip.get()));
  zip.reset();
  if (::close(fd) != 0)
    return std::unexpected("zip finish failed: " + std::string(std::strerror(errno)));
  orvane_utils::log::info("orvane_utils::log::export", "[LogExport] exported logs to {:?}",
                          zip_path.string());
  return zip_path;
}

}  // namespace logs
