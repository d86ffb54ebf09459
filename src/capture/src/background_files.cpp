#include "tavrel_lib/capture/background_files.h"

#include <fcntl.h>
#include <lz4.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "orvane_utils/private_files.h"

namespace tavrel_lib::capture::basic {
namespace {

std::string system_text(int error) { return std::generic_category().message(error); }

void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t get_u32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now; the system's error when the close reports one.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// 0 or the errno of the first write that failed.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
  }
  return 0;
}

// 0 or the errno; a file shorter than `bytes` gives EIO.
int read_all(int fd, std::span<std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t got = ::read(fd, bytes.data(), bytes.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return EIO;
    bytes = bytes.subspan(static_cast<std::size_t>(got));
  }
  return 0;
}

struct WriteFailure {
  bool created = false;  // whether the failure came after the file was made
  int error = 0;
};

// Writes `parts` in order to a private temporary file beside `path` and
// renames it over `path`; on failure the temporary file is removed.
std::expected<void, WriteFailure> write_private_atomically(const std::filesystem::path& path,
                                                           std::initializer_list<std::span<const std::uint8_t>> parts) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string temporary = fmt::format("{}.{:016x}.part", path.string(), random());
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, orvane_utils::private_files::kPrivateFileMode));
  if (fd.get() < 0) return std::unexpected(WriteFailure{false, errno});
  int error = ::fchmod(fd.get(), orvane_utils::private_files::kPrivateFileMode) == 0 ? 0 : errno;
  for (const auto part : parts) {
    if (error == 0) error = write_all(fd.get(), part);
  }
  const int closed = fd.close();
  if (error == 0) error = closed;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected(WriteFailure{true, error});
  }
  return {};
}

std::span<const std::uint8_t> header_bytes(const std::vector<std::uint8_t>& header) { return header; }

}  // namespace

std::expected<std::filesystem::path, std::string> ensure_captures_dir(const std::filesystem::path& folder) {
  if (auto made = orvane_utils::private_files::ensure_private_dir(folder); !made) {
    return std::unexpected(std::move(made.error()));
  }
  return folder;
}

std::string background_file_name(std::chrono::system_clock::time_point now, std::uint64_t sequence) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return fmt::format("bg_{}_{}.lz4", ms < 0 ? 0 : ms, sequence);
}

std::filesystem::path with_extension(const std::filesystem::path& path, const char* extension) {
  auto replaced = path;
  replaced.replace_extension(extension);
  return replaced;
}

std::expected<void, std::string> write_background_lz4(const BackgroundImage& image, const std::filesystem::path& path) {
  return write_background_lz4(image.width, image.height, image.pixels, path);
}

std::expected<void, std::string> write_background_lz4(std::uint32_t width, std::uint32_t height,
                                                      std::span<const std::uint8_t> pixels,
                                                      const std::filesystem::path& path) {
  if (pixels.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) {
    return std::unexpected(fmt::format("Failed to write LZ4: {} bytes are more than one block holds", pixels.size()));
  }
  const int source_size = static_cast<int>(pixels.size());
  std::vector<std::uint8_t> file(12 + static_cast<std::size_t>(LZ4_compressBound(source_size)));
  put_u32(file, 0, width);
  put_u32(file, 4, height);
  put_u32(file, 8, static_cast<std::uint32_t>(pixels.size()));
  const int block = LZ4_compress_default(reinterpret_cast<const char*>(pixels.data()),
                                         reinterpret_cast<char*>(file.data() + 12), source_size,
                                         static_cast<int>(file.size() - 12));
  if (block <= 0 && source_size > 0) return std::unexpected(std::string("Failed to write LZ4: compression failed"));
  file.resize(12 + static_cast<std::size_t>(block));
  if (auto wrote = write_private_atomically(path, {header_bytes(file)}); !wrote) {
    return std::unexpected("Failed to write LZ4: " + system_text(wrote.error().error));
  }
  return {};
}

std::expected<void, std::string> write_raw_background(const std::filesystem::path& path, std::uint32_t width,
                                                      std::uint32_t height, std::span<const std::uint8_t> pixels) {
  std::vector<std::uint8_t> header(8);
  put_u32(header, 0, width);
  put_u32(header, 4, height);
  if (auto wrote = write_private_atomically(path, {header_bytes(header), pixels}); !wrote) {
    return std::unexpected((wrote.error().created ? "write raw background: " : "create raw background: ") +
                           system_text(wrote.error().error));
  }
  return {};
}

