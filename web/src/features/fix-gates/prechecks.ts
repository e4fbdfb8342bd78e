// The checks before a gate is offered: the main-branch validator's output read into a cause and
// a checklist, the merge refused before the user sees it when the validator would refuse it,
// several refusals joined into one text, the app's own final gate, and the gate park events.
import { recordPageParkEvent } from "$lib/diagnostics";
import { text, type FixGate } from "./gateRecord";
import { isFinalGate } from "./freeQuestion";

export const TOLERATED_EXIT_CODES: readonly number[] = [26];
const EXIT_LINE = /•\s*exit\s+(\d+)\s*—\s*([^\n]+)/g;
const CHECK_LINE = /^\[([A-Za-z0-9._-]+)\]\s+(✅|❌|⚠️|ℹ️)\s*(.+)$/gmu;
export const PREGATE_BRANCH = /^is\/[A-Za-z0-9][A-Za-z0-9._/-]*$/;

export interface ValidatorResult {
  available: boolean;
  reason: string;
  code: number;
  output: string;
}

export type ValidatorRunner = (args: { branch: string; id8: string; projectPath: string; multiCommitAuthorization?: string }) => Promise<ValidatorResult>;

const exitLines = (output: string, tolerated: readonly number[] = TOLERATED_EXIT_CODES) =>
  [...output.matchAll(EXIT_LINE)].map((m) => ({ code: Number(m[1]), text: m[2]!.trim() })).filter((l) => !tolerated.includes(l.code));

/** The validator's exit lines as one cause; without any, its first line. */
export function summarizeExitLines(output: string): string {
  const seen: string[] = [];
  for (const l of exitLines(output)) {
    const s = `exit ${l.code} — ${l.text}`;
    if (!seen.includes(s)) seen.push(s);
  }
  if (seen.length) return seen.join(" · ");
  return output.split("\n").map((l) => l.trim()).find(Boolean) ?? output;
}

/** The text the agent receives when the app could not show a merge card. */
export function mergeRefusalText(id8: string, cause: string, parked: boolean): string {
  const lines = [`## 🔴 CARTE DE MERGE REFUSÉE — \`${id8}\``, "", `> Cause : ${summarizeExitLines(cause)}`, ""];
  lines.push(
    parked
      ? `Fix garé : dégarer SANS retravail (\`python3 scripts/ke-fix-park-ready.py ${id8} --unpark\`), compléter le matériel dans le worktree recréé, regarer, puis relancer \`/ke-fix ${id8}\`.`
      : `Compléter le matériel dans le worktree du fix, puis relancer \`/ke-fix ${id8}\`.`,
  );
  if (/🛑 REFUS \(23\)/.test(cause))
    lines.push(
      `Refus (23) que TU lèves seul : écris la décision dans le scratch comme le refus le dit, aucune question à l'user, puis \`python3 scripts/ke-fix-park-ready.py ${id8} --check\` jusqu'à 0 refus.`,
    );
  if (/proof_before_sha256|preuve_avant_sha256|capture AVANT (?:manquante|absente)/i.test(cause))
    lines.push(
      "Capture AVANT manquante : aucune voie outillée une fois le fix commité (la garde d'identité refuse une capture prise sur un autre worktree que celui du fix) — DEMANDER à l'user, en une question : dérogation `proof_before_waiver` (motif proposé) ou état cassé rejoué dans le worktree du fix (coût dit). Ne jamais poser la dérogation seul.",
    );
  return lines.join("\n");
}

// --- progress ----------------------------------------------------------------------------------

export interface GateProgress {
  step: string;
  phase: "begin" | "end";
  ok?: boolean;
  output?: string;
}

const listeners = new WeakMap<object, (e: GateProgress) => void>();

export function onGateProgress(call: object, listener: (e: GateProgress) => void): () => void {
  listeners.set(call, listener);
  return () => listeners.delete(call);
}

export function emitGateProgress(call: object, event: GateProgress): void {
  try {
    listeners.get(call)?.(event);
  } catch {
    /* a listener never breaks the gate */
  }
}

