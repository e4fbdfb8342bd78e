// Trial lines: taking a parked fix off the running copy of the app it was loaded on, the note that
// tells the user what the trial script did, and how the timeline cards of one fix are shown.
import { createSystemMessage, type TranscriptMessage } from "$features/chat";
import { shellQuote } from "./shellQuote";
import { runBashWithProgress, type StepRunResult } from "./run";
import { latestTrialCard } from "./cardDisplay";
import { blankStep, createTimelineCard, timelineCardOf, timelineCardText, type StepNode } from "$features/timeline";

export interface TrialLine {
  name: string;
  slot: number | null;
  branch: string;
  exists: boolean;
  loadedIds: string[];
  holder: { id8: string; by: string; since: string } | null;
  alive: boolean | null;
}

export interface TrialReport {
  verb: "load" | "unload" | "status" | "restore" | "";
  id8: string;
  loaded: boolean;
  loadedIds: string[];
  head: string;
  branch: string;
  slot: number | null;
  rust: boolean;
  slotStarted: boolean;
  lines: TrialLine[] | null;
  nextFree: number | null;
  removed: string[];
  refused: string;
  why: string;
  restored: boolean;
  photoDeferred: boolean;
  photoLate: boolean;
  rephoto: Record<string, { tabs: number; stored: boolean; closed: number }>;
}

const MARK = "::ke-fix-essai:: ";
const str = (v: unknown): string => (typeof v === "string" ? v : "");
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const strs = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const obj = (v: unknown): Record<string, unknown> => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

/** The report of the output's last `::ke-fix-essai::` line; none without a readable one. */
export function parseTrialReport(output: string): TrialReport | null {
  const line = output
    .split(/\r?\n/)
    .filter((l) => l.startsWith(MARK))
    .at(-1);
  if (!line) return null;
  let raw: Record<string, unknown>;
  try {
    raw = obj(JSON.parse(line.slice(MARK.length)));
  } catch {
    return null;
  }
  if (typeof raw.verb !== "string") return null;
  const photo = obj(raw.photo);
  const rephoto: TrialReport["rephoto"] = {};
  for (const [name, v] of Object.entries(obj(raw.rephoto))) {
    const r = obj(v);
    rephoto[name] = { tabs: num(r.tabs) ?? 0, stored: r.stored === true, closed: Array.isArray(r.closed) ? r.closed.length : 0 };
  }
  const verb = ["load", "unload", "status", "restore"].includes(raw.verb) ? (raw.verb as TrialReport["verb"]) : "";
  return {
    verb,
    id8: str(raw.id8),
    loaded: raw.loaded === true,
    loadedIds: strs(raw.loaded_ids),
    head: str(raw.head),
    branch: str(raw.branch),
    slot: num(raw.slot),
    rust: raw.rust === true,
    slotStarted: raw.slot_started === true,
    lines: Array.isArray(raw.lines)
      ? raw.lines.map(obj).map((l) => {
          const h = l.holder && typeof l.holder === "object" ? obj(l.holder) : null;
          return {
            name: str(l.name),
            slot: num(l.slot),
            branch: str(l.branch),
            exists: l.exists === true,
            loadedIds: strs(l.loaded_ids),
            holder: h ? { id8: str(h.id8), by: str(h.by), since: str(h.since) } : null,
            alive: typeof l.alive === "boolean" ? l.alive : null,
          };
        })
      : null,
    nextFree: num(raw.next_free),
    removed: strs(raw.removed),
    refused: str(raw.refused),
    why: str(raw.why),
    restored: photo.restored === true,
    photoDeferred: photo.deferred === true,
    photoLate: photo.late === true,
    rephoto,
  };
}

const STATE = "État : `python3 scripts/ke-fix-essai.py status`.";

/** The re-photo items, joined by " ; ", without parentheses. */
export function rephotoText(r: TrialReport): string {
  return Object.entries(r.rephoto)
    .map(([line, p]) =>
      p.stored
        ? `${line} : ${p.tabs} onglet(s) re-photographié(s) dans le \`tmp_\`, ${p.closed} fermé(s) — fix de nouveau garé`
        : `${line} : photo NON rangée, onglets laissés ouverts`,
    )
    .join(" ; ");
}

