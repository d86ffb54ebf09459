// The local folder host. Below the folder's canonical path every step of
// the key is opened without following a link, so a link planted inside the
// folder cannot send the copy elsewhere; the copy is written under a
// temporary name and then put in place, so a reader never sees half of it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "fd.h"
#include "os_error.h"
#include "tavrel_lib/image_host/provider.h"
#include "tavrel_lib/image_host/upload.h"
#include "tavrel_lib/image_host/upload_input.h"
#include "tvl_models/record_key.h"
#include "unicode_space.h"

namespace tavrel_lib::image_host {
namespace {

namespace fs = std::filesystem;

using detail::Fd;

constexpr std::string_view kEscapes = "Local image path escapes configured directory";

// The folder `segment` names inside `parent`, made when missing; a link
// there is refused.
std::expected<Fd, std::string> enter(const Fd& parent, const std::string& segment) {
  if (::mkdirat(parent.get(), segment.c_str(), 0777) != 0 && errno != EEXIST) {
    return std::unexpected("Create local image directory failed: " + detail::errno_text(errno));
  }
  Fd folder(::openat(parent.get(), segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(std::string(kEscapes));
    return std::unexpected("Create local image directory failed: " + detail::errno_text(errno));
  }
  return folder;
}

std::expected<void, std::string> write_all(const Fd& folder, const std::string& name, std::string_view bytes) {
  const std::string temporary = fmt::format(".{}.{}.part", name, tvl_models::new_uuid().substr(0, 8));
  Fd file(::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) return std::unexpected("Write local image failed: " + detail::errno_text(errno));
  const auto fail = [&](int number) -> std::expected<void, std::string> {
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    return std::unexpected("Write local image failed: " + detail::errno_text(number));
  };
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(file.get()) != 0) return fail(errno);
  // A link or file already at the name is replaced itself, never followed.
  if (::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace

std::expected<UploadResult, std::string> upload_to_folder(const tvl_models::ImageHostConfig& host,
                                                          const fs::path& path) {
  const std::string root(detail::trim_space(host.local_dir.value_or("")));
  if (root.empty()) return std::unexpected(std::string("Local directory is required"));
  auto input = prepare_upload_input(host, path);
  if (!input) return std::unexpected(std::move(input.error()));
  auto target = join_under_root(root, input->key);
  if (!target) return std::unexpected(std::move(target.error()));
  if (auto parent = ensure_parent_dir(*target); !parent) return std::unexpected(std::move(parent.error()));

  std::error_code error;
  const fs::path canonical_root = fs::canonical(root, error);
  Fd folder(error ? -1 : ::open(canonical_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected("Resolve local image directory failed: " + detail::errno_text(errno));
  std::vector<std::string> segments;
  for (std::size_t start = 0; start <= input->key.size();) {
    const auto end = std::min(input->key.find('/', start), input->key.size());
    segments.push_back(input->key.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    auto next = enter(folder, segments[i]);
    if (!next) return std::unexpected(std::move(next.error()));
    folder = std::move(*next);
  }
  if (auto written = write_all(folder, segments.back(), input->bytes); !written) {
    return std::unexpected(std::move(written.error()));
  }
  fs::path written_at = fs::canonical(*target, error);
  if (error) written_at = *target;
  return UploadResult{.url = resolve_public_url(host, input->key, file_url_from_path(written_at)),
                      .key = input->key,
                      .provider = host_type_name(host.type),
                      .width = input->width,
                      .height = input->height,
                      .mime = input->mime};
}

}  // namespace tavrel_lib::image_host
