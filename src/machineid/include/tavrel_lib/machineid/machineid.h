#pragma once

// The machine identifier: a stable, anonymous name of this computer, 64
// lowercase hexadecimal digits, the same on every call and run on one
// machine. It is an HMAC-SHA-256, keyed with the build's machine-id key,
// of the system identifier followed by the processor vendor, so the
// identifier it is derived from never shows. Derived afresh on every call;
// safe from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel_lib::machineid {

// Where the parts of the identifier come from; tests point them elsewhere.
struct Sources {
  // Read in order; the first readable, non-empty one is the system identifier.
  std::vector<std::filesystem::path> machine_id_files = {"/etc/machine-id",
                                                         "/var/lib/dbus/machine-id"};
  std::filesystem::path cpuinfo = "/proc/cpuinfo";
  // Used when no machine-id file can be read: a random identifier made once
  // and kept here. Empty: none.
  std::filesystem::path fallback_file;
  std::string key;  // the HMAC key; empty: the build's key
};

// The build's key, a setting of the build (21 ASCII characters by default).
std::string_view default_key();

// "vendor_id" of /proc/cpuinfo, or "Apple" when it is missing or empty.
std::string cpu_vendor(const std::filesystem::path& cpuinfo);

// HMAC-SHA-256 of `message` keyed with `key`, in lowercase hexadecimal.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// The identifier from `sources`. A machine whose system identifier cannot be
// read still gets a stable one (from the fallback file, else the host name),
// with a warning in the log.
std::string get_machine_id(const Sources& sources);

// The identifier from the standard sources, with the fallback file in the
// application data directory.
std::string get_machine_id();

}  // namespace tavrel_lib::machineid
