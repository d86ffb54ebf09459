#include "tavrel_lib/machineid/machineid.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app_paths_core/paths.h"
#include "orvane_utils/log.h"
#include "orvane_utils/text.h"

#ifndef TVL_MACHINE_ID_KEY
#error "TVL_MACHINE_ID_KEY must be set by the build"
#endif

namespace tavrel_lib::machineid {
namespace {

constexpr std::string_view kTarget = "tavrel_lib::machineid";

using orvane_utils::text::trim_bytes;

// What the id files and /proc/cpuinfo values are trimmed of.
constexpr std::string_view kSpace = " \t\r\n";

std::optional<std::string> read_trimmed(const std::filesystem::path& p) {
  std::ifstream in(p);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string value(trim_bytes(ss.str(), kSpace));
  if (value.empty()) return std::nullopt;
  return value;
}

std::string hex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xf]);
  }
  return out;
}

// A random identifier written once to `file` (mode 0600) and read back on
// later calls.
std::optional<std::string> fallback_identifier(const std::filesystem::path& file) {
  if (file.empty()) return std::nullopt;
  if (auto existing = read_trimmed(file)) return existing;
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  const std::string id = hex(bytes, sizeof bytes);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // O_EXCL: when two calls race, the one that loses reads the winner's id.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return read_trimmed(file);
  const bool written = ::write(fd, id.data(), id.size()) == static_cast<ssize_t>(id.size());
  ::close(fd);
  if (!written) return std::nullopt;
  return id;
}

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

}  // namespace

std::string_view default_key() { return TVL_MACHINE_ID_KEY; }

std::string cpu_vendor(const std::filesystem::path& cpuinfo) {
  std::ifstream in(cpuinfo);
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || trim_bytes(line.substr(0, colon), kSpace) != "vendor_id") continue;
    std::string vendor(trim_bytes(line.substr(colon + 1), kSpace));
    if (!vendor.empty()) return vendor;
    break;
  }
  return "Apple";
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &size);
  return hex(digest, size);
}

std::string get_machine_id(const Sources& sources) {
  std::optional<std::string> system_id;
  for (const auto& file : sources.machine_id_files) {
    if ((system_id = read_trimmed(file))) break;
  }
  if (!system_id) {
    orvane_utils::log::warn(kTarget, "[MachineId] no system machine id readable; using a fallback");
    system_id = fallback_identifier(sources.fallback_file);
    if (!system_id) system_id = host_name();
  }
  const std::string key = sources.key.empty() ? std::string(default_key()) : sources.key;
  return hmac_sha256_hex(key, *system_id + cpu_vendor(sources.cpuinfo));
}

std::string get_machine_id() {
  Sources sources;
  if (auto dir = app_paths_core::get_app_data_dir(app_paths_core::AppPathsConfig{})) {
    sources.fallback_file = *dir / "machine-id";
  }
  return get_machine_id(sources);
}

}  // namespace tavrel_lib::machineid
