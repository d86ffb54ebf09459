#include "tvl_testing/pulse_server.h"

#include <algorithm>
#include <csignal>
#include <regex>

#include "tvl_testing/eventually.h"
#include "tvl_testing/files.h"

namespace tvl_testing {

using namespace std::chrono_literals;

PulseServer::PulseServer() {
  const std::string socket = (dir_ / "native").string();
  scoped_env_.set("PULSE_SERVER", ("unix:" + socket).c_str());
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "-L",
                               "module-native-protocol-unix socket=" + socket, "-L",
                               "module-null-sink sink_name=null"},
      ChildProcess::Options{.env = env(), .output_file = (dir_ / "pulseaudio.log").string(),
                            .parent_death_signal = SIGKILL});
  ready_ = eventually([&] { return run({"pactl", "info"}) == 0; }, 15s) &&
           run({"pactl", "set-default-source", "null.monitor"}) == 0;
}

PulseServer::~PulseServer() { daemon_.reset(); }

std::string PulseServer::log() const { return read_file(dir_ / "pulseaudio.log"); }

std::vector<std::string> PulseServer::env() const {
  return {"PULSE_SERVER=unix:" + (dir_ / "native").string(), "PULSE_RUNTIME_PATH=" + (dir_ / "runtime").string(),
          "HOME=" + dir_.path().string()};
}

int PulseServer::run(const std::vector<std::string>& argv, const std::string& output) {
  ChildProcess tool(argv, {.env = env(), .output_file = output.empty() ? (dir_ / "tool.log").string() : output});
  return tool.wait_for(30s).value_or(-1);
}

bool PulseServer::speak_to_file(const std::string& phrase, const std::string& wav) {
  return run({"espeak-ng", "-w", wav, phrase}) == 0;
}

bool PulseServer::play(const std::string& wav) { return run({"paplay", "-d", "null", wav}) == 0; }

double PulseServer::loudest(const std::string& wav) {
  const auto stat = dir_ / "stat.txt";
  if (run({"sox", wav, "-n", "stat"}, stat.string()) != 0) return -1;
  const std::string text = read_file(stat);
  std::smatch highest;
  std::smatch lowest;
  if (!std::regex_search(text, highest, std::regex("Maximum amplitude:\\s*([-0-9.]+)")) ||
      !std::regex_search(text, lowest, std::regex("Minimum amplitude:\\s*([-0-9.]+)"))) {
    return -1;
  }
  return std::max(std::stod(highest[1]), -std::stod(lowest[1]));
}

}  // namespace tvl_testing
