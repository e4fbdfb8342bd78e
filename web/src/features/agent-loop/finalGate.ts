// The final-gate tracker: the merge script prints `::ke-phase-b:: status=awaiting_final_gate` once
// a fix is merged locally; until an ending status for that branch, a silent turn gets a reminder
// that nothing is published yet, with the two commands that settle it.
import { createSystemMessage, type TranscriptMessage } from "$features/chat";

export interface FinalGateDue {
  branch: string;
  id8: string;
  source: "cli-marker";
  convId: string;
  since: number;
}

const AWAITING = /^::ke-phase-b::[ \t]+status=awaiting_final_gate\b/m;
const ENDING = /^::ke-phase-b::[ \t]+status=(?:success|already_done|failed|refused|gate_lost)\b/m;
const BRANCH = /\bis\/\d+-[A-Za-z0-9._-]*-([0-9a-f]{8})\b/;

const due = new Map<string, FinalGateDue>();

export function resetFinalGatesForTests(): void {
  due.clear();
}

export function markFinalGateDue(entry: { branch: string; id8: string; source: "cli-marker"; convId: string; since?: number }): void {
  const before = due.get(entry.branch);
  due.set(entry.branch, { branch: entry.branch, id8: entry.id8, source: entry.source, convId: entry.convId, since: before?.since ?? entry.since ?? Date.now() });
}

export const clearFinalGate = (branch: string): void => void due.delete(branch);

/** Reads one command's output for the merge script's markers. */
export function observeFinalGate(command: string, output: string, convId: string, now = Date.now()): "marked" | "cleared" | null {
  const awaiting = AWAITING.test(output);
  if (!awaiting && !ENDING.test(output)) return null;
  const m = BRANCH.exec(command) ?? BRANCH.exec(output);
  if (!m) return null;
  if (awaiting) {
    markFinalGateDue({ branch: m[0], id8: m[1]!, source: "cli-marker", convId, since: now });
    return "marked";
  }
  clearFinalGate(m[0]);
  return "cleared";
}

/** The conversation's oldest fix waiting for its final checklist. */
export function finalGateDueFor(convId: string): FinalGateDue | null {
  let oldest: FinalGateDue | null = null;
  for (const e of due.values()) if (e.convId === convId && (!oldest || e.since < oldest.since)) oldest = e;
  return oldest;
}

export const isFinalGateDue = (convId: string): boolean => finalGateDueFor(convId) !== null;

export function finalGateReminderText(e: FinalGateDue, now: number): string {
  const minutes = Math.max(0, Math.floor((now - e.since) / 60_000));
  return [
    "⏸ **Gate finale ⓕ en attente — le tour s’est terminé sans rien afficher.**",
    "",
    `Le merge de \`${e.branch}\` est fait **en local** depuis ${minutes} min et **rien n’est publié** :`,
    "la ligne de queue reste tenue, et les sessions voisines attendent derrière.",
    "",
    `▶ **Publier** : \`bash scripts/ke-fix-phase-b.sh ${e.branch} ${e.id8} --accept-final-gate\``,
    `▶ **Relâcher la file** (rien n’est détruit) : \`bash scripts/ke-fix-queue.sh remove ${e.branch}\``,
  ].join("\n");
}

/** Appends the reminder when the conversation has a due final gate; whether it did. */
export function remindFinalGate(store: { convId: string; messages: TranscriptMessage[] }, now = Date.now()): boolean {
  const e = finalGateDueFor(store.convId);
  if (!e) return false;
  store.messages.push(createSystemMessage(finalGateReminderText(e, now)));
  return true;
}
