// What the review panel of a rebuilt merge gate shows above its buttons: the rework checklist, the
// conclusion of the session that parked the fix, the reviewers' verdicts and the proof tiles.
import { parseRetouchChecklist, type Checklist } from "$features/parked-fix";
import { reviewRows, type ReviewEntry, type ReviewRow } from "$features/fix-preflight";

export type ProofTileKey = "origin" | "before" | "after";

export interface ProofTile {
  key: ProofTileKey;
  label: string;
  src: string | null;
  /** A shot kept in the page's image store, shown once read. */
  imgId: string | null;
  /** A journal proof's excerpt, drawn as preformatted text. */
  excerpt: string | null;
}

export interface GateReview {
  id8: string;
  checklist: Checklist | null;
  conclusion: { title: string; rest: string } | null;
  reviews: ReviewRow[];
  tiles: ProofTile[];
}

const TILE_LABELS: Record<ProofTileKey, string> = { origin: "Capture d'origine", before: "Avant", after: "Après" };
// The fix-start flow names its shots in French; both spellings are read.
const TILE_ALIASES: Record<ProofTileKey, string[]> = { origin: ["origin", "origine"], before: ["before", "avant"], after: ["after", "après"] };

const str = (v: unknown): string => (typeof v === "string" ? v : "");
const record = (v: unknown): Record<string, unknown> | null => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null);

/** A shot the panel may show as an image: inline image data or a page-made object address. */
const imageSource = (v: unknown): string | null => {
  const s = str(v).trim();
  return /^data:image\/(?:png|jpeg|gif|webp);base64,[A-Za-z0-9+/=\s]+$/.test(s) || /^blob:/.test(s) ? s : null;
};

function reviewEntries(v: unknown): ReviewEntry[] {
  if (!Array.isArray(v)) return [];
  return v
    .map(record)
    .filter((r): r is Record<string, unknown> => r !== null && str(r.role) !== "")
    .map((r) => ({ role: str(r.role), model: str(r.model), verdict: str(r.verdict), motif: str(r.motif), arbitrage: str(r.arbitrage), text: str(r.text) }));
}

/** The panel of a gate call, or null when the call carries no proof shots. */
export function gateReviewOf(input: Record<string, unknown>): GateReview | null {
  const shots = record(input.proof_shots);
  if (!shots) return null;
  const gate = record(input.gate) ?? {};
  const checklist = parseRetouchChecklist(str(gate.retouch));
  const checkout = str(input.checkout).trim();
  let conclusion: GateReview["conclusion"] = null;
  if (checkout) {
    const lines = checkout.split(/\r?\n/);
    const first = lines.findIndex((l) => l.trim() !== "");
    conclusion = { title: lines[first]!.trim(), rest: lines.slice(first + 1).join("\n").trim() };
  }
  const journal = str(gate.proof_mode) === "journal";
  const tiles = (["origin", "before", "after"] as const).map((key): ProofTile => {
    const given = TILE_ALIASES[key].map((k) => shots[k]).find((v) => str(v).trim() !== "");
    const src = imageSource(given);
    const imgId = !src && /^[\w-]{1,80}$/.test(str(given)) ? str(given) : null;
    const excerpt = !src && !imgId && journal && key !== "origin" ? str(key === "before" ? gate.proof_before_excerpt : gate.proof_after_excerpt).trim() || null : null;
    return { key, label: TILE_LABELS[key], src, imgId, excerpt };
  });
  return { id8: str(gate.id8), checklist: checklist.total > 0 ? checklist : null, conclusion, reviews: reviewRows(reviewEntries(input.reviews)), tiles };
}

/** The tile's label as drawn: an origin tile without capture, or a journal excerpt. */
export function proofTileLabel(tile: ProofTile): string {
  if (tile.src || tile.imgId) return tile.label;
  if (tile.key === "origin") return "Demande d'origine · sans capture";
  return tile.excerpt !== null ? `${tile.label} · journal` : tile.label;
}

export const checklistTitle = (list: Checklist): string => `Checklist retouche · ${list.total} point(s) ouvert(s)`;
export const checklistHiddenLine = (list: Checklist): string | null =>
  list.hidden > 0 ? `… ${list.hidden} point(s) non affiché(s) : lire .uifx-scratch.md, section Checklist retouche` : null;
