#include "tvl_capture_encode/raw_frames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "output_file.h"

namespace tvl_capture_encode::gif_codec {
namespace {

// The file's bytes, or errno. A file longer than `expected` is not read in
// full: its length alone already makes it the wrong frame, so a stray huge
// file costs no memory. Its length is then what fstat tells.
struct FileBytes {
  std::vector<std::uint8_t> bytes;
  std::uint64_t length = 0;
};

std::expected<FileBytes, int> read_frame_file(const std::filesystem::path& path, std::uint64_t expected) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  FileBytes out;
  if (static_cast<std::uint64_t>(st.st_size) > expected) {
    out.length = static_cast<std::uint64_t>(st.st_size);
    return out;
  }
  // One byte more than expected shows a file that grew since fstat.
  out.bytes.resize(static_cast<std::size_t>(expected) + 1);
  std::size_t done = 0;
  while (done < out.bytes.size()) {
    const ssize_t n = ::read(fd, out.bytes.data() + done, out.bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.bytes.resize(done);
  out.length = done;
  return out;
}

std::string size_mismatch(std::uint64_t actual, std::uint64_t expected) {
  return fmt::format("Frame size mismatch: {} != {}", actual, expected);
}

}  // namespace

std::string raw_frame_file_name(std::uint32_t index) { return fmt::format("frame_{:06}.raw", index); }

std::expected<std::vector<std::uint8_t>, std::string> rgba_bytes_to_rgb(std::span<const std::uint8_t> bytes,
                                                                        std::uint64_t expected_length) {
  if (bytes.size() != expected_length) {
    return std::unexpected(size_mismatch(bytes.size(), expected_length));
  }
  std::vector<std::uint8_t> rgb(bytes.size() / 4 * 3);
  const std::uint8_t* in = bytes.data();
  std::uint8_t* out = rgb.data();
  for (std::size_t i = 0; i < bytes.size() / 4; ++i, in += 4, out += 3) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
  }
  return rgb;
}

std::expected<std::vector<std::uint8_t>, std::string> read_raw_frame_rgb(const std::filesystem::path& frames_dir,
                                                                         std::uint64_t expected_length,
                                                                         std::uint32_t index) {
  auto file = read_frame_file(frames_dir / raw_frame_file_name(index), expected_length);
  if (!file) return std::unexpected(fmt::format("Read frame {}: {}", index, detail::system_text(file.error())));
  if (file->length != file->bytes.size()) {
    return std::unexpected(fmt::format("Frame {}: {}", index, size_mismatch(file->length, expected_length)));
  }
  auto rgb = rgba_bytes_to_rgb(file->bytes, expected_length);
  if (!rgb) return std::unexpected(fmt::format("Frame {}: {}", index, rgb.error()));
  return rgb;
}

}  // namespace tvl_capture_encode::gif_codec
