// The step tree that timeline cards draw, and the timing operations on it: a node's duration,
// the time its children leave unattributed or overlap, and the formatting of times.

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
}

const LIVE: ReadonlySet<StepState> = new Set(["running", "waiting"]);

/** The declared duration, else end − start, else (while live) now − start. */
export function nodeDurationMs(node: StepNode, now: number): number | null {
  if (node.durationMs !== null) return node.durationMs;
  if (node.startedAtMs === null) return null;
  if (node.endedAtMs !== null) return Math.max(0, node.endedAtMs - node.startedAtMs);
  return LIVE.has(node.state) ? Math.max(0, now - node.startedAtMs) : null;
}

/** Tenths with a comma under 10 s, whole seconds under 60 s, then minutes:seconds. */
export function formatStepDuration(ms: number | null): string {
  if (ms === null || !Number.isFinite(ms)) return "";
  const s = ms / 1000;
  if (s < 10) return `${s.toFixed(1).replace(".", ",")} s`;
  if (s < 60) return `${Math.round(s)} s`;
  const total = Math.round(s);
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
}

export function clockText(ms: number): string {
  const d = new Date(ms);
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((n) => String(n).padStart(2, "0")).join(":");
}

export const isOpenByDefault = (node: StepNode): boolean => node.state === "running" || node.state === "failed" || node.state === "waiting";

export const anyLive = (nodes: readonly StepNode[]): boolean => nodes.some((n) => LIVE.has(n.state) || anyLive(n.children));

export const isExpandable = (node: StepNode): boolean => node.children.length > 0 || node.detailed;

export const LONG_WITHOUT_DETAIL_MS = 10_000;

export function lastedTooLongWithoutDetail(node: StepNode, now: number): boolean {
  if (node.state === "failed" || node.state === "skipped" || node.state === "pending" || isExpandable(node)) return false;
  return (nodeDurationMs(node, now) ?? 0) > LONG_WITHOUT_DETAIL_MS;
}

/** The children's time: summed, or merged over their overlaps when they ran side by side. */
export function childrenTimeMs(node: StepNode, now: number): number {
  if (!node.parallel) return node.children.reduce((t, c) => t + (nodeDurationMs(c, now) ?? 0), 0);
  const spans = node.children
    .map((c) => {
      const d = nodeDurationMs(c, now);
      return c.startedAtMs !== null && d !== null ? ([c.startedAtMs, c.startedAtMs + d] as const) : null;
    })
    .filter((s): s is readonly [number, number] => s !== null)
    .sort((a, b) => a[0] - b[0]);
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
export function unattributedMs(node: StepNode, now: number): number | null {
  if (!node.children.length || !(node.state === "done" || node.state === "failed" || node.state === "skipped")) return null;
  const own = nodeDurationMs(node, now);
  if (own === null) return null;
  const gap = own - childrenTimeMs(node, now);
  return Math.abs(gap) > Math.max(1000, own * 0.1) ? gap : null;
}

/** The card's own time that its top-level steps leave undeclared, once it has ended. */
export function cardUnattributedMs(card: TimelineCardModel, now: number): number | null {
  if (card.startedAtMs === null || card.endedAtMs === null) return null;
  const asNode: StepNode = {
    id: "card",
    label: card.title,
    state: "done",
    startedAtMs: card.startedAtMs,
    endedAtMs: card.endedAtMs,
    durationMs: null,
    sub: "",
    note: "",
    children: card.nodes,
    parallel: false,
    detailed: false,
  };
  return unattributedMs(asNode, now);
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
  };
}
