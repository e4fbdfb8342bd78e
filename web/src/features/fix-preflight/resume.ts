// The resume record a preflight prints for a fix that is already prepared, and the small texts
// drawn from it (proof state, reviewer rows).

export interface ReviewEntry {
  role: string;
  model: string;
  verdict: string;
  motif: string;
  arbitrage: string;
  text: string;
}

export interface KeFixResume {
  gate: Record<string, unknown> | null;
  why: string;
  worktree: string;
  branch: string;
  id8: string;
  proof: string;
  proof_why: string;
  slot: number | null;
  slot_live: boolean;
  parked: boolean;
  total_s: number;
  steps: string[];
  proof_images: { origin?: string; before?: string; after?: string };
  recapture: string;
  checkout: string;
  retouch: string;
  next: string;
  reviews: ReviewEntry[];
  about: { title?: string; bug?: string; fix?: string };
}

const MARK = "::ke-fix-resume:: ";
export const UNREADABLE_RESUME = "résultat de reprise illisible";

const str = (v: unknown): string => (typeof v === "string" ? v : "");
const obj = (v: unknown): Record<string, unknown> | null => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null);

function nonEmpty<K extends string>(o: Record<string, unknown> | null, keys: readonly K[]): Partial<Record<K, string>> {
  const out: Partial<Record<K, string>> = {};
  for (const k of keys) {
    const v = o?.[k];
    if (typeof v === "string" && v.trim()) out[k] = v;
  }
  return out;
}

const empty = (why: string): KeFixResume => ({
  gate: null, why, worktree: "", branch: "", id8: "", proof: "", proof_why: "", slot: null, slot_live: false, parked: false,
  total_s: 0, steps: [], proof_images: {}, recapture: "", checkout: "", retouch: "", next: "", reviews: [], about: {},
});

/** The record of the output's `::ke-fix-resume::` line; none without such a line. */
export function parseResumeRecord(output: string): KeFixResume | null {
  const line = output.split(/\r?\n/).find((l) => l.startsWith(MARK));
  if (line === undefined) return null;
  let raw: unknown;
  try {
    raw = JSON.parse(line.slice(MARK.length));
  } catch {
    return empty(UNREADABLE_RESUME);
  }
  const o = obj(raw);
  if (!o) return empty(UNREADABLE_RESUME);
  const reviews = Array.isArray(o.reviews)
    ? o.reviews.map(obj).filter((r): r is Record<string, unknown> => r !== null).map((r) => ({
        role: str(r.role) || "fond",
        model: str(r.model) || "?",
        verdict: str(r.verdict) || "?",
        motif: str(r.motif),
        arbitrage: str(r.arbitrage),
        text: str(r.text),
      }))
    : [];
  return {
    gate: obj(o.gate),
    why: str(o.why),
    worktree: str(o.worktree),
    branch: str(o.branch),
    id8: str(o.id8),
    proof: str(o.proof),
    proof_why: str(o.proof_why),
    slot: typeof o.slot === "number" && Number.isFinite(o.slot) ? o.slot : null,
    slot_live: o.slot_live === true,
    parked: o.parked === true,
    total_s: typeof o.total_s === "number" && Number.isFinite(o.total_s) ? o.total_s : 0,
    steps: Array.isArray(o.steps) ? o.steps.filter((s): s is string => typeof s === "string") : [],
    proof_images: nonEmpty(obj(o.proof_images), ["origin", "before", "after"] as const),
    recapture: str(o.recapture),
    checkout: str(o.checkout),
    retouch: str(o.retouch),
    next: str(o.next),
    reviews,
    about: nonEmpty(obj(o.about), ["title", "bug", "fix"] as const),
  };
}

/** The proof's state for the card; none when the proof is valid or unknown. */
export function proofStateLine(r: KeFixResume): string | null {
  if (!r.proof || r.proof === "valide") return null;
  const label = r.proof === "perimee" ? "Preuve à refaire" : r.proof === "indeterminee" ? "Preuve indéterminée" : `Preuve ${r.proof}`;
  const reason = r.proof_why || r.why.replace(/^preuve à refaire — /, "");
  return reason ? `${label} — ${reason}` : label;
}

export interface ReviewRow {
  role: string;
  label: string;
  tone: "ok" | "warn" | "bad" | "none";
  review: ReviewEntry | null;
}

const ROLE_LABELS: Record<string, string> = { fond: "Fond", regressions: "Régressions", securite: "Sécurité", regles: "Règles", ui: "UI", gate: "Carte" };

export function reviewRows(reviews: readonly ReviewEntry[]): ReviewRow[] {
  const roles = ["fond", "ui"];
  for (const r of reviews) if (!roles.includes(r.role)) roles.push(r.role);
  const rows: ReviewRow[] = [];
  for (const role of roles) {
    const label = ROLE_LABELS[role] ?? role;
    const mine = reviews.filter((r) => r.role === role);
    if (!mine.length) rows.push({ role, label: `${label} · non revu`, tone: "none", review: null });
    for (const r of mine) {
      const verdict = r.verdict === "CORRECTIONS" && r.arbitrage ? "CORRECTIONS arbitré" : r.verdict;
      const tone = r.verdict === "CONFORME" ? "ok" : r.verdict === "CORRECTIONS" && !r.arbitrage ? "bad" : "warn";
      rows.push({ role, label: `${label} · ${r.model} · ${verdict}`, tone, review: r });
    }
  }
  return rows;
}
