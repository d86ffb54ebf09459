#pragma once

// The AI chat's commands: the model list of the settings page, the chat
// (streamed with its "ai-chat-chunk" and "ai-chat-tool" events, or whole),
// the image a message attaches, the stored conversations, and the stand-in
// for external MCP servers. Everything that waits on a provider runs as a
// task on the runtime's blocking pool, never on the main thread.

namespace tavrel_lib::commands {

class Dispatcher;

void bind_ai_commands(Dispatcher& dispatcher);

}  // namespace tavrel_lib::commands
