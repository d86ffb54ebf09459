#include "app_paths_core/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace app_paths_core {

std::filesystem::path user_runtime_dir(std::string_view app_name) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / app_name;
  }
  return std::filesystem::path("/tmp") /
         (std::string(app_name) + "-" + std::to_string(::getuid()));
}

std::expected<std::filesystem::path, std::string> ensure_user_runtime_dir(std::string_view app_name) {
  const auto dir = user_runtime_dir(app_name);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("cannot create " + dir.string() + ": " + std::strerror(errno));
  }
  // A shared parent such as /tmp lets anyone create the name first, so the
  // folder is trusted only when it is ours and closed to others.
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) {
    return std::unexpected("cannot inspect " + dir.string() + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a directory");
  if (st.st_uid != ::getuid()) return std::unexpected(dir.string() + " belongs to another user");
  if ((st.st_mode & 0077) != 0) {
    if (::chmod(dir.c_str(), 0700) != 0) {
      return std::unexpected(dir.string() + " is open to other users");
    }
  }
  return dir;
}

}  // namespace app_paths_core
