#include "store_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <lmdb.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>

namespace tvl_db::store_file {
namespace {

// The meta page's layout is private to LMDB (mdb.c), so it is spelled out
// here for the 64-bit builds we ship, data version 1 (LMDB 0.9):
//
//   page header, 16 bytes: page number (8), pad (2), flags (2, P_META is
//   0x08 on a meta page), lower and upper bounds (2 + 2);
//   then the meta, at byte 16 of the page:
//     +0   magic, uint32, 0xBEEFC0DE
//     +4   data version, uint32, 1
//     +8   fixed map address (8)
//     +16  map size, size_t
//     +24  the free-page database record (48 bytes), whose first field
//          (uint32) holds the page size
//     +72  the main database record (48 bytes)
//     +120 last used page number, size_t
//     +128 transaction id, size_t
//
// Meta page 0 is at the start of the file and meta page 1 one page further;
// LMDB uses the one with the higher transaction id (page 0 on a tie).
constexpr std::size_t kPageHeader = 16;
constexpr std::uint16_t kMetaFlag = 0x08;
constexpr std::uint32_t kMagic = 0xBEEFC0DE;
constexpr std::uint32_t kDataVersion = 1;
constexpr std::size_t kMagicAt = kPageHeader + 0;
constexpr std::size_t kVersionAt = kPageHeader + 4;
constexpr std::size_t kPageSizeAt = kPageHeader + 24;
constexpr std::size_t kLastPageAt = kPageHeader + 120;
constexpr std::size_t kTxnIdAt = kPageHeader + 128;
constexpr std::size_t kMetaEnd = kPageHeader + 136;
constexpr std::size_t kFlagsAt = 10;
// The tree of free pages is LMDB's database 0.
constexpr MDB_dbi kFreeDbi = 0;
// LMDB's page sizes lie between these powers of two.
constexpr std::uint32_t kMinPageSize = 512;
constexpr std::uint32_t kMaxPageSize = 65536;

static_assert(sizeof(std::size_t) == 8, "the meta layout above is the 64-bit one");
static_assert(MDB_VERSION_MAJOR == 0 && MDB_VERSION_MINOR == 9,
              "the meta layout above is LMDB 0.9's (data version 1)");

template <typename T>
T field(const std::array<unsigned char, kMetaEnd>& page, std::size_t at) {
  T value;
  std::memcpy(&value, page.data() + at, sizeof value);
  return value;
}

struct Meta {
  std::uint32_t page_size;
  std::uint64_t last_page;
  std::uint64_t txn_id;
};

// What the file holds where a meta page begins: a meta, the reason it is
// not one, or none when it is of another data version.
using MetaRead = std::expected<std::optional<Meta>, std::string>;

MetaRead read_meta(int fd, off_t at, off_t file_size, int index) {
  std::array<unsigned char, kMetaEnd> page{};
  if (file_size < at + static_cast<off_t>(page.size())) {
    return std::unexpected(fmt::format("it ends before its meta page {}", index));
  }
  if (::pread(fd, page.data(), page.size(), at) != static_cast<ssize_t>(page.size())) {
    return std::unexpected(
        fmt::format("its meta page {} cannot be read: {}", index, std::strerror(errno)));
  }
  if ((field<std::uint16_t>(page, kFlagsAt) & kMetaFlag) == 0 ||
      field<std::uint32_t>(page, kMagicAt) != kMagic) {
    return std::unexpected(fmt::format("its meta page {} is not an LMDB meta page", index));
  }
  if (field<std::uint32_t>(page, kVersionAt) != kDataVersion) return std::nullopt;
  const auto page_size = field<std::uint32_t>(page, kPageSizeAt);
  if (page_size < kMinPageSize || page_size > kMaxPageSize || !std::has_single_bit(page_size)) {
    return std::unexpected(
        fmt::format("its meta page {} gives a page size of {}", index, page_size));
  }
  return Meta{page_size, field<std::uint64_t>(page, kLastPageAt),
              field<std::uint64_t>(page, kTxnIdAt)};
}

// Touches every byte of every key and value of the database `dbi`, so that
// a page missing from the file is read here rather than later. True when
// the walk reached the end.
bool touch_every_page(MDB_txn* txn, MDB_dbi dbi) {
  MDB_cursor* cursor = nullptr;
  if (mdb_cursor_open(txn, dbi, &cursor) != 0) return false;
  MDB_val key{};
  MDB_val value{};
  volatile unsigned char sink = 0;
  int rc = mdb_cursor_get(cursor, &key, &value, MDB_FIRST);
  for (; rc == 0; rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT)) {
    for (const MDB_val* v : {&key, &value}) {
      const auto* bytes = static_cast<const unsigned char*>(v->mv_data);
      for (std::size_t i = 0; i < v->mv_size; ++i) sink = sink ^ bytes[i];
    }
  }
  mdb_cursor_close(cursor);
  return rc == MDB_NOTFOUND;
}

// LMDB does not write pages that a transaction took and gave back, so a
// sound file may end before the last page its meta names, the pages past
// the end being free. Whether the file is sound then can only be learnt by
// reading it: a child process walks both trees (the free pages' and the
// records') through LMDB itself, read-only and without the lock file, and
// a page missing from the file ends the child, not the program. The child
// calls nothing but LMDB (whose allocations the C library allows after
// fork) and leaves with _exit, so no lock held by another of the parent's
// threads and no destructor is reached.
bool readable_in_child(const std::filesystem::path& dir) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // The expected SIGBUS ends the child quietly: no crash report, no core
    // file.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(SIGBUS, &plain, nullptr);
    const struct rlimit no_core {};
    ::setrlimit(RLIMIT_CORE, &no_core);
    MDB_env* env = nullptr;
    MDB_txn* txn = nullptr;
    MDB_dbi main = 0;
    const bool sound =
        mdb_env_create(&env) == 0 &&
        mdb_env_open(env, dir.c_str(), MDB_RDONLY | MDB_NOLOCK | MDB_NOTLS, 0600) == 0 &&
        mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) == 0 &&
        mdb_dbi_open(txn, nullptr, 0, &main) == 0 && touch_every_page(txn, kFreeDbi) &&
        touch_every_page(txn, main);
    ::_exit(sound ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<void, Damage> check(const std::filesystem::path& dir) {
  const auto file = dir / kDataFile;
  const Fd fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat st {};
  if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || st.st_size == 0) return {};
  const auto damaged = [&](std::string reason) {
    return std::unexpected(Damage{file, std::move(reason)});
  };

  auto first = read_meta(fd.fd, 0, st.st_size, 0);
  if (!first) return damaged(std::move(first.error()));
  if (!*first) return {};
  auto second = read_meta(fd.fd, (*first)->page_size, st.st_size, 1);
  if (!second) return damaged(std::move(second.error()));
  if (!*second) return {};

  const Meta& meta = (*second)->txn_id > (*first)->txn_id ? **second : **first;
  if (meta.last_page >= std::numeric_limits<std::uint64_t>::max() / meta.page_size) {
    return damaged(fmt::format("its meta page gives {} as its last page", meta.last_page));
  }
  const std::uint64_t end = (meta.last_page + 1) * meta.page_size;
  if (static_cast<std::uint64_t>(st.st_size) < end && !readable_in_child(dir)) {
    return damaged(
        fmt::format("it is {} bytes long, but its pages reach to byte {}", st.st_size, end));
  }
  return {};
}

std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& dir,
                                                             tvl_models::TimePoint now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(now));
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  std::array<char, 32> stamp{};
  std::strftime(stamp.data(), stamp.size(), "%Y%m%dT%H%M%SZ", &utc);

  const auto data = dir / kDataFile;
  // RENAME_NOREPLACE: a file kept aside by an earlier start must survive.
  for (int attempt = 1;; ++attempt) {
    const std::string suffix = attempt == 1 ? fmt::format(".damaged-{}", stamp.data())
                                            : fmt::format(".damaged-{}-{}", stamp.data(), attempt);
    auto aside = data;
    aside += suffix;
    if (::renameat2(AT_FDCWD, data.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(
          fmt::format("cannot move {} aside: {}", data.string(), std::strerror(errno)));
    }
    const auto lock = dir / kLockFile;
    auto lock_aside = lock;
    lock_aside += suffix;
    if (::renameat2(AT_FDCWD, lock.c_str(), AT_FDCWD, lock_aside.c_str(), RENAME_NOREPLACE) != 0 &&
        errno != ENOENT) {
      return std::unexpected(
          fmt::format("cannot move {} aside: {}", lock.string(), std::strerror(errno)));
    }
    return aside;
  }
}

}  // namespace tvl_db::store_file
