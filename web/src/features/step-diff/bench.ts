// The bench run of the compared conversations, in the dot-folder's "ke-fix-chirurgie": the
// reader's judgements, its state, and the requests the view leaves for it.
import type { Judgement } from "$features/variant-diff";

export interface BenchIo {
  listDir(path: string): Promise<Array<{ name: string; isDirectory: boolean }>>;
  readText(path: string): Promise<string>;
  writeText(path: string, contents: string): Promise<void>;
  exists(path: string): Promise<boolean>;
}

export interface ReaderItem {
  n: number;
  /** The key of the gap the item is about, when the reader gives it. */
  cle?: string;
  etat: string;
  valide: boolean;
  quoi: string;
  pourquoi: string;
  ids: string[];
  note?: string;
}

export interface ReaderState {
  statut: "demande" | "en cours" | "fini" | "erreur" | string;
  at: string | null;
  restants: number | null;
  detail: string;
  items: ReaderItem[];
}

const RUN_STAMP = /(\d{8})-(\d{4,6})$/;
const RUNS_LOOKED_AT = 60;

/** Bench runs, newest first by the stamp closing their name, then by name descending. */
export function orderRuns(names: readonly string[]): string[] {
  const stamp = (n: string) => {
    const m = RUN_STAMP.exec(n);
    return m ? `${m[1]}${m[2]!.padEnd(6, "0")}` : "";
  };
  return names
    .filter((n) => n.startsWith("bench-"))
    .sort((a, b) => {
      const [sa, sb] = [stamp(a), stamp(b)];
      if (sa !== sb) return sa < sb ? 1 : -1;
      return a < b ? 1 : a > b ? -1 : 0;
    });
}

const parse = (text: string): any => {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
};

async function runConvIds(io: BenchIo, folder: string): Promise<Set<string> | null> {
  for (const file of ["result.json", "manifest.json"]) {
    const body = parse(await io.readText(`${folder}/${file}`).catch(() => ""));
    if (body && Array.isArray(body.rows)) return new Set(body.rows.map((r: any) => (typeof r?.conv_id === "string" ? r.conv_id : "")).filter(Boolean));
  }
  return null;
}

/** The folder of the newest run whose rows hold every shown conversation, or null. */
export async function findBenchRun(io: BenchIo, root: string, convIds: readonly string[]): Promise<string | null> {
  const wanted = convIds.filter((id) => id.trim());
  if (!wanted.length) return null;
  const entries = await io.listDir(root).catch(() => []);
  const runs = orderRuns(entries.filter((e) => e.isDirectory).map((e) => e.name)).slice(0, RUNS_LOOKED_AT);
  for (const name of runs) {
    const ids = await runConvIds(io, `${root}/${name}`);
    if (ids && wanted.every((id) => ids.has(id))) return name;
  }
  return null;
}

/** The run's judgements by unit id; a missing or unreadable file gives none. */
export async function readJudgements(io: BenchIo, folder: string): Promise<Map<string, Judgement>> {
  const out = new Map<string, Judgement>();
  let text: string;
  try {
    text = await io.readText(`${folder}/ecarts-jugements.json`);
  } catch {
    return out;
  }
  const body = parse(text);
  if (!body || !Array.isArray(body.jugements)) {
    console.warn("[vs-anchor-diff] jugements illisibles");
    return out;
  }
  for (const j of body.jugements) {
    if (typeof j?.rangee !== "string" || (j.verdict !== "equivalent" && j.verdict !== "divergent")) continue;
    out.set(j.rangee, { ...j, empreintes: j.empreintes && typeof j.empreintes === "object" ? j.empreintes : {} });
  }
  return out;
}

const strOf = (v: unknown) => (typeof v === "string" ? v : "");