export function withValidationProgress(call: object, runner: ValidatorRunner): ValidatorRunner {
  return async (args) => {
    emitGateProgress(call, { step: "validation", phase: "begin" });
    let result: ValidatorResult;
    try {
      result = await runner(args);
    } catch (err) {
      emitGateProgress(call, { step: "validation", phase: "end", ok: false, output: err instanceof Error ? err.message : String(err) });
      throw err;
    }
    const codes = [...result.output.matchAll(EXIT_LINE)].map((m) => Number(m[1]));
    const all = codes.length ? codes : [result.code];
    const ok = result.code === 0 || !result.available || all.every((c) => TOLERATED_EXIT_CODES.includes(c));
    emitGateProgress(call, { step: "validation", phase: "end", ok, output: result.output });
    return result;
  };
}

// --- checklist ---------------------------------------------------------------------------------

export interface ChecklistEntry {
  id: string;
  label: string;
  sub: string;
  state: "failed" | "done";
}

const keyOf = (s: string) =>
  s
    .toLowerCase()
    .replace(/[\s—:·.,;()]+/gu, " ")
    .trim()
    .slice(0, 48);
const stemsOf = (s: string) => new Set((s.match(/\p{L}{4,}/gu) ?? []).map((w) => w.toLowerCase().slice(0, 5)));

export function validatorChecklist(output: string, passed: boolean): ChecklistEntry[] {
  const exits = exitLines(output).map((l) => ({ code: l.code, key: keyOf(l.text), stems: stemsOf(l.text) }));
  const blocking = (t: string): boolean => {
    if (passed || /défaut\(s\)|REFUSERAIT/.test(t)) return false;
    if (!exits.length) return true;
    const named = /\b(?:rc|exit)\s+(\d+)\b/i.exec(t);
    if (named) return exits.some((x) => x.code === Number(named[1]));
    const k = keyOf(t);
    const stems = stemsOf(t);
    return exits.some((x) => x.key.startsWith(k.slice(0, 32)) || k.startsWith(x.key.slice(0, 32)) || [...stems].filter((s) => x.stems.has(s)).length >= 2);
  };
  const out: ChecklistEntry[] = [];
  const seen = new Set<string>();
  for (const m of output.matchAll(CHECK_LINE)) {
    const [, label, mark, body] = m as unknown as [string, string, string, string];
    const pair = `${label}\u0000${body}`;
    if (seen.has(pair)) continue;
    seen.add(pair);
    const id = `v${out.length}`;
    if (mark === "❌" && blocking(body)) {
      out.push({ id, label, sub: body, state: "failed" });
      continue;
    }
    const prefix =
      mark === "❌" ? (/défaut\(s\)|REFUSERAIT/.test(body) ? "récapitulatif · " : "non bloquant · ") : mark === "✅" ? "" : `${mark} `;
    out.push({ id, label, sub: prefix + body, state: "done" });
  }
  return out;
}

/** The cause of a form-check refusal: what follows its "invalide —". */
export function formRefusalReason(refusal: string): string {
  const lines = refusal.split("\n").map((l) => l.trim());
  const line = lines.find((l) => /invalide\s+—/.test(l)) ?? lines[0] ?? "";
  const cut = line.replace(/^.*?invalide\s+—\s*/, "").trim();
  return cut || refusal.trim();
}

// --- the app's final gate ----------------------------------------------------------------------

export function finalGateCardText(call: { id?: unknown; input?: Record<string, unknown> }): string | null {
  if (!isFinalGate(call)) return null;
  const card = call.input?.app_gate_card;
  return typeof card === "string" && card.trim() ? card.trim() : null;
}

// --- pre-gate validation -----------------------------------------------------------------------

