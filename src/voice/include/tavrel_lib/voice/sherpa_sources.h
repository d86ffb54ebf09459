#pragma once

// Where an installation of the sherpa speech engine takes its files from
// (see sherpa_asr.h), apart so that the engines' options can hold it.

#include <filesystem>
#include <string>
#include <vector>

namespace tavrel_lib::voice::sherpa_asr {

// Each file with the SHA-256 it must have (hexadecimal, either case): the
// server program, the recogniser's archive and the model's archive. A
// local build of the server found in one of `local_builds` is used only
// when it has `server_sha256`.
struct Sources {
  std::string server_url;
  std::string server_sha256;
  std::string runtime_url;
  std::string runtime_sha256;
  std::string model_url;
  std::string model_sha256;
  std::vector<std::filesystem::path> local_builds;
};

}  // namespace tavrel_lib::voice::sherpa_asr
