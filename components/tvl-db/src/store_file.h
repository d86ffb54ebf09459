#pragma once

// A look at the store's data file before LMDB maps it. LMDB trusts the file
// to be as long as its meta page says: a page past the end of a shorter file
// is mapped but missing, and the first read of it kills the process with
// SIGBUS. Reading the two meta pages with plain reads first, and reading the
// whole file through LMDB in a child process when it is shorter than they
// say, turns a damaged file into an error the user can act on.

#include <expected>
#include <filesystem>
#include <string>

#include "tvl_models/time_stamp.h"

namespace tvl_db::store_file {

// The names LMDB gives its files in the store's folder.
inline constexpr const char* kDataFile = "data.mdb";
inline constexpr const char* kLockFile = "lock.mdb";

// Why the data file cannot be opened safely.
struct Damage {
  std::filesystem::path file;
  std::string reason;
};

// Checks `dir`'s data file without writing to it. A missing or empty file
// passes (LMDB makes a new store), and so does one that cannot be read or
// was written by another LMDB data version: LMDB refuses those itself,
// before it maps anything.
std::expected<void, Damage> check(const std::filesystem::path& dir);

// Renames `dir`'s data file, and its lock file when there is one, to the
// same names with ".damaged-" and the UTC time of `now` appended (then "-2",
// "-3", … while such a name is taken), never replacing a file. The data
// file's new path, or the reason it could not be moved.
std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& dir,
                                                             tvl_models::TimePoint now);

}  // namespace tvl_db::store_file
