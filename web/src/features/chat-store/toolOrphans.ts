// Tool cards whose turn ended without their result are swept, so that late results are ignored.
import type { ChatStore } from "./chatStore.svelte";

const FINAL = new Set(["success", "error", "rejected"]);

/** Drops tool cards that will never get a result (their turn ended); late results are then ignored. */
export function reconcileOrphanToolBlocks(store: ChatStore, reason: string): void {
  const orphans = store.messages.filter((m) => {
    const ev = m.toolEvent as { id?: string; name?: string; status?: string } | undefined;
    return m.type === "tool" && ev && ev.name !== "ask_user" && !FINAL.has(ev.status ?? "");
  });
  if (!orphans.length) return;
  const ids = orphans.map((m) => (m.toolEvent as { id: string }).id);
  for (const id of ids) store.sweptToolIds.add(id);
  store.messages = store.messages.filter((m) => !orphans.includes(m));
  console.warn(`[tool-orphan-sweep] ${ids.length} bloc(s) non-finaux traités (${reason}) — tout ask_user sans réponse garde sa trace: ${ids.join(", ")}`);
}
