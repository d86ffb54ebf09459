#pragma once

// The engine tests' fixtures: zip and bzip2-compressed tar archives
// written by libarchive from a list of entries (links and paths that reach
// outside included), and a server on 127.0.0.1 of fixed files that counts
// the requests for each.

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_lib/voice/local_asr.h"
#include "tvl_testing/loopback_server.h"

namespace tavrel_lib::voice::testing {

struct ArchiveEntry {
  enum class Type { File, Folder, Symlink, Hardlink } type = Type::File;
  std::string path;
  std::string data;  // a file's bytes, a link's target
};

// False when the format cannot hold one of the entries.
inline bool write_archive(const std::filesystem::path& file, local_asr::ArchiveKind kind,
                          const std::vector<ArchiveEntry>& entries) {
  archive* a = archive_write_new();
  if (kind == local_asr::ArchiveKind::Zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_add_filter_bzip2(a);
    archive_write_set_format_pax_restricted(a);
  }
  bool ok = archive_write_open_filename(a, file.c_str()) == ARCHIVE_OK;
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, 0644);
    switch (e.type) {
      case ArchiveEntry::Type::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case ArchiveEntry::Type::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case ArchiveEntry::Type::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case ArchiveEntry::Type::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
    }
    ok = ok && archive_write_header(a, entry) == ARCHIVE_OK;
    if (ok && e.type == ArchiveEntry::Type::File) {
      ok = archive_write_data(a, e.data.data(), e.data.size()) == static_cast<la_ssize_t>(e.data.size());
    }
    archive_entry_free(entry);
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

// Serves each body given to `serve` at its path, in pieces of at most
// 1 MiB, and counts the requests. Bodies must outlive the server.
class FileServer {
 public:
  void serve(const std::string& path, std::string_view body) {
    server_.server().Get(path, [this, path, body](const httplib::Request&, httplib::Response& res) {
      {
        const std::lock_guard lock(mutex_);
        ++asked_[path];
      }
      res.set_content_provider(body.size(), "application/octet-stream",
                               [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(body.data() + offset, std::min<std::size_t>(length, 1 << 20));
                               });
    });
  }
  // For routes of a test's own; before `start`.
  httplib::Server& server() { return server_.server(); }
  bool start() { return server_.start(); }
  std::string url(const std::string& path = "") const { return server_.url(path); }
  std::size_t requests() {
    const std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [path, count] : asked_) n += count;
    return n;
  }
  int requests(const std::string& path) {
    const std::lock_guard lock(mutex_);
    return asked_[path];
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> asked_;
  tvl_testing::LoopbackServer server_{4};
};

}  // namespace tavrel_lib::voice::testing
