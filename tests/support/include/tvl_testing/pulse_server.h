#pragma once

// A PulseAudio daemon of the test's own in a temporary folder: one null
// sink ("null") whose monitor is the default source, so that what a test
// plays into the sink is what a program records from the default input.
// Made, it has set PULSE_SERVER for the test's process (a program the test
// starts gets `env()`); dropped, it stops the daemon and restores the
// environment.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tvl_testing/child_process.h"
#include "tvl_testing/scoped_env.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_testing {

class PulseServer {
 public:
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Whether the daemon answers with its default source set; what went
  // wrong otherwise is in `log()`.
  bool ready() const { return ready_; }
  std::string log() const;

  // The environment a client of this daemon needs.
  std::vector<std::string> env() const;
  // Runs a tool (pactl, paplay, espeak-ng, sox) against the daemon; its
  // exit code, -1 when it did not end within 30 s. Its output goes to
  // `output`, or to a scratch file.
  int run(const std::vector<std::string>& argv, const std::string& output = {});
  // Writes the WAV file of `phrase` spoken by espeak-ng; false on failure.
  bool speak_to_file(const std::string& phrase, const std::string& wav);
  // Plays a WAV file into the null sink and waits for the end.
  bool play(const std::string& wav);
  // The loudest sample of a WAV file, 0..1, as sox measures it; -1 when
  // it cannot.
  double loudest(const std::string& wav);

  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  ScopedEnv scoped_env_;
  std::unique_ptr<ChildProcess> daemon_;
  bool ready_ = false;
};

}  // namespace tvl_testing
