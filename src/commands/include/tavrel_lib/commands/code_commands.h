#pragma once

// The code runner as pages reach it. `run_file` runs a stored file and
// `run_snippet_plugin` a snippet's entry file, with the settings' custom
// runtimes, both on the blocking pool; stored code runs only when this
// machine approved its current content. The page commands
// "plugin:code|run_code", "run_python", "run_javascript", "run_powershell",
// "run_applescript", "run_shell", "check_executable", "get_preset_runtimes"
// and "test_custom_runtime" run code the calling window passes in (only the
// application's own windows may call them), also on the blocking pool.

namespace shell {
class App;
}

namespace tavrel_lib::commands {

class Dispatcher;

void bind_code_commands(Dispatcher& dispatcher);
void install_code_plugin(shell::App& app);

}  // namespace tavrel_lib::commands
