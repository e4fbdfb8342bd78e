// Moves a conversation whose context is full to the next page of its ♻️ group: checks, creates
// the target tab, renames both with the group numbering, and leaves a card in the source.
import { renameConversation } from "$features/chat";
import { sessionStateSummary, type SessionStateDoc } from "./agentGuards";

export interface HandoverStore {
  convId: string;
  handoverState: string;
  handoverGroupPage: number | null;
  handoverGroupTitle: string | null;
  handoverValidationStatus: string;
  autoContextHandoverStatus: string;
  convTitle: string | null;
  convTitleSource: string | null;
  sessionState: SessionStateDoc | null;
  contextHandoverRequired?: boolean;
  appendSystemMessage(text: string, action?: { id: string; label: string; tone?: string }): void;
}

export interface HandoverPorts {
  /** The chat store of the tab that holds this conversation. */
  storeOf(convId: string): HandoverStore | null;
  rename?: (convId: string, title: string) => void;
}

export type CreateTarget = (title: string, sourceConvId: string) => Promise<{ convId: string; title: string }>;

/** A title without the group's "♻️ <page> - " prefix. */
export const stripGroupPrefix = (title: string): string => title.replace(/^\s*♻\uFE0F?\s*(?:\d+\s*[-–—]\s*)?/u, "").trim();

export type HandoverResult = { ok: true; summary: string } | { ok: false; error: string };

export function closedConversationText(page: number | null): string {
  return (
    "Cette conversation" +
    (page != null ? ` (♻️ ${page})` : "") +
    " est close : la passation a eu lieu et le travail continue dans la conversation suivante du groupe ♻️." +
    " Ne relance pas de passation, termine ton tour."
  );
}

const HANDOVER_CARD_LINES = (title: string) => [
  `- Conversation renommée ${title}`,
  "- Onglet cible créé en arrière-plan pour proposer un plan",
  "- Onglet visible conservé jusqu’à un geste utilisateur",
  "- Session state transféré vers la conversation cible",
  "- Source maintenue disponible jusqu’à validation obligatoire",
  "- Aucun checkout, merge ou nettoyage lancé",
];

export async function startHandover(
  args: { sourceConvId: string; createTarget: CreateTarget },
  ports: HandoverPorts,
): Promise<HandoverResult> {
  const source = ports.storeOf(args.sourceConvId);
  if (!source) return { ok: false, error: "Conversation source absente : passation non relancée." };
  const auto = source.autoContextHandoverStatus;
  if (
    source.handoverState === "done" ||
    source.handoverGroupPage != null ||
    (source.handoverState === "due" && auto !== "scheduled") ||
    auto === "in_progress" ||
    auto === "succeeded"
  )
    return { ok: false, error: closedConversationText(source.handoverGroupPage) };
  if (auto === "scheduled") source.autoContextHandoverStatus = "in_progress";

  const ss = source.sessionState ?? {};
  const targetTitle = `${ss.sujet || ss.nom || "Travail en cours"} — passation vers nouvel onglet`;
  let target: { convId: string; title: string };
  try {
    target = await args.createTarget(targetTitle, args.sourceConvId);
  } catch (err) {
    source.autoContextHandoverStatus = "idle";
    throw err;
  }

  // The copy placed the source in its group: its page is in the document as it is now.
  const copied = source.sessionState ?? ss;
  const base = source.convTitle || copied.nom || copied.sujet || `Conversation ${args.sourceConvId.slice(0, 8)}`;
  const groupTitle = copied.convgroup_title || source.handoverGroupTitle || stripGroupPrefix(base);
  const pageValue = copied.convgroup_page;
  if (typeof pageValue !== "number" || !Number.isFinite(pageValue))
    throw new Error("Pagination convgroup absente du session_state source après copie");
  const page = Math.max(1, Math.floor(pageValue));
  const sourceTitle = `♻️ ${page} - ${stripGroupPrefix(groupTitle) || "Session à reprendre"}`;

  source.handoverState = "due";
  source.handoverValidationStatus = "idle";
  source.handoverGroupTitle = groupTitle;
  source.handoverGroupPage = page;
  source.convTitle = sourceTitle;
  source.convTitleSource = "manual";
  const targetStore = ports.storeOf(target.convId);
  if (targetStore) {
    targetStore.handoverGroupTitle = groupTitle;
    targetStore.handoverGroupPage = null;
    targetStore.convTitle = groupTitle;
  }
  // Renaming on disk also announces `zentrova:conv-renamed`.
  (ports.rename ?? ((id, title) => renameConversation(id, title, "manual")))(args.sourceConvId, sourceTitle);
  source.appendSystemMessage(`**🔁 Passation effectuée**\n\n${HANDOVER_CARD_LINES(sourceTitle).join("\n")}`, {
    id: `open_handover_target:${target.convId}`,
    label: "Ouvrir la reprise",
  });
  return { ok: true, summary: target.title };
}

export async function startHandoverFromView(
  args: { sourceConvId: string; createTarget: CreateTarget },
  ports: HandoverPorts,
): Promise<HandoverResult> {
  const restore = (text: string) => {
    const store = ports.storeOf(args.sourceConvId);
    if (!store) return;
    store.autoContextHandoverStatus = "idle";
    store.appendSystemMessage(text);
  };
  try {
    const result = await startHandover(args, ports);
    if (!result.ok) restore(`⚠️ ${result.error}`);
    return result;
  } catch (err) {
    const message = err instanceof Error ? err.message : String(err);
    restore(`⚠️ Passation impossible : ${message}`);
    return { ok: false, error: message };
  }
}

export function isContextForcedHandover(store: Pick<HandoverStore, "contextHandoverRequired" | "autoContextHandoverStatus">): boolean {
  return store.contextHandoverRequired === true || store.autoContextHandoverStatus === "scheduled" || store.autoContextHandoverStatus === "in_progress";
}

export function handoverRefusal(args: { userInitiated: boolean; contextForced: boolean; sessionState: SessionStateDoc | null }): string | null {
  if (args.contextForced) return null;
  if ((args.sessionState?.sujet ?? "").trim()) return null;
  return (
    "Passation refusée : le `session_state` n’est pas reprenable (champ `sujet` vide). La conversation cible n’hériterait de rien d’exploitable. " +
    sessionStateSummary(args.sessionState) +
    " Renseigne au minimum `sujet` via `session_state_update`, puis rappelle `conversation_handover`."
  );
}
