// "/ke-takeover": another open conversation resumed in a new tab from a compact summary, without
// a handover group; the user picks it when the argument names none exactly.
import type { ChatStore } from "$features/chat-store";
import { listOpenConversations, type OpenConversation, type OpenConversationStore } from "./openConversations";

export const TAKEOVER_TEXTS = {
  none: "Aucune conversation active à reprendre.",
  choose: "Quelle conversation active veux-tu reprendre dans un nouvel onglet ?",
  several: "Plusieurs conversations actives correspondent : laquelle veux-tu reprendre ?",
} as const;

const MAX_CHOICES = 9;
const LABEL_MAX = 80;

export interface TakeoverDeps {
  store: Pick<ChatStore, "appendSystemMessage">;
  tabs: { readonly tabs: ReadonlyArray<{ id: string; store: OpenConversationStore }>; readonly activeTabId: string };
  createTab(reason: string, sourceConvId: string): Promise<unknown>;
  choose(question: string, options: Array<{ label: string; description: string }>): Promise<{ answer: string }>;
}

type Candidate = OpenConversation;

const fold = (s: string) => s.trim().toLowerCase().normalize("NFD").replace(/\p{M}/gu, "");

export type TakeoverPick = { kind: "take"; conv: Candidate } | { kind: "choose"; question: string; among: Candidate[] } | { kind: "none" };

/** A number or an exact title takes that conversation; anything else asks, among the matches when some match. */
export function resolveTakeover(list: readonly Candidate[], rawArg: string): TakeoverPick {
  if (!list.length) return { kind: "none" };
  const arg = rawArg.trim();
  if (/^[1-9][0-9]*$/.test(arg) && Number(arg) <= list.length) return { kind: "take", conv: list[Number(arg) - 1]! };
  const wanted = fold(arg);
  const exact = arg ? list.filter((c) => fold(c.title) === wanted) : [];
  if (exact.length === 1) return { kind: "take", conv: exact[0]! };
  const matches = arg ? list.filter((c) => fold(c.title).includes(wanted)) : [];
  if (matches.length > 1) return { kind: "choose", question: TAKEOVER_TEXTS.several, among: matches };
  return { kind: "choose", question: TAKEOVER_TEXTS.choose, among: [...list] };
}

export const takeoverOptions = (among: readonly Candidate[]) =>
  among.slice(0, MAX_CHOICES).map((c, i) => ({
    label: `${i + 1}. ${c.title}`.slice(0, LABEL_MAX),
    description: `${c.messageCount} msg${c.active ? " · onglet actif" : ""}`,
  }));

export function createTakeover(deps: TakeoverDeps) {
  const take = (c: Candidate) => deps.createTab(`commande /takeover ${c.title}`, c.convId);
  return {
    async run(args: string): Promise<void> {
      const pick = resolveTakeover(listOpenConversations(deps.tabs), args);
      if (pick.kind === "none") return void deps.store.appendSystemMessage(TAKEOVER_TEXTS.none);
      if (pick.kind === "take") return void (await take(pick.conv));
      const options = takeoverOptions(pick.among);
      const { answer } = await deps.choose(pick.question, options);
      const at = options.findIndex((o) => o.label === answer);
      if (at >= 0) await take(pick.among[at]!);
    },
  };
}