/** Null when the validator would accept the merge (or could not be run), else the refusal. */
export async function pregateValidation(gate: unknown, projectPath: string, runner: ValidatorRunner, tolerated?: readonly number[]): Promise<string | null> {
  if (!gate || typeof gate !== "object") return null;
  const g = gate as FixGate;
  if (g.final_checklist === true || text(g.gate_kind) === "checkout") return null;
  const branch = typeof g.branch === "string" ? g.branch.trim() : "";
  const id8 = typeof g.id8 === "string" ? g.id8.trim().toLowerCase() : "";
  if (!PREGATE_BRANCH.test(branch) || !/^[0-9a-f]{8}$/.test(id8)) return null;
  const auth = typeof g.multi_commit_authorization === "string" ? g.multi_commit_authorization.trim() : "";
  let result: ValidatorResult;
  try {
    result = await runner({ branch, id8, projectPath, ...(auth ? { multiCommitAuthorization: auth } : {}) });
  } catch (err) {
    result = { available: false, reason: `runner en échec (${err instanceof Error ? err.message : String(err)})`, code: 0, output: "" };
  }
  if (!result.available) {
    console.warn("[ke-fix] validation pré-gate NON jouée —", result.reason);
    return null;
  }
  if (result.code === 0) return null;
  if (tolerated?.includes(result.code)) {
    const codes = [...result.output.matchAll(EXIT_LINE)].map((m) => Number(m[1]));
    if ((codes.length ? codes : [result.code]).every((c) => tolerated.includes(c))) return null;
  }
  const tail = result.output
    .split("\n")
    .map((l) => l.replace(/\s+$/, ""))
    .filter((l) => l.trim())
    .slice(-60);
  return [
    `ask_user.gate invalide — validation pré-gate : §4.4 REFUSERAIT ce merge (exit ${result.code}).`,
    "Le refus tombe ICI, au moment de poser la gate, et PAS après le clic de l’utilisateur : rien n’est enrôlé dans la queue, rien n’est muté (ni worktree, ni `main`).",
    "Sortie RELUE du validateur, telle qu’il la rend — chaque défaut porte son code, ce qui manque et le geste :",
    ...(tail.length ? tail : ["(le verbe n’a rien imprimé)"]),
    "Corrige TOUS les défauts ci-dessus dans le worktree, puis rappelle `ask_user` : la carte sera offerte dès que la validation rendra 0.",
  ].join("\n");
}

export function combineGateRefusals(...texts: Array<string | null | undefined>): string | null {
  const kept = texts.filter((t): t is string => typeof t === "string" && t.trim() !== "");
  if (!kept.length) return null;
  if (kept.length === 1) return kept[0]!;
  return `ask_user.gate REFUSÉ — ${kept.length} défauts, tous lisibles AU MÊME INSTANT. Corrige-les TOUS avant de re-poser : rien n’est enrôlé, rien n’est muté.\n\n${kept.join("\n\n")}`;
}

// --- park events -------------------------------------------------------------------------------

const optionText = (o: unknown): string => {
  if (typeof o === "string") return o;
  const r = (o ?? {}) as Record<string, unknown>;
  for (const k of ["label", "value", "text"]) if (typeof r[k] === "string") return r[k] as string;
  return "";
};

export function recordGateAnswered(a: { convId: string; kind: "final" | "merge" | "gate" | "ask"; result: string; options: readonly unknown[]; answer: string; verdict: string | null }): void {
  const options = a.options.map(optionText);
  const index = options.indexOf(a.answer);
  recordPageParkEvent("gate_answered", {
    conv_id: a.convId,
    kind: a.kind,
    result: a.result,
    option_count: options.length,
    choice_index: index >= 0 ? index : null,
    choice_label: index >= 0 && a.kind !== "ask" ? options[index] : null,
    free_text: index < 0 && a.answer ? a.answer : null,
    verdict: a.verdict,
  });
}

export function recordVerdictWritten(convId: string, result: { status: string; expected?: string | null; reread?: string | null }): void {
  if (result.status === "skipped") return;
  recordPageParkEvent("gate_verdict_written", { conv_id: convId, status: result.status, expected: result.expected ?? null, reread: result.reread ?? null });
}
