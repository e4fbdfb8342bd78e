// The step tree that timeline cards draw, and the timing operations on it: a step's duration,
// the time its children leave unattributed or overlap, and the formatting of times; and the
// controller through which a long operation updates its card.

export type StepState = "pending" | "running" | "done" | "failed" | "skipped" | "waiting";

export interface StepNode {
  id: string;
  label: string;
  state: StepState;
  startedAtMs: number | null;
  endedAtMs: number | null;
  durationMs: number | null;
  sub: string;
  note: string;
  children: StepNode[];
  parallel: boolean;
  detailed: boolean;
}

export interface TimelineCardModel {
  icon: string;
  title: string;
  context: string | null;
  startedAtMs: number | null;
  endedAtMs: number | null;
  nodes: StepNode[];
  failure: string | null;
  /** Extra lines shown in the card's "Détails" fold. */
  details?: string[];
  /** The line under the title that says where a re-read of the work stands. */
  reread?: { tone: RereadTone; text: string } | null;
  fixId8?: string | null;
}

export type RereadTone = "done" | "waiting" | "running" | "failed";

/** What a folded card of an older attempt shows: its kind, start clock, mark and why it ended. */
export interface FoldedCardSummary {
  kind: string;
  clock: string;
  mark: string;
  cause: string;
}

const LIVE: ReadonlySet<StepState> = new Set(["running", "waiting"]);
const finite = (v: number | null): v is number => v !== null && Number.isFinite(v);
export const isFinished = (node: StepNode): boolean => node.state === "done" || node.state === "failed" || node.state === "skipped";

/** A finished step's declared duration, else end − start (now for a step still going). */
export function stepDurationMs(node: StepNode, now: number): number | null {
  const declared = finite(node.durationMs) ? Math.max(0, node.durationMs) : null;
  if (isFinished(node) && declared !== null) return declared;
  if (!finite(node.startedAtMs)) return declared;
  const end = finite(node.endedAtMs) ? node.endedAtMs : isFinished(node) ? null : now;
  if (end === null) return declared;
  return Math.max(0, end - node.startedAtMs);
}

/** Tenths with a comma under 10 s, whole seconds under 60 s, then minutes:seconds. */
export function formatStepDuration(ms: number | null): string {
  if (ms === null || !Number.isFinite(ms)) return "";
  const clamped = Math.max(0, ms);
  // Cut, not rounded, as the whole seconds are: 9 990 ms is still "9,9 s".
  if (clamped < 10_000) return `${(Math.floor(clamped / 100) / 10).toFixed(1).replace(".", ",")} s`;
  const total = Math.floor(clamped / 1000);
  if (total < 60) return `${total} s`;
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
}

/** "HH:MM:SS" in local time, or null without a time. */
export function formatClockTime(ms: number | null | undefined): string | null {
  if (typeof ms !== "number" || !Number.isFinite(ms)) return null;
  const d = new Date(ms);
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((n) => String(n).padStart(2, "0")).join(":");
}

/** The clock of a time the caller knows is there. */
export const clockText = (ms: number): string => formatClockTime(ms) ?? "";

export const anyStepActive = (nodes: readonly StepNode[]): boolean => nodes.some((n) => LIVE.has(n.state) || anyStepActive(n.children));

export const isExpandable = (node: StepNode): boolean => node.children.length > 0 || node.detailed;

/** The user's choice for a detailed step, else open while it runs, waits or failed. */
export function isStepExpanded(node: StepNode, expanded: ReadonlyMap<string, boolean>): boolean {
  if (!isExpandable(node)) return false;
  return expanded.get(node.id) ?? (node.state === "running" || node.state === "failed" || node.state === "waiting");
}

export const LONG_WITHOUT_DETAIL_MS = 10_000;

export function isUndetailedLong(node: StepNode, now: number): boolean {
  if (node.state === "skipped" || node.state === "pending" || isExpandable(node)) return false;
  return (stepDurationMs(node, now) ?? 0) > LONG_WITHOUT_DETAIL_MS;
}

/** The children's time: summed, or merged over their overlaps when they ran side by side. */
export function childrenTimeMs(node: StepNode, now: number): number | null {
  if (!node.parallel) return node.children.reduce((t, c) => t + (stepDurationMs(c, now) ?? 0), 0);
  const spans: [number, number][] = [];
  for (const c of node.children) {
    const d = stepDurationMs(c, now);
    // Without a child's place in time the union cannot be known.
    if (!finite(c.startedAtMs) || d === null) return null;
    spans.push([c.startedAtMs, c.startedAtMs + d]);
  }
  spans.sort((a, b) => a[0] - b[0]);
  let total = 0;
  let open: [number, number] | null = null;
  for (const [a, b] of spans) {
    if (open && a <= open[1]) open[1] = Math.max(open[1], b);
    else {
      if (open) total += open[1] - open[0];
      open = [a, b];
    }
  }
  return open ? total + open[1] - open[0] : total;
}