export async function readReaderState(io: BenchIo, folder: string): Promise<ReaderState | null> {
  if (await io.exists(`${folder}/lecteur-demande.json`).catch(() => false)) return { statut: "demande", at: null, restants: null, detail: "", items: [] };
  const body = parse(await io.readText(`${folder}/lecteur-etat.json`).catch(() => ""));
  if (!body || typeof body !== "object") return null;
  return {
    statut: strOf(body.statut),
    at: strOf(body.at) || null,
    restants: typeof body.restants === "number" ? body.restants : null,
    detail: strOf(body.detail),
    items: (Array.isArray(body.items) ? body.items : []).map((it: any) => ({
      n: typeof it?.n === "number" ? it.n : 0,
      ...(typeof it?.cle === "string" && it.cle ? { cle: it.cle } : {}),
      etat: strOf(it?.etat),
      valide: it?.valide === true,
      quoi: strOf(it?.quoi),
      pourquoi: strOf(it?.pourquoi),
      ids: Array.isArray(it?.ids) ? it.ids.filter((x: unknown) => typeof x === "string") : [],
      ...(typeof it?.note === "string" ? { note: it.note } : {}),
    })),
  };
}

export const requestReader = (io: BenchIo, folder: string, at: Date = new Date()) =>
  io.writeText(`${folder}/lecteur-demande.json`, JSON.stringify({ at: at.toISOString(), portee: "tout" }, null, 2));

/** The reader button's label and whether it can be pressed. */
export function readerLabel(state: ReaderState | null, neRows: number): { text: string; disabled: boolean } {
  if (!state) return { text: "🔎 lecteur", disabled: false };
  if (state.statut === "demande") return { text: "🔎 demandé…", disabled: true };
  if (state.statut === "en cours") return { text: "🔎 lecteur…", disabled: true };
  if (state.statut === "erreur") return { text: "🔎 erreur", disabled: false };
  if (state.statut !== "fini") return { text: "🔎 lecteur", disabled: false };
  const left = state.restants ?? state.items.filter((i) => !i.valide && i.etat !== "jugé divergent").length;
  if (neRows > left) return { text: `🔎 ${neRows} à traiter · bilan ancien`, disabled: false };
  if (left > 0) return { text: `🔎 ${left} à traiter`, disabled: false };
  const divergent = state.items.filter((i) => i.etat === "jugé divergent").length;
  return { text: divergent ? `🔎 tout traité · ${divergent} divergent${divergent > 1 ? "s" : ""}` : "🔎 tout validé", disabled: false };
}

export interface Decision {
  action: "valider" | "refuser";
  /** The gap's key; its number when the gap has none. */
  cle: string | number;
  ids: readonly string[];
  raison: string;
}

// The key names a file in the run's folder: anything but a plain token falls back to the number.
const SAFE_KEY = /^[A-Za-z0-9_-]{1,64}$/;

/** "decision-<key>.json"; a key that is not a plain token is replaced by the item's number. */
export function decisionFileName(cle: unknown, n: number): string {
  const key = typeof cle === "string" && SAFE_KEY.test(cle) ? cle : String(Math.trunc(Number.isFinite(n) ? n : 0));
  return `decision-${key}.json`;
}

/** Leaves the decision on a reader item for the bench. */
export function sendDecision(io: BenchIo, folder: string, n: number, decision: Decision, at: Date = new Date()): Promise<void> {
  const body = { action: decision.action, cle: decision.cle, ids: [...decision.ids], raison: decision.raison, at: at.toISOString() };
  return io.writeText(`${folder}/${decisionFileName(decision.cle, n)}`, JSON.stringify(body, null, 2));
}

export const DECISION_POLL_MS = 2000;
export const DECISION_WAIT_MS = 60_000;

/** Polls the reader state every 2 s until its `at` moves away from `before`, for at most 60 s or until cancelled. */
export async function waitForReaderAnswer(
  io: BenchIo,
  folder: string,
  before: string | null,
  sleep: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms)),
  cancelled: () => boolean = () => false,
): Promise<ReaderState | null> {
  let state: ReaderState | null = null;
  for (let waited = 0; waited < DECISION_WAIT_MS; waited += DECISION_POLL_MS) {
    await sleep(DECISION_POLL_MS);
    if (cancelled()) break;
    state = await readReaderState(io, folder).catch(() => null);
    if ((state?.at ?? null) !== before) return state;
  }
  return state;
}
