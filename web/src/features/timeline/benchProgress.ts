// The bench's marker lines ("::ke-bench:: key=value …") turned into a step tree, and whether a
// shell call is a bench run at all, in the foreground or the background.
import { blankStep, type StepNode, type StepState, type TimelineCardModel } from "./timelineModel";

const MARKER = /::ke-bench::\s+(\S.*)$/;

export interface BenchJobFacts {
  jobStartedAtMs?: number | null;
  jobEndedAtMs?: number | null;
  jobExit?: number | null;
  orphan?: boolean;
}

/** The key=value words of one marker line (the bench's by default); values percent-decoded, kept as written when broken. */
export function markerFields(line: string, marker: RegExp = MARKER): Record<string, string> | null {
  const m = marker.exec(line);
  if (!m) return null;
  const out: Record<string, string> = {};
  for (const word of m[1]!.trim().split(/\s+/)) {
    const at = word.indexOf("=");
    if (at <= 0) continue;
    const raw = word.slice(at + 1);
    let value = raw;
    try {
      value = decodeURIComponent(raw);
    } catch {
      value = raw;
    }
    out[word.slice(0, at)] = value;
  }
  return out;
}

export const stripBenchMarkers = (output: string): string =>
  output
    .split(/\r?\n/)
    .filter((l) => !MARKER.test(l))
    .join("\n");

const SUCCESS_VERDICTS = new Set(["ok", "dry-run ok", "joué"]);

