#pragma once

// gzip as a file on disk holds it, through zlib's file functions (not the
// streams the server inflates with): what a client's decoder makes of an
// answer, and forms made apart from the server's.

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tvl_testing/temp_dir.h"

namespace tvl_local_api::testing {

// The bytes `gzipped` holds, read as a .gz file; none when it is not gzip
// (zlib would read such a file as it is) or does not read to its end.
inline std::optional<std::string> gunzip(const std::string& gzipped) {
  const tvl_testing::TempDir dir;
  const std::filesystem::path path = dir.path() / "answer.gz";
  std::ofstream(path, std::ios::binary) << gzipped;
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string out;
  char buffer[1 << 16];
  int read = 0;
  while ((read = gzread(file, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(read));
  const bool whole = read == 0 && gzdirect(file) == 0;
  int error = Z_OK;
  gzerror(file, &error);
  gzclose(file);
  if (!whole || error != Z_OK) return std::nullopt;
  return out;
}

// `text` written to a .gz file, as gzip(1) would.
inline std::string gzip_file(const std::string& text) {
  const tvl_testing::TempDir dir;
  const std::filesystem::path path = dir.path() / "text.gz";
  gzFile file = gzopen(path.c_str(), "wb6");
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  EXPECT_EQ(gzwrite(file, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  gzclose(file);
  std::ostringstream bytes;
  bytes << std::ifstream(path, std::ios::binary).rdbuf();
  return bytes.str();
}

}  // namespace tvl_local_api::testing
