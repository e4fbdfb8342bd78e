// The named timing lines of one dictation (sources, union, each lane, the model call): the first
// start, end and mark of each wins, and every one is told to the listener as it happens.

export type LineStatus = "ok" | "error" | "skipped";

export interface TimelineEvent {
  line: string;
  phase: "start" | "end" | "mark";
  status?: LineStatus;
  note?: string;
  atEpochMs: number;
  exact: boolean;
  markId?: string;
  label?: string;
}

interface Line {
  start: number | null;
  end: number | null;
  status?: LineStatus;
  note?: string;
  exact: boolean;
  marks: Map<string, { atEpochMs: number; label: string }>;
}

export const PROVIDER_MARK_LABELS = {
  "provider-start": "fournisseur — appel",
  "provider-end": "fournisseur — réponse",
  "backend-start": "backend — arrivée",
  "backend-end": "backend — réponse",
} as const;

export class TimelineLines {
  private readonly lines = new Map<string, Line>();
  constructor(private readonly listener?: (e: TimelineEvent) => void) {}

  private line(name: string): Line {
    let l = this.lines.get(name);
    if (!l) {
      l = { start: null, end: null, exact: true, marks: new Map() };
      this.lines.set(name, l);
    }
    return l;
  }
  private tell(e: TimelineEvent): void {
    try {
      this.listener?.(e);
    } catch {
      /* the listener's fault stays its own */
    }
  }

  start(name: string, atEpochMs = Date.now(), note?: string): void {
    const l = this.line(name);
    if (l.start !== null) return;
    l.start = atEpochMs;
    this.tell({ line: name, phase: "start", atEpochMs, exact: true, ...(note ? { note } : {}) });
  }
  end(name: string, status: LineStatus, note?: string, atEpochMs = Date.now(), exact = true): void {
    const l = this.line(name);
    if (l.end !== null) return;
    l.end = atEpochMs;
    l.status = status;
    l.exact = exact;
    if (note) l.note = note;
    this.tell({ line: name, phase: "end", status, atEpochMs, exact, ...(note ? { note } : {}) });
  }
  mark(name: string, markId: string, label: string, atEpochMs = Date.now()): void {
    const l = this.line(name);
    if (l.marks.has(markId)) return;
    l.marks.set(markId, { atEpochMs, label });
    this.tell({ line: name, phase: "mark", atEpochMs, exact: true, markId, label });
  }
  /** The four marks of a provider timing, placed on the line. */
  markProvider(name: string, t: { startMs: number; endMs: number; backendBeforeMs: number; backendAfterMs: number } | null): void {
    if (!t) return;
    this.mark(name, "provider-start", PROVIDER_MARK_LABELS["provider-start"], t.startMs);
    this.mark(name, "provider-end", PROVIDER_MARK_LABELS["provider-end"], t.endMs);
    this.mark(name, "backend-start", PROVIDER_MARK_LABELS["backend-start"], t.startMs - t.backendBeforeMs);
    this.mark(name, "backend-end", PROVIDER_MARK_LABELS["backend-end"], t.endMs + t.backendAfterMs);
  }
  isOpen(name: string): boolean {
    const l = this.lines.get(name);
    return !!l && l.start !== null && l.end === null;
  }
  /** End − start when both are known, the end exact and not before the start. */
  duration(name: string): number | null {
    const l = this.lines.get(name);
    if (!l || l.start === null || l.end === null || !l.exact || l.end < l.start) return null;
    return l.end - l.start;
  }
  /** Ends every started, unfinished line as skipped, its times no longer exact. */
  closeOpen(note: string): void {
    for (const [name, l] of this.lines) if (l.start !== null && l.end === null) this.end(name, "skipped", note, Date.now(), false);
  }
}
