#pragma once

// An ibus input method daemon of the test's own, on a D-Bus session bus of
// its own, with its settings, cache and address in a temporary folder: the
// machine's desktop (and a developer's own ibus) neither answers nor is
// disturbed. It runs no engine, as a desktop whose person has not picked a
// language's method yet: every key still goes to it and back.
//
// A GTK client reaches it when, before GTK first loads its input method,
// GTK_IM_MODULE is "ibus" and IBUS_ADDRESS is `address()`; `client_env()`
// gives both.

#include <gio/gio.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_testing {

class IbusDaemon {
 public:
  IbusDaemon() {
    if (!on_path("dbus-daemon") || !on_path("ibus-daemon")) {
      error_ = "dbus-daemon or ibus-daemon is not installed (scripts/install-deps.sh installs them)";
      return;
    }
    const std::string bus = "unix:path=" + (dir_ / "session").string();
    ChildProcess::Options quiet{.output_file = (dir_ / "dbus.log").string(), .parent_death_signal = SIGKILL};
    session_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus}, quiet);
    if (!answers(bus)) {
      error_ = "the daemon's own session bus did not start";
      return;
    }
    address_ = "unix:path=" + (dir_ / "ibus").string();
    const std::string home = (dir_ / "home").string();
    ChildProcess::Options options{
        .env = {"DBUS_SESSION_BUS_ADDRESS=" + bus, "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                "XDG_CACHE_HOME=" + home + "/cache", "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"},
        .output_file = (dir_ / "ibus.log").string(),
        .parent_death_signal = SIGKILL};
    // No panel, emoji picker, settings program or XIM server: the daemon
    // alone, which is what a GTK client talks to.
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"ibus-daemon", "--panel=disable", "--emoji-extension=disable",
                                 "--config=disable", "--cache=none", "--address=" + address_},
        options);
    if (!answers(address_)) error_ = "ibus-daemon did not start: " + log();
  }
  ~IbusDaemon() {
    // Going on first, if it was held: a stopped process does not die of
    // SIGTERM until it runs again.
    if (daemon_) daemon_->signal(SIGCONT);
    daemon_.reset();
    session_.reset();
  }
  IbusDaemon(const IbusDaemon&) = delete;
  IbusDaemon& operator=(const IbusDaemon&) = delete;

  // Why the daemon is not there; empty once it answers.
  const std::string& error() const { return error_; }
  const std::string& address() const { return address_; }
  std::vector<std::pair<std::string, std::string>> client_env() const {
    return {{"GTK_IM_MODULE", "ibus"}, {"IBUS_ADDRESS", address_}};
  }
  // Stops the daemon where it is, as a loaded machine leaves it without a
  // turn, and lets it go on: the keys sent to it meanwhile are answered
  // then.
  void hold() { daemon_->signal(SIGSTOP); }
  void let_go() { daemon_->signal(SIGCONT); }
  // The input context the daemon's clients have focused (an object path),
  // empty while none has: a GTK client has one once its focused window's
  // input method reached the daemon.
  std::string focused_input_context() const {
    GDBusConnection* bus = open_bus(address_);
    if (bus == nullptr) return {};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.IBus", "/org/freedesktop/IBus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.IBus", "CurrentInputContext"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    std::string path;
    if (reply != nullptr) {
      GVariant* inner = nullptr;
      g_variant_get(reply, "(v)", &inner);
      if (g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH)) path = g_variant_get_string(inner, nullptr);
      g_variant_unref(inner);
      g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    // The daemon names no context this way.
    return path == "/" ? std::string() : path;
  }
  std::string log() const {
    gchar* text = nullptr;
    gsize length = 0;
    if (g_file_get_contents((dir_ / "ibus.log").c_str(), &text, &length, nullptr) == FALSE) return {};
    std::string copy(text, length);
    g_free(text);
    return copy;
  }

 private:
  static GDBusConnection* open_bus(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  // Waits until a client is let in at `address` (a socket file appears a
  // moment before its daemon listens), ten seconds at most.
  static bool answers(const std::string& address) {
    for (int i = 0; i < 400; ++i) {
      if (GDBusConnection* probe = open_bus(address); probe != nullptr) {
        g_dbus_connection_close_sync(probe, nullptr, nullptr);
        g_object_unref(probe);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  TempDir dir_;
  std::unique_ptr<ChildProcess> session_;
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
  std::string error_;
};

}  // namespace tvl_testing
