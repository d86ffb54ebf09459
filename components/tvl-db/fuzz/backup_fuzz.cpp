// Feeds arbitrary bytes to the readers of a back-up document, as a restore
// (from text, and letting the text go as it reads) and an import (merge and
// overwrite) read one from a WebDAV server or a file, on a real store. The
// first byte picks the reader. Every input gives a library or an error,
// never a crash; a library that comes of it reads, backs up, and restores
// from that back-up to as many snippets and files.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include "tvl_db/database.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// A store of its own in memory where there is room (/dev/shm), removed at
// the end of the run.
struct Store {
  std::filesystem::path dir;
  std::unique_ptr<tvl_db::Database> db;

  Store() {
    const std::filesystem::path shm = "/dev/shm";
    dir = (std::filesystem::exists(shm) ? shm : std::filesystem::temp_directory_path()) /
          ("tavrel-fuzz-backup-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto opened = tvl_db::Database::open(dir.string(), options);
    require(opened.has_value());
    db = std::move(*opened);
    require(db->create_root_group().has_value());
  }
  ~Store() {
    db.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

tvl_db::Database& store() {
  static Store held;
  return *held.db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  tvl_db::Database& db = store();
  bool changed = false;
  switch (data[0] % 4) {
    case 0: changed = db.restore(text).has_value(); break;
    case 1: changed = db.restore(std::string(text)).has_value(); break;
    case 2: changed = db.import_backup(text, false).has_value(); break;
    default: changed = db.import_backup(text, true).has_value(); break;
  }
  if (!changed) return 0;
  auto snippets = db.get_snippets();
  auto files = db.get_files();
  require(snippets.has_value() && files.has_value());
  auto document = db.backup();
  require(document.has_value());
  require(db.restore(*document).has_value());
  auto again = db.get_snippets();
  auto files_again = db.get_files();
  require(again.has_value() && again->size() == snippets->size());
  require(files_again.has_value() && files_again->size() == files->size());
  return 0;
}
