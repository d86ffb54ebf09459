#pragma once

// The scrolling capture's commands (see capture/scroll_capture.h), each on
// the blocking pool since they grab, align, stitch or wait:
// `start_scroll_capture` (`region`, `skipRestore`, `scrollDirection`,
// `targetAppName`, `targetWindowId`), `start_scroll_capture_auto`
// (`config`), `capture_scroll_next_frame`, `pop_scroll_last_frame`,
// `stop_scroll_capture`, `cancel_scroll_capture`, `set_scroll_auto`
// (`enabled`), `get_scroll_stitching_status` (`path`),
// `analyze_scroll_region` (`region`) and the older `auto_scroll_capture`
// (`config`). Before the capture service made the capture they answer
// "Screen capture is not running".

namespace tavrel_lib::commands {

class Dispatcher;

void bind_scroll_commands(Dispatcher& dispatcher);

}  // namespace tavrel_lib::commands
