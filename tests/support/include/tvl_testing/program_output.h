#pragma once

// What a peer program (ffprobe, webpinfo) printed, standard output and
// error together, for a test to read: started from an argument vector, no
// shell, waited for at most two minutes.

#include <chrono>
#include <string>
#include <vector>

#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_testing {

inline std::string program_output(const std::vector<std::string>& argv) {
  const TempDir dir;
  const auto out = dir / "output";
  ChildProcess child(argv, {.output_file = out.string()});
  if (!child.wait_for(std::chrono::minutes(2))) return {};
  return read_file(out);
}

}  // namespace tvl_testing
