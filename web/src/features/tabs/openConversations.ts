// The conversations open in tabs that hold messages, as the commands that pick one list them.
import type { ChatStore } from "$features/chat-store";

export type OpenConversationStore = Pick<ChatStore, "convId" | "convTitle" | "messages" | "sessionState" | "deepSleeping" | "deepSleepMessageCount">;

export interface OpenConversation {
  convId: string;
  title: string;
  /** User and assistant messages. */
  messageCount: number;
  active: boolean;
}

const text = (v: unknown): string => (typeof v === "string" ? v.trim() : "");

/** Title, else the session state's name, else its subject, else "Conversation sans titre". */
export function openConversationTitle(store: Pick<OpenConversationStore, "convTitle" | "sessionState">): string {
  return text(store.convTitle) || text(store.sessionState?.nom) || text(store.sessionState?.sujet) || "Conversation sans titre";
}

const spoken = (m: { type?: unknown }) => m?.type === "user" || m?.type === "assistant";

/** Every tab whose conversation has messages, in tab order; a sleeping tab counts what it held. */
export function listOpenConversations(tabs: { readonly tabs: ReadonlyArray<{ id: string; store: OpenConversationStore }>; readonly activeTabId: string }): OpenConversation[] {
  return tabs.tabs
    .map((t) => ({
      convId: t.store.convId,
      title: openConversationTitle(t.store),
      messageCount: t.store.deepSleeping ? t.store.deepSleepMessageCount : t.store.messages.filter(spoken).length,
      active: t.id === tabs.activeTabId,
    }))
    .filter((c) => c.messageCount > 0);
}
