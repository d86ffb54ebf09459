#pragma once

// A file the writers make under a temporary name beside the final one and
// rename into place only once it is complete, so that a failure, a full
// disk or a cancel half-way leaves neither a partial file nor a damaged
// earlier one. Unless committed, the temporary file is removed when the
// object goes. New files get mode 0666 less the umask, as any file the user
// saves.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tvl_capture_encode::detail {

class OutputFile {
 public:
  // Opens the temporary file. Fails with the system's text (an existing
  // folder at `path` fails as "Is a directory").
  static std::expected<OutputFile, std::string> create(const std::filesystem::path& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  ~OutputFile();

  // Buffers `size` bytes; false once a write has failed (see error()).
  bool write(const void* data, std::size_t size);
  // Writes out the buffer; false on failure.
  bool flush();
  // The system's text of the first failed write.
  const std::string& error() const { return error_; }

  // Flushes, syncs, closes and renames the file into place; the system's
  // text on failure, after which the temporary file is gone.
  std::expected<void, std::string> commit();

 private:
  OutputFile(std::filesystem::path final_path, std::filesystem::path temp_path, int fd, std::size_t buffer);

  std::filesystem::path final_path_;
  std::filesystem::path temp_path_;
  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  std::string error_;
};

// The system's text for an errno value.
std::string system_text(int error);

}  // namespace tvl_capture_encode::detail
