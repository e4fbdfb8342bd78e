// The short-answer mode: a chat setting that appends a fixed reminder to the last user text of
// each request. The stored conversation never holds the reminder; only the request does.
import { writable, get } from "svelte/store";
import { settings } from "$lib/settings";

export const TLDR_SETTING_KEY = "zentrova.tldrMode";

export const TLDR_REMINDER = [
  "<system-reminder>",
  "TLDR mode. Go straight to the point. No filler.",
  "",
  'Forbidden (except if requested by the user): restating the question, unsolicited recaps, hedging ("I think", "perhaps"), pleasantries ("great question!", "let me know if..."), ambiance ("here\'s the explanation:").',
  "",
  "Length adapts to the task — not the other way around:",
  "- One word if one word answers it.",
  "- One sentence if one sentence covers it.",
  "- A short list if there are multiple items.",
  "- More only if the content genuinely requires it.",
  "",
  "Format for readability. Use markdown. Match the structure to the shape of the data:",
  "- Comparing two or more things → table.",
  "- Ordered steps → numbered list.",
  "- Unordered items → bullets.",
  "- Code → code block.",
  "- A single fact or definition → one short sentence, no list scaffolding.",
  "Bold the key term. Visual > prose wall, but don't over-structure either: a one-line answer doesn't need bullets.",
  "",
  "Keep each line short — typically 1 to 15 words. If a line wants to grow longer, that's a signal to restructure (table, list, code, deeper indent — whichever fits), not to keep writing.",
  "",
  "Highlight what matters. Cut everything else.",
  "</system-reminder>",
].join("\n");

export const tldrStore = writable<{ enabled: boolean }>({ enabled: false });

export function reinitTldr(): void {
  tldrStore.set({ enabled: settings.getItem(TLDR_SETTING_KEY) === "1" });
}

export function getTldrEnabled(): boolean {
  return get(tldrStore).enabled;
}

export function setTldrEnabled(enabled: boolean): void {
  tldrStore.set({ enabled });
  if (enabled) settings.setItem(TLDR_SETTING_KEY, "1");
  else settings.removeItem(TLDR_SETTING_KEY);
}

export function toggleTldr(): boolean {
  const next = !getTldrEnabled();
  setTldrEnabled(next);
  return next;
}

interface MessageLike {
  role: string;
  content: unknown;
}

export function applyTldrReminder<M extends MessageLike>(messages: M[]): M[] {
  if (!getTldrEnabled() || messages.length === 0) return messages;
  for (let i = messages.length - 1; i >= 0; i--) {
    const message = messages[i]!;
    if (message.role !== "user" || typeof message.content !== "string") continue;
    const copy = messages.slice();
    copy[i] = { ...message, content: `${message.content}\n\n${TLDR_REMINDER}` };
    return copy;
  }
  return messages;
}

/** The `/ke-tldr` command: switches the mode and gives the note posted in the chat. */
export function runTldrCommand(argument: string): string {
  const arg = argument.trim().toLowerCase();
  if (arg === "off") {
    setTldrEnabled(false);
    return "📏 TLDR mode : **off**";
  }
  if (arg === "status") return getTldrEnabled() ? "TLDR mode : **on**" : "TLDR mode : **off**";
  setTldrEnabled(true);
  return "📏 TLDR mode : **on** — réponses extra-courtes";
}

export const TLDR_BADGE = {
  text: "TLDR",
  ariaLabel: "Mode TLDR actif — cliquer pour désactiver",
  title: "Mode TLDR actif — réponses extra-courtes (pas de filler, longueur adaptée à la tâche). Cliquer pour désactiver.",
} as const;
