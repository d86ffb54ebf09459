#include "tavrel_lib/voice/local_asr.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "orvane_utils/log.h"

namespace tavrel_lib::voice::local_asr {
namespace {

namespace log = orvane_utils::log;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kEngineTarget = "tavrel_lib::voice::local_asr";

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

template <typename T>
std::optional<T> unsigned_of(const nlohmann::json& v) {
  if (!v.is_number_unsigned()) return std::nullopt;
  const auto n = v.get<std::uint64_t>();
  if (n > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(n);
}

// The process's start as milliseconds since the epoch, from its start in
// clock ticks after boot and the boot time; nothing when unreadable.
std::optional<std::uint64_t> process_start_ms(std::uint32_t pid) {
  const auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto boot = read_text("/proc/stat");
  if (!stat || !boot) return std::nullopt;
  // The command name, in parentheses, may hold blanks: count fields from
  // the last ")". The start time is field 22: after ")" come fields 3 to
  // 21, then it.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  std::string field;
  for (int i = 3; i < 22 && fields >> field; ++i) {
  }
  std::uint64_t ticks = 0;
  if (!(fields >> ticks)) return std::nullopt;
  const auto at = boot->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  const std::uint64_t btime = std::stoull(boot->substr(at + 7));
  const long per_second = sysconf(_SC_CLK_TCK);
  if (per_second <= 0) return std::nullopt;
  return btime * 1000 + ticks * 1000 / static_cast<std::uint64_t>(per_second);
}

}  // namespace

std::optional<EngineRecord> parse_engine_record(std::string_view text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // malformed, or text after the value
  }
  EngineRecord record;
  std::optional<std::uint32_t> pid;
  std::optional<std::uint16_t> port;
  std::optional<std::uint64_t> started;
  const nlohmann::json* model = nullptr;
  const nlohmann::json* exe = nullptr;
  if (doc.is_array()) {
    if (doc.size() < 4 || doc.size() > 5) return std::nullopt;
    pid = unsigned_of<std::uint32_t>(doc[0]);
    port = unsigned_of<std::uint16_t>(doc[1]);
    model = &doc[2];
    started = unsigned_of<std::uint64_t>(doc[3]);
    if (doc.size() == 5) exe = &doc[4];
  } else if (doc.is_object()) {
    if (!doc.contains("pid") || !doc.contains("port") || !doc.contains("model") || !doc.contains("startedAt")) {
      return std::nullopt;
    }
    pid = unsigned_of<std::uint32_t>(doc["pid"]);
    port = unsigned_of<std::uint16_t>(doc["port"]);
    model = &doc["model"];
    started = unsigned_of<std::uint64_t>(doc["startedAt"]);
    if (doc.contains("exe")) exe = &doc["exe"];
  } else {
    return std::nullopt;
  }
  if (!pid || !port || !started || !model->is_string() || (exe && !exe->is_string())) return std::nullopt;
  record.pid = *pid;
  record.port = *port;
  record.model = model->get<std::string>();
  record.started_at_ms = *started;
  if (exe) record.exe = exe->get<std::string>();
  return record;
}

bool is_engine_process(std::uint32_t pid, const fs::path& binary, std::uint64_t started_at_ms) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  std::error_code ec;
  const fs::path running = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return false;
  const fs::path expected = fs::weakly_canonical(binary, ec);
  if (ec || running != expected) return false;
  const auto started = process_start_ms(pid);
  // The boot time is whole seconds: a second's slack.
  return started && *started <= started_at_ms + 1000;
}

void LocalEngines::end_process(std::uint32_t pid, const fs::path& binary, std::uint64_t started_at_ms) const {
  if (!is_engine_process(pid, binary, started_at_ms)) {
    if (pid != 0) log::warn(kEngineTarget, "[local-asr] pid={} is not the engine's; left alone", pid);
    return;
  }
  const auto id = static_cast<pid_t>(pid);
  kill(id, SIGTERM);
  std::this_thread::sleep_for(options_.kill_pause);
  // Still the same process (not a new one under the same number)?
  if (is_engine_process(pid, binary, started_at_ms)) kill(id, SIGKILL);
}

std::optional<fs::path> LocalEngines::engine_binary(Engine engine, const EngineRecord& record) const {
  const auto root = root_path();
  if (!root) return std::nullopt;
  const fs::path runtime = *root / "runtime";
  if (engine == Engine::Sherpa) {
    if (record.exe.empty()) return std::nullopt;
    // Only a server of our runtime folder, whatever the record says.
    std::error_code ec;
    const fs::path exe = fs::weakly_canonical(record.exe, ec);
    const fs::path folder = fs::weakly_canonical(runtime, ec);
    if (ec || exe.parent_path() != folder) return std::nullopt;
    const auto name = exe.filename();
    if (name != "sherpa-server" && name != "sherpa-server.exe") return std::nullopt;
    return exe;
  }
  return find_asr_server(runtime);
}