export function parseBenchProgress(output: string, facts: BenchJobFacts = {}, now = Date.now()): TimelineCardModel | null {
  const lines = output.split(/\r?\n/).map((l) => markerFields(l)).filter((f): f is Record<string, string> => f !== null);
  if (!lines.length && (facts.jobStartedAtMs ?? null) === null) return null;
  let counter = 0;
  const node = (label: string, state: StepState, at: number | null): StepNode => ({ ...blankStep(`b${counter++}`, label), state, startedAtMs: at });
  const top: StepNode[] = [];
  const stack: StepNode[] = [];
  const variants = new Map<string, StepNode>();
  const under = () => stack.at(-1)?.children ?? top;
  let first: number | null = null;
  let last: number | null = null;
  let run = "";
  let id8 = "";
  let dryRun = false;
  let verdict: string | null = null;
  let verdictAt: number | null = null;
  const close = (n: StepNode, state: StepState, at: number) => {
    n.state = state;
    n.endedAtMs ??= at;
  };

  for (const f of lines) {
    const ts = Number(f.ts);
    const at = f.ts !== undefined && Number.isFinite(ts) ? ts : now;
    first ??= at;
    last = at;
    if (f.run !== undefined) {
      run = f.run;
      if (f.id8 !== undefined) id8 = f.id8;
      dryRun = f.dry_run === "1";
    }
    if (f.verdict !== undefined) {
      verdict = f.verdict;
      verdictAt = at;
    }
    if (f.variant !== undefined) {
      let v = variants.get(f.variant);
      if (!v) {
        v = node(f.variant, "running", at);
        variants.set(f.variant, v);
        under().push(v);
        const parent = stack.at(-1);
        if (parent) parent.parallel = true;
      }
      const lastChild = v.children.at(-1);
      if (f.status === "stopped") {
        if (lastChild?.state === "running") close(lastChild, "done", at);
        v.state = "done";
        v.endedAtMs = at;
        v.sub = [f.phase ? `phase ${f.phase}` : "", f.reason ?? ""].filter(Boolean).join(" · ");
      } else {
        const phase = `phase ${f.phase ?? "?"}`;
        if (lastChild?.label !== phase) {
          if (lastChild?.state === "running") close(lastChild, "done", at);
          const child = node(phase, "running", at);
          child.detailed = true;
          v.children.push(child);
        }
        v.children.at(-1)!.sub = f.chat ?? "";
        v.sub = f.chat ? `${phase} · ${f.chat}` : phase;
      }
      continue;
    }
    if (f.step === undefined) continue;
    const status = f.status ?? "done";
    if (status === "running") {
      const n = node(f.step, "running", at);
      under().push(n);
      stack.push(n);
      continue;
    }
    const state: StepState = status === "failed" ? "failed" : "done";
    const seconds = Number(f.duration);
    const durationMs = f.duration !== undefined && Number.isFinite(seconds) ? Math.round(seconds * 1000) : null;
    let target: StepNode | null = null;
    const open = stack.map((s) => s.label).lastIndexOf(f.step);
    if (open >= 0) {
      target = stack[open]!;
      for (const above of stack.splice(open)) if (above !== target && above.state === "running") close(above, "done", at);
      target.state = state;
      target.endedAtMs = at;
      if (durationMs !== null) target.durationMs = durationMs;
    } else {
      const bound = /^borne\s+(.+)$/.exec(f.step)?.[1];
      const variant = bound ? variants.get(bound) : undefined;
      if (variant) {
        target = variant;
        if (variant.state === "running") variant.endedAtMs = at;
        variant.state = state;
      } else {
        target = node(f.step, state, durationMs !== null ? at - durationMs : at);
        target.endedAtMs = at;
        target.durationMs = durationMs;
        under().push(target);
      }
    }
    if (f.detail !== undefined) {
      if (state === "failed") target.note = f.detail;
      else target.sub = f.detail;
    }
  }

  let failure: string | null = null;
  const settle = (state: StepState, at: number) => {
    const walk = (nodes: StepNode[]) => {
      for (const n of nodes) {
        if (n.state === "running") close(n, state, at);
        walk(n.children);
      }
    };
    walk(top);
  };
  const jobEnd = facts.jobEndedAtMs ?? null;
  if (verdict !== null) {
    const ok = SUCCESS_VERDICTS.has(verdict);
    settle(ok ? "done" : "failed", verdictAt!);
    if (!ok) failure = `BENCH ${verdict}`;
  } else if (jobEnd !== null) {
    const exit = facts.jobExit ?? null;
    settle(exit === 0 ? "done" : "failed", jobEnd);
    if (exit !== 0) failure = `sortie sans verdict${exit !== null ? ` (exit ${exit})` : ""}`;
  } else if (facts.orphan) {
    settle("failed", last ?? facts.jobStartedAtMs ?? now);
    failure = "job introuvable au registre — sortie partielle, fin inconnue";
  }
  const runningTop = [...top].reverse().find((n) => n.state === "running");
  const context = [runningTop ? `▶ ${runningTop.label}` : "", verdict !== null ? `BENCH ${verdict}` : "", run, id8, dryRun ? "dry-run" : ""].filter(Boolean).join(" · ");
  return {
    icon: "🔬",
    title: "Banc chirurgie",
    context: context || null,
    startedAtMs: facts.jobStartedAtMs ?? first ?? now,
    endedAtMs: verdictAt ?? jobEnd,
    nodes: top,
    failure,
  };
}

const BENCH_CALL = /(?:^|[\s;&|(])["']?[^\s"']*ke-fix-chirurgie\.py["']?\s+bench\b([^;&|\n]*)/g;

/** "background", "foreground" or null for a `run_bash` call. */
export function benchRunMode(ev: { name: string; input?: Record<string, unknown>; status: string; result?: string }, extraOutput = ""): "background" | "foreground" | null {
  if (ev.name !== "run_bash") return null;
  const command = typeof ev.input?.command === "string" ? ev.input.command : "";
  const calls = [...command.matchAll(BENCH_CALL)].map((m) => m[1] ?? "");
  if (calls.length && calls.every((args) => /(^|\s)(--help|-h|--confirm-visual)(\s|=|$)/.test(args))) return null;
  const output = `${ev.result ?? ""}\n${extraOutput}`;
  const hasOutput = output.includes("::ke-bench::");
  const background = ev.input?.background === true || (ev.result ?? "").includes("Moved to background by user. bg_id=");
  if (background) {
    if (!hasOutput && (ev.status === "error" || ev.status === "rejected")) return null;
    return calls.length || hasOutput ? "background" : null;
  }
  return hasOutput ? "foreground" : null;
}