/** Time the children leave undeclared (positive) or exceed (negative), when the gap matters. */
export function attributionGap(node: StepNode, now: number): number | null {
  if (!node.children.length || !isFinished(node)) return null;
  const own = stepDurationMs(node, now);
  const share = childrenTimeMs(node, now);
  if (own === null || share === null) return null;
  const gap = own - share;
  return Math.abs(gap) > Math.max(1000, own * 0.1) ? gap : null;
}

/** The card's own time that its top-level steps leave undeclared, once it has ended. */
export function cardAttributionGap(card: TimelineCardModel, now: number): number | null {
  if (card.startedAtMs === null || card.endedAtMs === null) return null;
  const asNode: StepNode = { ...blankStep("card", card.title), state: "done", startedAtMs: card.startedAtMs, endedAtMs: card.endedAtMs, children: card.nodes };
  return attributionGap(asNode, now);
}

const STATES: ReadonlySet<string> = new Set(["pending", "running", "done", "failed", "skipped", "waiting"]);
const text = (v: unknown) => (typeof v === "string" ? v : "");
const time = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

function stepOf(raw: unknown, path: string): StepNode {
  const o = (raw ?? {}) as Record<string, unknown>;
  const id = text(o.id) || path;
  return {
    id,
    label: text(o.label) || id,
    state: STATES.has(text(o.state)) ? (o.state as StepState) : "pending",
    startedAtMs: time(o.startedAtMs),
    endedAtMs: time(o.endedAtMs),
    durationMs: time(o.durationMs),
    sub: text(o.sub),
    note: text(o.note),
    children: Array.isArray(o.children) ? o.children.map((c, i) => stepOf(c, `${id}.${i}`)) : [],
    parallel: o.parallel === true,
    detailed: o.detailed === true,
  };
}

/** A card as a saved message holds it, read with every missing field given its empty value. */
export function timelineCardOf(raw: unknown): TimelineCardModel | null {
  if (!raw || typeof raw !== "object") return null;
  const o = raw as Record<string, unknown>;
  return {
    icon: text(o.icon),
    title: text(o.title),
    context: text(o.context) || null,
    startedAtMs: time(o.startedAtMs),
    endedAtMs: time(o.endedAtMs),
    nodes: Array.isArray(o.nodes) ? o.nodes.map((n, i) => stepOf(n, `n${i}`)) : [],
    failure: text(o.failure) || null,
    details: Array.isArray(o.details) ? o.details.filter((d): d is string => typeof d === "string") : [],
    reread: rereadOf(o.reread),
    fixId8: text(o.fixId8) || null,
  };
}

const TONES: ReadonlySet<string> = new Set(["done", "waiting", "running", "failed"]);
function rereadOf(raw: unknown): TimelineCardModel["reread"] {
  if (!raw || typeof raw !== "object") return null;
  const o = raw as Record<string, unknown>;
  return text(o.text) ? { tone: TONES.has(text(o.tone)) ? (o.tone as RereadTone) : "done", text: text(o.text) } : null;
}

// ---- warnings and the text form ----

/** Every warning of the tree, depth first, each with the path of labels down to its step. */
export function stepWarnings(nodes: readonly StepNode[], now: number, parents: readonly string[] = []): string[] {
  const out: string[] = [];
  for (const node of nodes) {
    const path = [...parents, node.label].join(" › ");
    const ms = stepDurationMs(node, now);
    if (isUndetailedLong(node, now)) out.push(`⚠ non détaillée > 10 s : ${path} (${formatStepDuration(ms)})`);
    const gap = attributionGap(node, now);
    if (gap !== null && gap > LONG_WITHOUT_DETAIL_MS) out.push(`⚠ non attribué > 10 s : ${path} (${formatStepDuration(gap)})`);
    if (gap !== null && gap < 0) out.push(`⚠ chevauchement : ${path} (+${formatStepDuration(-gap)})`);
    out.push(...stepWarnings(node.children, now, [...parents, node.label]));
  }
  return out;
}

