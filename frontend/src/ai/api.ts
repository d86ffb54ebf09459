// What the AI chat asks of the back end, in whichever window it is shown:
// the stored conversations, the question itself (answered in events), and
// the images a question carries. The chat's modules call these, never the
// bridge.
import { request } from "../bridge/bridge";
import type { AiConversationSummary, AiMessageAttachment } from "../bridge/commands";

export interface AiMessage {
  role: "user" | "assistant";
  content: string;
  attachments?: AiAttachment[];
}

/** An image a message carries, as the image store answered it. */
export type AiAttachment = AiMessageAttachment;
export type { AiConversationSummary };

export const getAiConversations = () => request("get_ai_conversations");

/** Asks the AI; the answer comes in "ai-chat-chunk" events carrying `requestId`, its tool use in "ai-chat-tool". */
export const askAi = (messages: readonly AiMessage[], requestId: string) =>
  request("ai_chat_stream", {
    messages: messages.map((m) => ({ role: m.role, content: m.content, attachments: (m.attachments ?? []).map(({ path, mime, name }) => ({ path, mime, name })) })),
    requestId,
  });

export const createAiConversation = (title: string) => request("create_ai_conversation", { title });
export const renameAiConversation = (id: string, title: string) => request("update_ai_conversation_title", { id, title });
export const deleteAiConversation = (id: string) => request("delete_ai_conversation", { id });
export const clearAiConversation = (conversationId: string) => request("clear_ai_conversation_messages", { conversationId });
export const aiConversationMessages = (conversationId: string) => request("get_ai_conversation_messages", { conversationId });
export const storeAiMessage = (conversationId: string, message: AiMessage) =>
  request("add_ai_conversation_message", { conversationId, role: message.role, content: message.content, attachments: message.attachments ?? [] });

/** Stores an image the user picked (as a data URL) for a message to carry. */
export const saveAiImage = (dataUrl: string, name: string) => request("save_ai_image", { base64: dataUrl, name });