std::expected<BackgroundImage, std::string> read_background_raw(const std::filesystem::path& path,
                                                                const RawReadOptions& options) {
  const auto deadline = options.now() + options.wait;
  for (;;) {
    const bool late = options.now() >= deadline;
    std::string retry;  // why this attempt did not give the image, when another may
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0) {
      if (errno != ENOENT) return std::unexpected("Failed to read background raw: " + system_text(errno));
      retry = "Failed to read background raw: " + system_text(ENOENT);
    } else if (::fstat(fd.get(), &info) != 0) {
      return std::unexpected("Failed to read background raw: " + system_text(errno));
    } else if (S_ISDIR(info.st_mode)) {
      return std::unexpected("Failed to read background raw: " + system_text(EISDIR));
    } else if (info.st_size < 8) {
      retry = "Invalid background raw: file too small";
    } else {
      std::uint8_t header[8];
      if (const int error = read_all(fd.get(), header); error != 0) {
        return std::unexpected("Failed to read background raw: " + system_text(error));
      }
      const std::uint32_t width = get_u32(header);
      const std::uint32_t height = get_u32(header + 4);
      // Two 32-bit sides times 4 bytes always fit 64 bits; the ceiling is
      // what a real monitor can be.
      const std::uint64_t pixel_bytes = std::uint64_t{width} * height * 4;
      if (pixel_bytes > kMaxBackgroundBytes) return std::unexpected(std::string("Background raw size overflow"));
      const std::uint64_t expected = pixel_bytes + 8;
      const auto size = static_cast<std::uint64_t>(info.st_size);
      if (size < expected) {
        retry = fmt::format("Invalid background raw: expected {}, got {}", expected, size);
      } else {
        BackgroundImage image{width, height, std::vector<std::uint8_t>(pixel_bytes)};
        if (const int error = read_all(fd.get(), image.pixels); error != 0) {
          return std::unexpected("Failed to read background raw: " + system_text(error));
        }
        return image;
      }
    }
    if (late) return std::unexpected(std::move(retry));
    std::this_thread::sleep_for(options.poll);
  }
}

std::expected<void, std::string> validate_background_size(std::uint32_t width, std::uint32_t height,
                                                          std::uint64_t bytes, const std::filesystem::path& path) {
  const std::uint64_t expected = std::uint64_t{width} * height * 4;
  if (expected > kMaxBackgroundBytes) return std::unexpected(fmt::format("Background size overflow in {}", path.string()));
  if (bytes != expected) {
    return std::unexpected(
        fmt::format("Invalid background pixel size in {}: expected {}, got {}", path.string(), expected, bytes));
  }
  return {};
}

std::expected<BackgroundImage, std::string> read_background_lz4(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
    return std::unexpected("Failed to read background LZ4: " + system_text(errno));
  }
  if (S_ISDIR(info.st_mode)) return std::unexpected("Failed to read background LZ4: " + system_text(EISDIR));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size < 8) return std::unexpected(fmt::format("Invalid background header in {}: file too small", path.string()));
  // A block never grows past this bound of what it decompresses to.
  if (size > 12 + static_cast<std::uint64_t>(LZ4_compressBound(static_cast<int>(kMaxBackgroundBytes)))) {
    return std::unexpected(fmt::format("Background size overflow in {}", path.string()));
  }
  std::vector<std::uint8_t> file(size);
  if (const int error = read_all(fd.get(), file); error != 0) {
    return std::unexpected("Failed to read background LZ4: " + system_text(error));
  }
  const std::uint32_t width = get_u32(file.data());
  const std::uint32_t height = get_u32(file.data() + 4);
  if (width == 0 || height == 0) {
    return std::unexpected(fmt::format("Invalid background header in {}: zero size", path.string()));
  }
  if (size < 12) return std::unexpected(std::string("Failed to decompress LZ4: the size prefix is missing"));
  // The prefix is checked before anything is set aside for it: a damaged
  // header must not ask for gigabytes.
  const std::uint32_t announced = get_u32(file.data() + 8);
  if (auto valid = validate_background_size(width, height, announced, path); !valid) return std::unexpected(valid.error());
  BackgroundImage image{width, height, std::vector<std::uint8_t>(announced)};
  const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(file.data() + 12),
                                      reinterpret_cast<char*>(image.pixels.data()), static_cast<int>(size - 12),
                                      static_cast<int>(announced));
  if (got < 0) return std::unexpected(std::string("Failed to decompress LZ4: the block is damaged"));
  if (auto valid = validate_background_size(width, height, static_cast<std::uint64_t>(got), path); !valid) {
    return std::unexpected(valid.error());
  }
  return image;
}

std::expected<BackgroundImage, std::string> read_session_background(const std::string& bg_path,
                                                                    const session::CaptureState& state,
                                                                    const RawReadOptions& options) {
  const std::filesystem::path lz4_path(bg_path);
  std::error_code ec;
  if (const auto raw = with_extension(lz4_path, ".raw"); std::filesystem::exists(raw, ec)) {
    return read_background_raw(raw, options);
  }
  if (const auto lz4 = with_extension(lz4_path, ".lz4"); std::filesystem::exists(lz4, ec)) {
    return read_background_lz4(lz4);
  }
  if (const auto stored = state.peek_capture_background_memory()) {
    const auto bytes = session::pixel_span(*stored->pixels);
    return BackgroundImage{stored->width, stored->height, {bytes.begin(), bytes.end()}};
  }
  return std::unexpected(fmt::format("Background file not found: {} (tried .raw and .lz4)", bg_path));
}

}  // namespace tavrel_lib::capture::basic
