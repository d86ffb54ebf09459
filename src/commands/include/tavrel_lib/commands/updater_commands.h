#pragma once

// The update commands over the updater's signed feed.
//
// `check_for_update` answers [found, version, notes] ([false, "", ""] when
// nothing is newer). `download_update` leaves the verified package in the
// temporary folder and answers its path; `download_and_install_update` puts
// it in place of the installed program file with one rename, so a failed
// install leaves the old program whole. Both fail with
// "NO_UPDATE_AVAILABLE" when nothing is newer, and send
// "selfupdate-progress" with the fraction received when the answer
// announced its length.

#include "tavrel_lib/updater/updater.h"

namespace shell {
class App;
}

namespace tavrel_lib::commands {

class Dispatcher;

void bind_updater_commands(Dispatcher& dispatcher, updater::Config config);

// The same updater for pages, as "plugin:updater|check", "download",
// "install" and "download_and_install", each granted through the access
// table. `check` answers null, or {"rid", "currentVersion", "version",
// "body"}: the release held by number for the calling window. `download`
// verifies and keeps the package of that release (sending the calling
// window "updater://progress" with {"rid", "received", "total"} when the
// length is known), `install` puts a kept package in place of the program
// ("the update has not been downloaded" before that), and
// `download_and_install` does both. Errors are the updater's texts.
void install_updater_plugin(shell::App& app, updater::Config config);

}  // namespace tavrel_lib::commands