/** The note added to the conversation after a trial run; empty when there is nothing to say. */
export function trialNote(r: TrialReport, id8: string): string {
  if (r.refused) {
    let detail = "";
    if (r.refused === "full") {
      const busy = (r.lines ?? []).filter((l) => l.loadedIds.length).map((l) => `${l.slot ?? "?"} ${l.loadedIds.join(",")}`);
      detail = ` (aucune ligne libre : ${busy.join(" · ")})`;
    } else if (r.refused === "busy" && r.loadedIds.length) detail = ` (ligne ${r.slot ?? "?"} porte déjà ${r.loadedIds.join(", ")})`;
    return `[app · ligne d'essai] Chargement du fix ${id8} REFUSÉ${detail} — ${r.why || r.refused}. Ligne inchangée. ${STATE}`;
  }
  if (r.verb === "unload" && r.removed.length) {
    const where = [r.branch && r.head ? `${r.branch} @ ${r.head}` : r.branch || r.head, r.slot !== null ? `slot ${r.slot}` : ""].filter(Boolean).join(", ");
    const photo = rephotoText(r);
    return `[app · ligne d'essai] Fix ${r.removed.join(", ")} RETIRÉ (reset --keep) — ${where}${photo ? ` (${photo})` : ""}. ${STATE}`;
  }
  return "";
}

export const trialCommand = (id8: string, toolRoot: string, target: string): string =>
  `cd ${shellQuote(target)} && python3 ${shellQuote(`${toolRoot.replace(/[\\/]+$/, "")}/scripts/ke-fix-essai.py`)} unload ${shellQuote(id8)}`;

export function failedSummary(output: string): string {
  const lines = output.split(/\r?\n/);
  const at = lines.findIndex((l) => l.trim().startsWith("🛑 REFUS"));
  if (at >= 0) return [lines[at]!.trim(), (lines[at + 1] ?? "").trim()].filter(Boolean).join(" ");
  return lines.map((l) => l.trim()).filter(Boolean).at(-1) ?? "ke-fix-park-ready.py sans sortie";
}

export interface TrialContext {
  chatStore: { convId: string; projectPath: string; messages: TranscriptMessage[] };
  toolRoot: string;
  targetRepository: string;
  runStep?: (a: Parameters<typeof runBashWithProgress>[0]) => Promise<StepRunResult>;
}

const TRIAL_LIMIT_MS = 60_000;

/** Takes the fix off its trial line; the newest trial card of the fix gets the node, else a line is posted. */
export async function leaveEssai(id8: string, ctx: TrialContext): Promise<TrialReport | null> {
  const store = ctx.chatStore;
  const run = ctx.runStep ?? ((a) => runBashWithProgress(a));
  const res = await run({
    command: trialCommand(id8, ctx.toolRoot || ctx.targetRepository, ctx.targetRepository),
    projectPath: store.projectPath,
    convId: store.convId,
    timeoutMs: TRIAL_LIMIT_MS,
    stopWhen: (out) => out.split(/\r?\n/).some((l) => l.startsWith("::ke-fix-essai:: {")),
  });
  const report = parseTrialReport(res.output);
  const post = (text: string) => (store.messages = [...store.messages, createSystemMessage(text)]);
  if (report) {
    const note = trialNote(report, id8);
    if (note) post(note);
  }
  const card = latestTrialCard(store.messages, id8);
  if (report && res.ok && !report.refused) {
    if (!report.removed.includes(id8)) return report;
    const photo = rephotoText(report);
    if (card) addNode(store, card, { id: "essai-unload", label: "Fix retiré de la ligne d’essai", sub: photo, state: "done" });
    else post(`🧪 ${id8} retiré de la ligne d’essai${photo ? ` (${photo})` : ""}`);
    return report;
  }
  const summary = failedSummary(res.output);
  if (card) addNode(store, card, { id: "essai-unload", label: "Retrait de la ligne d’essai", sub: "", state: "failed", note: `refusé — ${summary}` });
  else post(`⚠ ${id8} : retrait de la ligne d’essai refusé — ${summary}`);
  return report;
}

/** Appends a finished step to a trial card; the card and its text form are rewritten together. */
function addNode(store: TrialContext["chatStore"], message: TranscriptMessage, step: Pick<StepNode, "id" | "label" | "sub" | "state"> & { note?: string }): void {
  const card = timelineCardOf(message.timelineCard);
  if (!card) return;
  const at = Date.now();
  // Step ids key the drawn rows: a second removal on the same card gets its own.
  const taken = card.nodes.some((n) => n.id === step.id);
  const added: StepNode = { ...blankStep(step.id, step.label), ...step, id: taken ? `${step.id}-${card.nodes.length}` : step.id, startedAtMs: at, endedAtMs: at };
  createTimelineCard({ ...card, nodes: [...card.nodes, added] }, (next) => {
    store.messages = store.messages.map((m) => (m.id === message.id ? ({ ...m, timelineCard: next, content: timelineCardText(next, at) } as TranscriptMessage) : m));
  });
}

// ---- Display of a fix's timeline cards ----

export { cardDisplayMode, fixIdOfCard, foldedCardIds, foldedSummary, latestTrialCard, type CardDisplay, type FoldedSummary } from "./cardDisplay";
