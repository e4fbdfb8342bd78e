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