export function timelineCardText(card: TimelineCardModel, now: number): string {
  const total = card.startedAtMs !== null ? Math.max(0, (card.endedAtMs ?? now) - card.startedAtMs) : null;
  const head = `${card.icon} ${card.title}${card.context ? ` · ${card.context}` : ""} · ${formatStepDuration(total)}`;
  const lines = [head];
  if (card.reread?.text) lines.push(card.reread.text);
  if (card.failure) lines.push(`⚠ ${card.failure}`);
  lines.push(...stepWarnings(card.nodes, now));
  return lines.join("\n");
}

const TIMED_LINE = /^\s*(\d+(?:\.\d+)?)s\s+(\S+)(.*)$/;

/** "12.5s build release" lines as finished steps; other lines are left out. */
export function parseTimedLines(lines: readonly string[]): StepNode[] {
  const out: StepNode[] = [];
  lines.forEach((line, i) => {
    const m = TIMED_LINE.exec(line);
    if (!m) return;
    out.push({
      ...blankStep(`s${i}-${m[2]}`, m[2]!),
      sub: m[3]!.trim(),
      state: "done",
      durationMs: Number(m[1]) * 1000,
    });
  });
  return out;
}

export const blankStep = (id: string, label: string): StepNode => ({
  id,
  label,
  state: "pending",
  startedAtMs: null,
  endedAtMs: null,
  durationMs: null,
  sub: "",
  note: "",
  children: [],
  parallel: false,
  detailed: false,
});

// ---- the controller ----

export interface TimelineCardController {
  begin(id: string): void;
  end(id: string, state?: StepState): void;
  note(id: string, text: string): void;
  describe(id: string, text: string): void;
  setChildren(id: string, children: StepNode[]): void;
  fail(message: string, details?: string[]): void;
  close(): void;
  readonly card: TimelineCardModel;
}

const mapTree = (nodes: readonly StepNode[], fn: (n: StepNode) => StepNode): StepNode[] =>
  nodes.map((n) => fn({ ...n, children: mapTree(n.children, fn) }));

/** The failed step to blame: one with children before one without, then the deeper, then the first. */
function blamedStep(nodes: readonly StepNode[], depth = 0): { id: string; withChildren: boolean; depth: number } | null {
  let best: { id: string; withChildren: boolean; depth: number } | null = null;
  const better = (a: NonNullable<typeof best>, b: typeof best) =>
    !b || (a.withChildren && !b.withChildren) || (a.withChildren === b.withChildren && a.depth > b.depth);
  for (const n of nodes) {
    if (n.state === "failed") {
      const own = { id: n.id, withChildren: n.children.length > 0, depth };
      if (better(own, best)) best = own;
    }
    const inner = blamedStep(n.children, depth + 1);
    if (inner && better(inner, best)) best = inner;
  }
  return best;
}

/** A card that an operation updates step by step; every change publishes a new card object. */
export function createTimelineCard(
  initial: TimelineCardModel,
  publish: (card: TimelineCardModel) => void,
  clock: () => number = Date.now,
): TimelineCardController {
  let card: TimelineCardModel = { ...initial, nodes: initial.nodes.map((n) => ({ ...n })) };
  const commit = (next: TimelineCardModel) => {
    card = next;
    publish(card);
  };
  const update = (id: string, change: (n: StepNode) => Partial<StepNode>) =>
    commit({ ...card, nodes: mapTree(card.nodes, (n) => (n.id === id ? { ...n, ...change(n) } : n)) });
  publish(card);
  return {
    begin: (id) => update(id, () => ({ state: "running", startedAtMs: clock() })),
    end: (id, state = "done") => update(id, () => ({ state, endedAtMs: clock() })),
    note: (id, text) => update(id, () => ({ note: text })),
    describe: (id, text) => update(id, () => ({ sub: text })),
    setChildren: (id, children) => update(id, () => ({ children })),
    fail(message, details = []) {
      const now = clock();
      let nodes = mapTree(card.nodes, (n) =>
        n.state === "running" ? { ...n, state: "failed", endedAtMs: now } : n.state === "pending" ? { ...n, state: "skipped" } : n,
      );
      const blamed = blamedStep(nodes);
      if (blamed) nodes = mapTree(nodes, (n) => (n.id === blamed.id ? { ...n, note: message } : n));
      commit({ ...card, nodes, failure: blamed ? null : message, details: [...(card.details ?? []), ...details], endedAtMs: now });
    },
    close: () => commit({ ...card, endedAtMs: clock() }),
    get card() {
      return card;
    },
  };
}
