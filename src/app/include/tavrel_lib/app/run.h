#pragma once

namespace tavrel_lib::app {

// The program: sets up logging, makes sure only one instance runs (a second
// start hands its arguments to the first and returns 0), builds the
// application on the shell that fits the machine, runs its main loop until
// SIGINT, SIGTERM, SIGHUP or an exit request, and shuts down in order. Returns the
// process exit code.
int run(int argc, char** argv);

}  // namespace tavrel_lib::app