fs::path LocalEngines::record_path(Engine engine) const {
  return root_path().value_or(fs::path()) / (engine == Engine::Qwen ? "engine.json" : "sherpa-engine.json");
}

void LocalEngines::adopt_at_startup() {
  start_reaper();
  for (const Engine engine : {Engine::Qwen, Engine::Sherpa}) {
    const std::string_view tag = engine == Engine::Qwen ? "[local-asr]" : "[sherpa-asr]";
    if (!root_path()) return;
    const fs::path file = record_path(engine);
    const auto text = read_text(file);
    if (!text) continue;
    std::error_code ec;
    const auto record = parse_engine_record(*text);
    const auto binary = record ? engine_binary(engine, *record) : std::nullopt;
    if (!record || !binary || !is_engine_process(record->pid, *binary, record->started_at_ms)) {
      log::info(kEngineTarget, "{} stale engine record removed", tag);
      fs::remove(file, ec);
      continue;
    }
    if (options_.healthy(record->port)) {
      log::info(kEngineTarget, "{} adopted orphan pid={} port={}", tag, record->pid, record->port);
      const std::lock_guard lock(mutex_);
      auto& slot = slots_[static_cast<std::size_t>(engine)];
      // A server already in the slot is ended first, never left running.
      if (slot) end_process(slot->record.pid, slot->binary, slot->record.started_at_ms);
      slot = Adopted{*record, *binary, options_.now()};
      continue;
    }
    end_process(record->pid, *binary, record->started_at_ms);
    fs::remove(file, ec);
  }
}

void LocalEngines::stop_engine(Engine engine) {
  const std::lock_guard lock(mutex_);
  auto& slot = slots_[static_cast<std::size_t>(engine)];
  if (slot) {
    end_process(slot->record.pid, slot->binary, slot->record.started_at_ms);
    log::info(kEngineTarget, "{} killed adopted pid={}", engine == Engine::Qwen ? "[local-asr]" : "[sherpa-asr]",
              slot->record.pid);
    slot.reset();
  }
  if (!root_path()) return;
  std::error_code ec;
  fs::remove(record_path(engine), ec);
}

void LocalEngines::release() {
  stop_engine(Engine::Qwen);
  stop_engine(Engine::Sherpa);
}

bool LocalEngines::running(Engine engine) const {
  const std::lock_guard lock(mutex_);
  return slots_[static_cast<std::size_t>(engine)].has_value();
}

void LocalEngines::on_transcribe_finished(Engine engine) {
  const std::lock_guard lock(mutex_);
  if (auto& slot = slots_[static_cast<std::size_t>(engine)]) slot->last_use = options_.now();
}

void LocalEngines::reap_idle() {
  for (const Engine engine : {Engine::Qwen, Engine::Sherpa}) {
    bool idle = false;
    {
      const std::lock_guard lock(mutex_);
      const auto& slot = slots_[static_cast<std::size_t>(engine)];
      idle = slot && options_.now() - slot->last_use >= options_.idle_limit;
    }
    if (!idle) continue;
    log::info(kEngineTarget, "{} keep-alive elapsed, stopping engine", engine == Engine::Qwen ? "[local-asr]" : "[sherpa-asr]");
    stop_engine(engine);
  }
}

void LocalEngines::start_reaper() {
  const std::lock_guard lock(reaper_mutex_);
  if (reaper_.joinable() || options_.reaper_period <= std::chrono::milliseconds::zero()) return;
  try {
    reaper_ = std::jthread([this](std::stop_token stop) {
      pthread_setname_np(pthread_self(), "tvl-asr-reaper");
      std::mutex sleeping;
      std::condition_variable_any wake;
      while (!stop.stop_requested()) {
        std::unique_lock hold(sleeping);
        if (wake.wait_for(hold, stop, options_.reaper_period, [] { return false; })) return;
        if (stop.stop_requested()) return;
        hold.unlock();
        reap_idle();
      }
    });
  } catch (const std::system_error& e) {
    // Tried again at the next adoption.
    log::warn(kEngineTarget, "[local-asr] reaper not started: {}", e.what());
  }
}

}  // namespace tavrel_lib::voice::local_asr
