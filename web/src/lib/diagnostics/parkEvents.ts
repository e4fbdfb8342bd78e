// The page's park-event recorder: one line in the back end's park-events journal per event,
// with the page's context. Never throws.
import { invoke } from "$lib/bridge";
import { flavor } from "$lib/flavor";

export interface CurrentConversation {
  convId: string;
  title: string;
}

let conversationProvider: (() => CurrentConversation | null) | null = null;

export function setCurrentConversationProvider(provider: (() => CurrentConversation | null) | null): void {
  conversationProvider = provider;
}

/** The page-wide conversation of later entries, replaced on each chat state change; none keeps it. */
export function setConversationContext(convId: string | null | undefined, title: string | null | undefined): void {
  if (!convId) return;
  const current: CurrentConversation = { convId, title: title ?? "" };
  conversationProvider = () => current;
}

function bootIdPrefix(): string | null {
  try {
    const id = (globalThis as { __kelvraBoot?: { id?: unknown } }).__kelvraBoot?.id;
    return typeof id === "string" && id ? id.slice(0, 8) : null;
  } catch {
    return null;
  }
}

export function pageParkEntry(event: string, detail: Record<string, unknown> = {}): Record<string, unknown> {
  const entry: Record<string, unknown> = { event, flavor: flavor(), slot: 0, boot_id: bootIdPrefix(), worktree: "" };
  try {
    const conv = conversationProvider?.();
    if (conv) {
      entry.conv_id = conv.convId;
      entry.title = conv.title;
    }
  } catch {
    /* no conversation context */
  }
  return Object.assign(entry, detail);
}

export function recordPageParkEvent(event: string, detail: Record<string, unknown> = {}): void {
  try {
    invoke("append_park_event", { entry: pageParkEntry(event, detail) }).catch(() => {});
  } catch {
    /* never throws */
  }
}
