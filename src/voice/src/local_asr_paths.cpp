#include <strings.h>

#include <system_error>

#include "tavrel_lib/voice/local_asr.h"

namespace tavrel_lib::voice::local_asr {
namespace {

namespace fs = std::filesystem;

}  // namespace

bool path_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

bool same_digest(std::string_view got, std::string_view pinned) {
  return got.size() == 64 && pinned.size() == 64 && strncasecmp(got.data(), pinned.data(), 64) == 0;
}

std::string hf_base(const ModelHosts& hosts, std::string_view mirror) {
  return (mirror == "hf-mirror" ? hosts.mirror : hosts.hub) + "/Qwen/Qwen3-ASR-0.6B/resolve/main";
}

std::expected<fs::path, std::string> assert_under(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(root, ec)) return std::unexpected("root-missing");
  const fs::path base = fs::canonical(root, ec);
  if (ec) return std::unexpected(ec.message());
  // A relative path is taken from the root, never from the working folder.
  const fs::path full = path.is_absolute() ? path : base / path;
  fs::path candidate;
  if (fs::exists(full, ec)) {
    candidate = fs::canonical(full, ec);
    if (ec) return std::unexpected(ec.message());
  } else {
    // Not there yet: its place worked out from the words alone.
    for (const auto& part : full) {
      if (part == ".") continue;
      if (part == "..") {
        if (!candidate.has_relative_path()) return std::unexpected("path-traversal");
        candidate = candidate.parent_path();
        continue;
      }
      if (!part.empty()) candidate /= part;
    }
  }
  if (!path_within(candidate, base)) return std::unexpected("path-traversal");
  return candidate;
}

std::expected<void, std::string> copy_dir(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return std::unexpected(ec.message());
  fs::directory_iterator it(from, ec);
  if (ec) return std::unexpected(ec.message());
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec.message());
    const fs::path target = to / it->path().filename();
    const auto type = it->symlink_status(ec).type();
    if (ec) return std::unexpected(ec.message());
    if (type == fs::file_type::directory) {
      if (auto inner = copy_dir(it->path(), target); !inner) return inner;
      continue;
    }
    fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(ec.message());
  }
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace tavrel_lib::voice::local_asr
