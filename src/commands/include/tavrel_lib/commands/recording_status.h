#pragma once

// `get_recording_encoding_status` over the recorder's table of encoding
// states (capture/encoding_status.h). Safe from any thread.

#include "tavrel_lib/capture/encoding_status.h"

namespace tavrel_lib::commands {

class Dispatcher;

// The table itself belongs to the recorder; these names are its.
using capture::gif::RecordingEncodingStatus;
using capture::gif::forget_recording_encoding_status;
using capture::gif::recording_encoding_status;
using capture::gif::set_recording_encoding_status;
using capture::gif::to_json_text;

// Binds `get_recording_encoding_status` (argument "path"; null for a path
// that never recorded).
void bind_recording_status_commands(Dispatcher& dispatcher);

// Binds the recording's commands over the recorder the capture service
// manages: its start, pause, status, stop and cancels, the pending open,
// the last region, the export and its dialog, the ffmpeg check and the
// GIF's length ("Screen capture is not running" before the service runs).
void bind_recording_commands(Dispatcher& dispatcher);

// Binds the GIF editor's edits (trim, crop, delete, duplicate, insert,
// reorder, frame delays, effects, image watermark): each reads its `req`,
// holds its files to the captures and home folders, edits on the blocking
// pool and answers the new file's path. Called by bind_recording_commands.
void bind_gif_edit_commands(Dispatcher& dispatcher);

}  // namespace tavrel_lib::commands
