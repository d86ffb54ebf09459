// The pages of the store's file in this process's memory: where they are
// mapped, given back to the system's file cache, and read through the file
// instead of the map.

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "page_runs.h"
#include "store.h"

namespace tvl_db {

namespace {

// Where this process maps the file `fd` opens: the address ranges of every
// map of it and where in the file each begins, from the system's list of
// this process's maps (LMDB does not say where it mapped the file).
struct Mapped {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::uint64_t offset = 0;
};
Store::Result<std::vector<Mapped>> maps_of(int fd) {
  struct stat file {};
  if (::fstat(fd, &file) != 0) return std::unexpected(std::string("cannot read the store's file: ") + std::strerror(errno));
  std::vector<Mapped> ranges;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // "start-end perms offset major:minor inode path"
    unsigned long long start = 0;
    unsigned long long end = 0;
    unsigned long long offset = 0;
    unsigned major_no = 0;
    unsigned minor_no = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx %*s %llx %x:%x %llu", &start, &end, &offset, &major_no, &minor_no,
                    &inode) != 6) {
      continue;
    }
    if (inode != file.st_ino || makedev(major_no, minor_no) != file.st_dev) continue;
    ranges.push_back({start, end, offset});
  }
  return ranges;
}

Store::Result<void> release(std::uintptr_t start, std::uintptr_t end) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): an address inside the store's map.
  if (::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED) != 0) {
    return std::unexpected(std::string("cannot release the store's pages: ") + std::strerror(errno));
  }
  return {};
}

}  // namespace

Store::Result<void> Store::unmap_pages() {
  // The map stays where it is meanwhile. It is the file's, shared and read
  // only (the store writes through the file, not the map), so a page taken
  // out reads the same when it is next touched.
  std::shared_lock lock(resize_mutex_);
  MapExtent whole;
  {
    std::lock_guard known(map_extent_mutex_);
    whole = whole_map_;
  }
  // No resize can come while the lock is held: the map is where it was.
  if (whole.start < whole.end) return release(whole.start, whole.end);
  int fd = -1;
  if (int rc = mdb_env_get_fd(env_, &fd); rc != 0) return std::unexpected(mdb_text(rc));
  auto maps = maps_of(fd);
  if (!maps) return std::unexpected(std::move(maps.error()));
  for (const Mapped& map : *maps) {
    if (auto released = release(map.start, map.end); !released) return released;
  }
  if (maps->size() == 1) {
    std::lock_guard known(map_extent_mutex_);
    whole_map_ = {maps->front().start, maps->front().end};
  }
  return {};
}

Store::Result<void> Store::Batch::unmap_read_pages() {
  if (!maps_) {
    int fd = -1;
    if (int rc = mdb_env_get_fd(mdb_txn_env(txn_), &fd); rc != 0) return std::unexpected(mdb_text(rc));
    auto maps = maps_of(fd);
    if (!maps) return std::unexpected(std::move(maps.error()));
    maps_.emplace();
    for (const Mapped& map : *maps) maps_->emplace_back(map.start, map.end);
  }
  for (const auto& [start, end] : *maps_) {
    if (auto released = release(start, end); !released) return released;
  }
  return {};
}

Store::Result<void> Store::unmap_pages_of(std::span<const std::string_view> texts, std::size_t around) const {
  // The caller's read keeps the map where it is, as `unmap_pages`'s lock
  // does; taking that lock again here could wait behind a growth that
  // waits for this read. So the map is where it was last found unless it
  // was resized since: the system's list of maps is read only for a text
  // outside it (of a map not yet found, or of no map), once a call.
  MapExtent known;
  std::uint64_t resizes = 0;
  {
    std::lock_guard lock(map_extent_mutex_);
    known = map_extent_;
    resizes = resizes_;
  }
  std::optional<std::vector<Mapped>> maps;
  const auto found = [&](std::uintptr_t first, std::uintptr_t last) -> Result<bool> {
    if (known.start < known.end && first >= known.start && last <= known.end) return true;
    if (!maps) {
      int fd = -1;
      if (int rc = mdb_env_get_fd(env_, &fd); rc != 0) return std::unexpected(mdb_text(rc));
      auto read = maps_of(fd);
      if (!read) return std::unexpected(std::move(read.error()));
      maps = std::move(*read);
    }
    const auto map = std::find_if(maps->begin(), maps->end(),
                                  [&](const Mapped& m) { return first >= m.start && last <= m.end; });
    if (map == maps->end()) return false;
    known = {map->start, map->end};
    // A text a read handed out lies in this store's own map, which stays
    // there until a resize: one that came meanwhile leaves it unknown.
    std::lock_guard lock(map_extent_mutex_);
    if (resizes_ == resizes) map_extent_ = known;
    return true;
  };
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // The whole pages the texts lie on, joined where they meet, so that a
  // run of records on neighbouring pages is one call.
  std::vector<AddressRange> ranges;
  ranges.reserve(texts.size());
  for (const auto text : texts) {
    if (text.empty()) continue;
    const auto first = reinterpret_cast<std::uintptr_t>(text.data());
    const auto last = first + text.size();
    auto mapped = found(first, last);
    if (!mapped) return std::unexpected(std::move(mapped.error()));
    if (!*mapped) continue;  // not a text of the map: nothing of the store's to give back
    if (around == 0) {
      ranges.emplace_back(first, last);
      continue;
    }
    // The block around it, within the map it lies in.
    const std::uintptr_t block = around;
    ranges.push_back(blocks_within_map({first, last}, block, {known.start, known.end}));
  }
  for (const auto& [start, end] : joined_page_runs(ranges, page)) {
    if (auto released = release(start, end); !released) return released;
  }
  return {};
}

Store::Result<Store::FileTexts> Store::Reader::file_texts() const {
  // This read keeps the map where it is.
  FileTexts texts;
  if (int rc = mdb_env_get_fd(store_->env_, &texts.fd_); rc != 0) return std::unexpected(mdb_text(rc));
  auto maps = maps_of(texts.fd_);
  if (!maps) return std::unexpected(std::move(maps.error()));
  for (const Mapped& map : *maps) texts.maps_.push_back({map.start, map.end, map.offset});
  return texts;
}

bool Store::FileTexts::copy(std::string_view text, std::string& out) const {
  const auto first = reinterpret_cast<std::uintptr_t>(text.data());
  const auto last = first + text.size();
  const auto map = std::find_if(maps_.begin(), maps_.end(),
                                [&](const Map& m) { return first >= m.start && last <= m.end; });
  if (map == maps_.end()) return false;
  out.resize(text.size());
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done,
                                static_cast<off_t>(map->offset + (first - map->start) + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace tvl_db
