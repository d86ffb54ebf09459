// The tavrel program as a user starts it: it comes up, stays up, hands a
// second start over to the first, ends cleanly on SIGINT, SIGTERM and
// SIGHUP, stops with a message on a damaged store or a full disk, and keeps
// its files from other local users whatever the umask.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/small_file_system.h"
#include "tvl_testing/temp_dir.h"

namespace {

using tvl_testing::read_file;

using namespace std::chrono_literals;

class ProgramTest : public testing::Test {
 protected:
  ProgramTest() {
    std::filesystem::create_directories(dir_ / "runtime");
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
  }

  std::vector<std::string> env() const {
    return {"HOME=" + (dir_ / "home").string(), "XDG_DATA_HOME=" + data_home_.string(),
            "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(), "DISPLAY="};
  }

  std::unique_ptr<tvl_testing::ChildProcess> start(const std::string& output,
                                                   std::vector<std::string> args = {},
                                                   std::optional<mode_t> umask = std::nullopt) {
    args.insert(args.begin(), TAVREL_BINARY);
    return std::make_unique<tvl_testing::ChildProcess>(
        args, tvl_testing::ChildProcess::Options{env(), (dir_ / output).string(), umask});
  }

  // Started from a shell's command line, with `library` loaded ahead of the
  // program's own code when one is named.
  std::unique_ptr<tvl_testing::ChildProcess> start_from_shell(const std::string& output,
                                                              const std::string& library) {
    return std::make_unique<tvl_testing::ChildProcess>(
        std::vector<std::string>{TAVREL_BINARY},
        tvl_testing::ChildProcess::Options{.env = env(),
                                           .output_file = (dir_ / output).string(),
                                           .through_shell = true,
                                           .preload_library = library});
  }

  // Starts the program (under `umask` when given), waits until it is ready
  // and ends it.
  void run_once(const std::string& output, std::optional<mode_t> umask = std::nullopt) {
    auto program = start(output, {}, umask);
    ASSERT_TRUE(wait_for_output(output, "[Setup] Backend ready flag set to true"))
        << read_file(dir_ / output);
    program->signal(SIGTERM);
    ASSERT_EQ(program->wait_for(20s), 0) << read_file(dir_ / output);
  }

  // The permission bits of `rel` under the test folder, in octal; "missing"
  // when there is no such file.
  std::string mode_of(const std::filesystem::path& rel) const {
    struct stat st{};
    if (::lstat((dir_ / rel).c_str(), &st) != 0) return "missing";
    return fmt::format("{:04o}", st.st_mode & 07777);
  }

  // Waits until the output file holds `text`.
  bool wait_for_output(const std::string& output, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (read_file(dir_ / output).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  tvl_testing::TempDir dir_;
  std::filesystem::path data_home_ = dir_ / "data";
};

// Each quit signal runs the whole exit and ends with 0, also when a library
// has a thread of its own from before main, which the kernel may pick to
// take the signal.
TEST_F(ProgramTest, EndsWithZeroOnQuitSignals) {
  const std::pair<int, std::string> signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const auto& [sig, name] : signals) {
    for (const std::string& library : {std::string(), std::string(EARLY_THREAD_LIBRARY)}) {
      SCOPED_TRACE(name + (library.empty() ? "" : " with a thread from before main"));
      const std::string out = "run-" + name + (library.empty() ? "" : "-early") + ".out";
      auto first = start_from_shell(out, library);
      ASSERT_TRUE(wait_for_output(out, "[INFO][tavrel_lib::setup] [Setup] Backend ready flag set to true"))
          << read_file(dir_ / out);
      std::this_thread::sleep_for(100ms);
      EXPECT_TRUE(first->running());
      first->signal(sig);
      EXPECT_EQ(first->wait_for(20s), 0) << read_file(dir_ / out);
      const std::string output = read_file(dir_ / out);
      std::size_t at = 0;
      for (const std::string& line : {"[Shell] received " + name + ", exiting", std::string("[Setup] shutting down"),
                                     std::string("[Listener] keyhook::listen stopped at shutdown"),
                                     std::string("[Setup] Expansion engine detached"),
                                     std::string("[Setup] exited with code 0")}) {
        at = output.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << output;
      }
    }
  }
  // Standard output and the log file carry the same lines.
  const std::string log = read_file(dir_ / "data" / "com.tavrel" / "logs" / "tavrel.log");
  // The start-up sequence, in its order, up to the ready flag.
  std::size_t at = 0;
  for (const char* line : {"[Setup] Starting application setup...", "[Setup] Database initialized successfully",
                           "[Setup] DbState registered successfully", "[Setup] Initializing triggers (sync)...",
                           "[Setup] Initializing keyboard...", "[Setup] Creating system tray...",
                           "Tavrel Pro initialized successfully", "[Setup] Backend ready flag set to true"}) {
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << log;
  }
}

// The services start in their order once the store is open and stop in the
// reverse order at the exit, each thread of theirs ended before the program
// says it exited; nothing that is not built yet is started.
TEST_F(ProgramTest, StartsItsServicesInOrderAndStopsThemInReverseAtExit) {
  ASSERT_NO_FATAL_FAILURE(run_once("services.out"));
  const std::string out = read_file(dir_ / "services.out");
  std::size_t at = 0;
  for (const char* line :
       {"[Setup] DbState registered successfully", "[Services] Started logs", "[Services] Started analytics",
        "[Services] Started login-item", "[Services] Started voice", "[Services] Started hotkeys",
        "[Services] Started expansion", "[Setup] Initializing stats manager...", "[Services] Started stats", "[Services] Started temp-cleanup", "[Services] Started local-api",
        "[Setup] Backend ready flag set to true", "[Setup] shutting down", "[Services] Stopped local-api",
        "[Services] Stopped temp-cleanup", "[Stats] Background worker stopped", "[Services] Stopped stats",
        "[Services] Stopped expansion", "[Services] Stopped hotkeys", "[Services] Stopped voice",
        "[Services] Stopped login-item", "[Services] Stopped analytics", "[Services] Stopped logs",
        "[Setup] exited with code 0"}) {
    at = out.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << out;
  }
  EXPECT_EQ(out.find("did not start"), std::string::npos) << out;
  EXPECT_EQ(out.find("not built yet"), std::string::npos) << out;
}

TEST_F(ProgramTest, StartsTheKeyboardListenerAtStartUpAndStopsItAtExit) {
  auto program = start("keys.out");
  ASSERT_TRUE(wait_for_output("keys.out", "[Setup] Backend ready flag set to true")) << read_file(dir_ / "keys.out");
  program->signal(SIGTERM);
  ASSERT_EQ(program->wait_for(20s), 0) << read_file(dir_ / "keys.out");
  const std::string out = read_file(dir_ / "keys.out");
  std::size_t at = 0;
  for (const char* line :
       {"[Setup] Initializing keyboard...", "[Executor] AppHandle set", "[Setup] Expansion engine attached",
        "[Setup] Starting keyboard listener...", "[Listener] Starting keyboard listener from handle...",
        "[Listener] start completed", "[Setup] Backend ready flag set to true", "[Setup] shutting down",
        "[Listener] keyhook::listen stopped at shutdown", "[Listener] Thread exiting",
        "[Setup] Expansion engine detached"}) {
    at = out.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << out;
  }
  // The thread starts on its own; its first line follows the spawn.
  EXPECT_LT(out.find("[Listener] Spawning keyboard listener thread"), out.find("[Listener] Thread started"));
  EXPECT_EQ(out.find("[Listener] Keyboard listener has stopped"), std::string::npos);
}

TEST_F(ProgramTest, SecondStartHandsOverAndExitsZero) {
  auto first = start("first.out");
  ASSERT_TRUE(wait_for_output("first.out", "[Setup] Backend ready flag set to true"));
  auto second = start("second.out", {"tavrel://search?q=x"});
  EXPECT_EQ(second->wait_for(20s), 0) << read_file(dir_ / "second.out");
  EXPECT_TRUE(wait_for_output("first.out", "[Setup] another start handed over 2 argument(s)"));
  EXPECT_TRUE(wait_for_output("first.out", "[SingleInstance] Deep link handled; not focusing main"));
  // Without a link the user wants the main window.
  auto third = start("third.out");
  EXPECT_EQ(third->wait_for(20s), 0) << read_file(dir_ / "third.out");
  EXPECT_TRUE(wait_for_output("first.out", "[SingleInstance] New instance launched, focusing main window"));
  EXPECT_TRUE(first->running());
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait_for(20s), 0);
}

TEST_F(ProgramTest, ADamagedStoreEndsStartUpByNameUntilTheSwitchMovesItAside) {
  {
    auto first = start("first.out");
    ASSERT_TRUE(wait_for_output("first.out", "[Setup] Backend ready flag set to true"));
    first->signal(SIGTERM);
    ASSERT_EQ(first->wait_for(20s), 0) << read_file(dir_ / "first.out");
  }
  const auto db_dir = dir_ / "data" / "com.tavrel" / "db";
  const auto data = db_dir / "data.mdb";
  std::filesystem::resize_file(data, 8192);
  const std::string before = read_file(data);

  auto refused = start("refused.out");
  EXPECT_EQ(refused->wait_for(20s), 1) << read_file(dir_ / "refused.out");
  const std::string out = read_file(dir_ / "refused.out");
  EXPECT_NE(out.find("Failed to initialize database: Database error: the store file " +
                     data.string() + " is damaged: "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("start Tavrel with --move-damaged-store"), std::string::npos) << out;
  EXPECT_EQ(read_file(data), before);

  auto moved = start("moved.out", {"--move-damaged-store"});
  ASSERT_TRUE(wait_for_output("moved.out", "[Setup] Backend ready flag set to true"))
      << read_file(dir_ / "moved.out");
  moved->signal(SIGTERM);
  EXPECT_EQ(moved->wait_for(20s), 0) << read_file(dir_ / "moved.out");
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(db_dir)) {
    if (entry.path().filename().string().starts_with("data.mdb.damaged-")) {
      aside.push_back(entry.path());
    }
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), before);
  EXPECT_NE(read_file(dir_ / "moved.out").find("it was moved to " + aside[0].string()),
            std::string::npos);
}

TEST_F(ProgramTest, SetsTheModesOfItsFoldersAndFilesWhateverTheUmask) {
  const struct {
    const char* path;
    const char* mode;
  } expected[] = {
      {"data/com.tavrel", "0700"},
      {"data/com.tavrel/logs", "0700"},
      {"data/com.tavrel/logs/tavrel.log", "0600"},
      {"data/com.tavrel/db", "0700"},
      {"data/com.tavrel/db/data.mdb", "0600"},
      {"data/com.tavrel/db/lock.mdb", "0600"},
      {"runtime/tavrel", "0700"},
      // The login entry: only its owner may change the command it runs.
      {"home/.config", "0700"},
      {"home/.config/autostart", "0700"},
      {"home/.config/autostart/com.tavrel.pro.desktop", "0644"},
  };
  for (const mode_t umask : {mode_t{0000}, mode_t{0022}}) {
    SCOPED_TRACE(fmt::format("umask {:03o}", umask));
    for (const char* made : {"data", "home", "runtime/tavrel"})
      std::filesystem::remove_all(dir_ / made);
    // The first start leaves the login entry to the first-run guide; the
    // next one writes it as the settings say.
    run_once(fmt::format("umask-{:03o}.out", umask), umask);
    run_once(fmt::format("umask-{:03o}-again.out", umask), umask);
    for (const auto& e : expected) EXPECT_EQ(mode_of(e.path), e.mode) << e.path;
  }
}

TEST_F(ProgramTest, NarrowsItsOwnFoldersAndLeavesTheUsersAutostartFolderAlone) {
  const struct {
    const char* path;
    std::filesystem::perms before;
    const char* after;
  } cases[] = {
      {"data/com.tavrel", std::filesystem::perms::all, "0700"},
      {"data/com.tavrel/logs", std::filesystem::perms::all, "0700"},
      {"data/com.tavrel/logs/tavrel.log", std::filesystem::perms(0644), "0600"},
      {"runtime/tavrel", std::filesystem::perms(0755), "0700"},
      // Made by the user or the desktop: its mode is theirs.
      {"home/.config", std::filesystem::perms(0755), "0755"},
      {"home/.config/autostart", std::filesystem::perms(0775), "0775"},
  };
  for (const auto& c : cases) {
    if (std::string_view(c.path).ends_with(".log")) {
      std::ofstream(dir_ / c.path) << "an earlier run\n";
    } else {
      std::filesystem::create_directories(dir_ / c.path);
    }
    std::filesystem::permissions(dir_ / c.path, c.before);
  }
  run_once("existing.out", 0022);
  run_once("existing-again.out", 0022);
  for (const auto& c : cases) EXPECT_EQ(mode_of(c.path), c.after) << c.path;
  EXPECT_EQ(mode_of("home/.config/autostart/com.tavrel.pro.desktop"), "0644");
  EXPECT_NE(read_file(dir_ / "data/com.tavrel/logs/tavrel.log").find("an earlier run"),
            std::string::npos);
}

// A crash on a full disk ends in the C++ runtime's last words.
constexpr const char* kCrash = "terminate called";
constexpr std::size_t kSmallDisk = std::size_t{8} << 20;

TEST_F(ProgramTest, AFirstStartOnAFullDiskEndsByNamingIt) {
  auto fs = tvl_testing::SmallFileSystem::mount(kSmallDisk);
  if (!fs) GTEST_SKIP() << "no small file system to fill here: " << fs.error();
  data_home_ = (*fs)->path() / "data";
  (*fs)->fill();

  // Without room for a store there is nothing to run on.
  auto program = start("full.out");
  EXPECT_EQ(program->wait_for(20s), 1) << read_file(dir_ / "full.out");
  const std::string out = read_file(dir_ / "full.out");
  EXPECT_NE(out.find("Failed to initialize database: Database error: cannot create the store in " +
                     (data_home_ / "com.tavrel" / "db").string() + ": No space left on device"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find(kCrash), std::string::npos) << out;
}

TEST_F(ProgramTest, ALaterStartOnAFullDiskRunsAndLogsOnTheConsole) {
  auto fs = tvl_testing::SmallFileSystem::mount(kSmallDisk);
  if (!fs) GTEST_SKIP() << "no small file system to fill here: " << fs.error();
  data_home_ = (*fs)->path() / "data";
  {
    auto before = start("before.out");
    ASSERT_TRUE(wait_for_output("before.out", "[Setup] Backend ready flag set to true"))
        << read_file(dir_ / "before.out");
    before->signal(SIGTERM);
    ASSERT_EQ(before->wait_for(20s), 0) << read_file(dir_ / "before.out");
  }
  (*fs)->fill();

  // The store it already has lets it run; the log file cannot follow.
  auto program = start("full.out");
  ASSERT_TRUE(wait_for_output("full.out", "[Setup] Backend ready flag set to true"))
      << read_file(dir_ / "full.out");
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait_for(20s), 0) << read_file(dir_ / "full.out");
  const std::string out = read_file(dir_ / "full.out");
  EXPECT_NE(out.find("[Log] cannot write the log file: "), std::string::npos) << out;
  EXPECT_NE(out.find("No space left on device; logging to standard output only"), std::string::npos)
      << out;
  EXPECT_EQ(out.find(kCrash), std::string::npos) << out;
}

}  // namespace
