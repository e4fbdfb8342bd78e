// `rename_conversation`: the model renames the conversation it runs in, as the user's /rename does.
import { chatPorts, renameConversation } from "$features/chat";
import { failure, success, type ToolOutcome } from "../types";

const TITLE_LIMIT = 120;

export function renameConversationTool(input: Record<string, unknown>, convId: string): ToolOutcome {
  const title = (typeof input.title === "string" ? input.title.trim() : "").slice(0, TITLE_LIMIT).trim();
  if (!title) return failure("title requis");
  if (!convId) return failure("Aucune conversation courante à renommer.");
  renameConversation(convId, title, "manual");
  // The title as the store now holds it, so the model sees what the tab shows.
  const conv = chatPorts.conversations;
  const reread = (conv?.loaded(convId)?.title as string | undefined) ?? conv?.meta(convId)?.title ?? title;
  return success(`Conversation renommée : ${reread}`);
}
