// The SFTP host: one connection, SSH session and SFTP channel per upload,
// through libssh2 in blocking mode on a socket with time-outs. The server's
// key is checked against the application's own known-hosts file before the
// password is sent: the first key seen is recorded (and its fingerprint
// logged), a changed one stops the upload.

#include <fmt/format.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include "orvane_utils/log.h"
#include "os_error.h"
#include "sftp_connect.h"
#include "tavrel_lib/image_host/provider.h"
#include "tavrel_lib/image_host/signing.h"
#include "tavrel_lib/image_host/upload.h"
#include "tavrel_lib/image_host/upload_input.h"
#include "unicode_space.h"

namespace tavrel_lib::image_host {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tavrel::image_host::sftp";
constexpr auto kConnectTimeout = std::chrono::seconds(15);
constexpr int kSocketTimeoutSeconds = 60;

struct SessionFree {
  void operator()(LIBSSH2_SESSION* session) const {
    libssh2_session_disconnect(session, "done");
    libssh2_session_free(session);
  }
};
struct SftpShutdown {
  void operator()(LIBSSH2_SFTP* sftp) const { libssh2_sftp_shutdown(sftp); }
};
struct HandleClose {
  void operator()(LIBSSH2_SFTP_HANDLE* handle) const { libssh2_sftp_close_handle(handle); }
};
struct KnownHostsFree {
  void operator()(LIBSSH2_KNOWNHOSTS* hosts) const { libssh2_knownhost_free(hosts); }
};

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket& operator=(Socket&&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// "[Session(-18)] Authentication failed (username/password)".
std::string session_error(LIBSSH2_SESSION* session) {
  char* message = nullptr;
  int length = 0;
  const int code = libssh2_session_last_error(session, &message, &length, 0);
  return fmt::format("[Session({})] {}", code,
                     std::string_view(message ? message : "", message ? length : 0));
}

std::string channel_error(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp) {
  if (libssh2_session_last_errno(session) == LIBSSH2_ERROR_SFTP_PROTOCOL) {
    char* message = nullptr;
    libssh2_session_last_error(session, &message, nullptr, 0);
    return fmt::format("[SFTP({})] {}", libssh2_sftp_last_error(sftp), message ? message : "");
  }
  return session_error(session);
}

// libssh2's own set-up, once for the process before the first session.
void init_libssh2() {
  static std::once_flag once;
  std::call_once(once, [] { libssh2_init(0); });
}

int known_host_key_type(int host_key_type) {
  switch (host_key_type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
      return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS:
      return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
      return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
      return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
      return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
      return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default:
      return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
  }
}

// The server is who it was the first time, or it is seen for the first time
// and recorded.
std::expected<void, std::string> check_host_key(LIBSSH2_SESSION* session, const std::string& host,
                                                std::uint16_t port, const fs::path& known_hosts) {
  if (known_hosts.empty())
    return std::unexpected(std::string("SFTP host keys have no file to be kept in"));
  std::size_t length = 0;
  int type = 0;
  const char* key = libssh2_session_hostkey(session, &length, &type);
  if (key == nullptr) return std::unexpected("SFTP handshake failed: " + session_error(session));
  const std::unique_ptr<LIBSSH2_KNOWNHOSTS, KnownHostsFree> hosts(libssh2_knownhost_init(session));
  if (!hosts) return std::unexpected("SFTP host keys cannot be read: " + session_error(session));
  std::error_code error;
  if (fs::exists(known_hosts, error) &&
      libssh2_knownhost_readfile(hosts.get(), known_hosts.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) <
          0) {
    return std::unexpected(fmt::format("SFTP host keys cannot be read from {}: {}",
                                       known_hosts.string(), session_error(session)));
  }
  const int mask =
      LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | known_host_key_type(type);
  libssh2_knownhost* found = nullptr;
  const int verdict =
      libssh2_knownhost_checkp(hosts.get(), host.c_str(), port, key, length, mask, &found);
  const std::string shown = port == 22 ? host : fmt::format("[{}]:{}", host, port);
  if (verdict == LIBSSH2_KNOWNHOST_CHECK_MATCH) return {};
  if (verdict == LIBSSH2_KNOWNHOST_CHECK_MISMATCH) {
    return std::unexpected(
        fmt::format("SFTP host key of {} has changed since it was first seen; nothing was sent. If "
                    "the server's key was "
                    "replaced on purpose, remove its line from {}",
                    shown, known_hosts.string()));
  }
  if (verdict != LIBSSH2_KNOWNHOST_CHECK_NOTFOUND) {
    return std::unexpected(
        fmt::format("SFTP host key of {} cannot be checked: {}", shown, session_error(session)));
  }
  if (libssh2_knownhost_addc(hosts.get(), shown.c_str(), nullptr, key, length, nullptr, 0, mask,
                             nullptr) < 0) {
    return std::unexpected(
        fmt::format("SFTP host key of {} cannot be recorded: {}", shown, session_error(session)));
  }
  // Written beside the file and put in place, readable by the user alone.
  fs::create_directories(known_hosts.parent_path(), error);
  const fs::path part = known_hosts.string() + ".part";
  if (libssh2_knownhost_writefile(hosts.get(), part.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0 ||
      ::chmod(part.c_str(), 0600) != 0) {
    fs::remove(part, error);
    return std::unexpected(
        fmt::format("SFTP host key of {} cannot be recorded in {}", shown, known_hosts.string()));
  }
  fs::rename(part, known_hosts, error);
  if (error)
    return std::unexpected(fmt::format("SFTP host key of {} cannot be recorded in {}: {}", shown,
                                       known_hosts.string(), error.message()));
  const char* hash = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
  const std::string fingerprint = hash ? base64(std::string_view(hash, 32)) : std::string("?");
  orvane_utils::log::info(
      kLogTarget, "[ImageHost] SFTP host {} seen for the first time, key SHA256:{} recorded", shown,
      fingerprint.substr(0, fingerprint.find('=')));
  return {};
}

// The file's folders, one level after the other, each made 0755; one that
// cannot be made (mostly: it is there) is passed over. A relative path's
// folders lie under the login folder, where the file goes too.
std::expected<void, std::string> create_remote_dirs(LIBSSH2_SFTP* sftp, std::string_view remote) {
  const bool absolute = remote.starts_with('/');
  while (remote.starts_with('/')) remote.remove_prefix(1);
  std::string folder = absolute ? "/" : "";
  for (std::size_t start = 0;;) {
    const auto slash = remote.find('/', start);
    if (slash == std::string_view::npos) return {};
    const std::string_view segment = remote.substr(start, slash - start);
    if (segment.empty() || segment == "..")
      return std::unexpected(std::string("Invalid SFTP remote path"));
    if (!folder.empty() && folder != "/") folder += '/';
    folder += segment;
    libssh2_sftp_mkdir_ex(sftp, folder.c_str(), static_cast<unsigned>(folder.size()), 0755);
    start = slash + 1;
  }
}

struct Transfer {
  std::string host;
  std::uint16_t port = 22;
  std::string username;
  std::string password;
  std::optional<std::string> remote_path;
  UploadInput input;
};

std::expected<std::string, std::string> transfer(const Transfer& t, const fs::path& known_hosts) {
  auto connected = detail::connect_sftp_socket(t.host, t.port, kConnectTimeout);
  if (!connected) return std::unexpected(std::move(connected.error()));
  const Socket socket(*connected);
  const timeval limit{.tv_sec = kSocketTimeoutSeconds, .tv_usec = 0};
  if (::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
    return std::unexpected("Set SFTP read timeout failed: " + detail::errno_text(errno));
  }
  if (::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
    return std::unexpected("Set SFTP write timeout failed: " + detail::errno_text(errno));
  }

  init_libssh2();
  const std::unique_ptr<LIBSSH2_SESSION, SessionFree> session(libssh2_session_init());
  if (!session)
    return std::unexpected(std::string("Create SFTP session failed: [Session(-6)] out of memory"));
  libssh2_session_set_blocking(session.get(), 1);
  if (libssh2_session_handshake(session.get(), socket.fd()) != 0) {
    return std::unexpected("SFTP handshake failed: " + session_error(session.get()));
  }
  if (auto known = check_host_key(session.get(), t.host, t.port, known_hosts); !known)
    return std::unexpected(known.error());
  if (libssh2_userauth_password_ex(session.get(), t.username.c_str(),
                                   static_cast<unsigned>(t.username.size()), t.password.c_str(),
                                   static_cast<unsigned>(t.password.size()), nullptr) != 0) {
    return std::unexpected("SFTP auth failed: " + session_error(session.get()));
  }
  const std::unique_ptr<LIBSSH2_SFTP, SftpShutdown> sftp(libssh2_sftp_init(session.get()));
  if (!sftp) return std::unexpected("Open SFTP failed: " + session_error(session.get()));

  auto key = sanitize_object_key(t.input.key);
  if (!key) return std::unexpected(key.error());
  std::string remote = *key;
  const std::string trimmed(detail::trim_space(t.remote_path.value_or("")));
  if (!trimmed.empty()) {
    auto prefix = sanitize_remote_prefix(trimmed);
    if (!prefix) return std::unexpected(prefix.error());
    while (prefix->ends_with('/')) prefix->pop_back();
    remote = *prefix + "/" + *key;
  }

  if (auto made = create_remote_dirs(sftp.get(), remote); !made)
    return std::unexpected(made.error());
  const std::unique_ptr<LIBSSH2_SFTP_HANDLE, HandleClose> file(libssh2_sftp_open_ex(
      sftp.get(), remote.c_str(), static_cast<unsigned>(remote.size()),
      LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, 0644, LIBSSH2_SFTP_OPENFILE));
  if (!file)
    return std::unexpected("Create remote file failed: " +
                           channel_error(session.get(), sftp.get()));
  std::string_view left = t.input.bytes;
  while (!left.empty()) {
    const auto written = libssh2_sftp_write(file.get(), left.data(), left.size());
    if (written == LIBSSH2_ERROR_EAGAIN) continue;
    if (written < 0)
      return std::unexpected("Write remote file failed: " +
                             channel_error(session.get(), sftp.get()));
    if (written == 0)
      return std::unexpected(std::string("Write remote file failed: failed to write whole buffer"));
    left.remove_prefix(static_cast<std::size_t>(written));
  }
  return remote;
}

}  // namespace

std::expected<UploadResult, std::string> upload_to_sftp(const tvl_models::ImageHostConfig& host,
                                                        const std::filesystem::path& path,
                                                        const std::filesystem::path& known_hosts) {
  if (!host.host || host.host->empty())
    return std::unexpected(std::string("SFTP host is required"));
  const std::uint16_t port = host.port.value_or(22);
  if (!host.username || host.username->empty())
    return std::unexpected(std::string("SFTP username is required"));
  if (!host.password) return std::unexpected(std::string("SFTP password is required"));
  auto input = prepare_upload_input(host, path);
  if (!input) return std::unexpected(std::move(input.error()));

  Transfer t{.host = *host.host,
             .port = port,
             .username = *host.username,
             .password = *host.password,
             .remote_path = host.remote_path,
             .input = std::move(*input)};
  auto remote = transfer(t, known_hosts);
  if (!remote) return std::unexpected(std::move(remote.error()));

  std::string_view shown = *remote;
  while (shown.starts_with('/')) shown.remove_prefix(1);
  UploadResult result;
  result.url =
      resolve_public_url(host, t.input.key, fmt::format("sftp://{}:{}/{}", t.host, port, shown));
  result.key = t.input.key;
  result.provider = "sftp";
  result.width = t.input.width;
  result.height = t.input.height;
  result.mime = t.input.mime;
  return result;
}

}  // namespace tavrel_lib::image_host
