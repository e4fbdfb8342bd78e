// The catalog of a project's Velmora documents: refs then logs, each with its header and
// summary metadata. Collections are shared between concurrent callers and cached for a short
// while behind a folder watcher, since every project open and every first turn asks for one.
import { watch } from "$lib/bridge";
import { isPerfToggleOn } from "$lib/tuning";
import { errorText } from "./contextLoads";
import { parseDocMeta, type DocEntry } from "./docFormat";
import { baseName, isForbiddenPath, joinPath, listProjectDir, readText } from "./fileBridge";
import { pushMark, type DetailMark } from "./marks";

const MAX_READS_IN_FLIGHT = 32;
const CACHE_TTL_MS = 30_000;
const MAX_CACHE_ENTRIES = 8;
const ALWAYS_SKIPPED = new Set(["_archive", "old", ".Rproj.user"]);
const SKIPPED_FOR_REFS = new Set([...ALWAYS_SKIPPED, "log", "notes", "verify_logs", "todo"]);
const NOT_INDEXED = new Set(["_INDEX.md", "_INDEX_NOTES.md"]);

export const DOCS_FORBIDDEN_TEXT =
  "Documentation illisible : l’app ne lit que sous ton dossier personnel. Place le projet sous ce dossier pour la charger.";
export const DOCS_DENIED_TEXT = "Documentation illisible : lecture refusée.";

export class DocsReadFailure extends Error {
  readonly path: string;
  readonly forbidden: boolean;
  constructor(path: string, error: unknown) {
    const text = errorText(error);
    super(`Lecture Velmora impossible : ${path} — ${text}`);
    this.name = "DocsReadFailure";
    this.path = path;
    this.forbidden = /forbidden path/i.test(text) || isForbiddenPath(error);
  }
}

/** Missing files and folders are no failure: a project simply has no documentation there. */
export function isNotFoundError(err: unknown): boolean {
  const text = errorText(err);
  if (/forbidden|denied|permission|not allowed|scope/i.test(text)) return false;
  return /ENOENT|ENOTDIR|os error 2|os error 3|no such file|cannot find the (file|path)/i.test(text);
}

const normFolder = (folder: string) => folder.replace(/\\/g, "/").replace(/\/+$/, "");
const under = (path: string, folder: string) => {
  const p = normFolder(path);
  const f = normFolder(folder);
  return p === f || p.startsWith(f + "/");
};

/** Turns a read failure into the text to show, or null when a burst already showed it. */
export type DocsFailureReporter = (failure: DocsReadFailure, userMessage: string) => string | null;
// The user-error pipeline lives above the project's files and registers itself here.
let reportFailure: DocsFailureReporter = (_failure, userMessage) => userMessage;
export function setDocsFailureReporter(reporter: DocsFailureReporter): void {
  reportFailure = reporter;
}

const failures: Array<{ path: string; forbidden: boolean }> = [];
const reportedPaths = new Set<string>();

function recordFailure(failure: DocsReadFailure): void {
  failures.push({ path: failure.path, forbidden: failure.forbidden });
  if (reportedPaths.has(failure.path)) return;
  reportedPaths.add(failure.path);
  const userMessage = failure.forbidden ? DOCS_FORBIDDEN_TEXT : DOCS_DENIED_TEXT;
  const shown = reportFailure(failure, userMessage);
  if (shown) console.warn("[docs-catalog]", shown);
}

export const docsReadFailedUnder = (folder: string): boolean => failures.some((f) => under(f.path, folder));
export const docsForbiddenUnder = (folder: string): boolean => failures.some((f) => f.forbidden && under(f.path, folder));

function forgetFailuresUnder(folder: string): void {
  for (let i = failures.length - 1; i >= 0; i--) if (under(failures[i]!.path, folder)) failures.splice(i, 1);
}

/** Lets a read or listing error through as "nothing here" or a recorded failure; others propagate. */
function absorb(path: string, err: unknown): void {
  if (isNotFoundError(err)) return;
  if (err instanceof DocsReadFailure) return recordFailure(err);
  recordFailure(new DocsReadFailure(path, err));
}

const projectOf = (folder: string) => folder.replace(/[\\/]+doc[\\/]*$/, "");

async function walk(projectPath: string, folder: string, skipped: Set<string>, out: string[]): Promise<void> {
  let entries;
  try {
    entries = await listProjectDir(projectPath, folder);
  } catch (err) {
    absorb(folder, err);
    return;
  }
  for (const e of entries) {
    const path = joinPath(folder, e.name);
    if (e.isDirectory) {
      if (!skipped.has(e.name)) await walk(projectPath, path, skipped, out);
    } else if (e.name.toLowerCase().endsWith(".md")) out.push(path);
  }
}

async function pool<T, R>(items: readonly T[], work: (item: T) => Promise<R>): Promise<R[]> {
  const results = new Array<R>(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      results[i] = await work(items[i]!);
    }
  };
  await Promise.all(Array.from({ length: Math.min(MAX_READS_IN_FLIGHT, items.length) }, worker));
  return results;
}

/** The entry of one file, or null when it cannot be read. */
async function readEntry(projectPath: string, path: string, kind: DocEntry["kind"]): Promise<DocEntry | null> {
  try {
    const text = await readText(projectPath, path);
    return { filepath: path, filename: baseName(path), kind, meta: parseDocMeta(text) ?? {} };
  } catch (err) {
    absorb(path, err);
    return null;
  }
}

const asc = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

async function collectOnce(folder: string, marks: DetailMark[] | undefined, logLimit: number | undefined): Promise<DocEntry[]> {
  forgetFailuresUnder(folder);
  const projectPath = projectOf(folder);
  const refRoot = normFolder(joinPath(folder, "ref")) + "/";

  const refFiles: string[] = [];
  await walk(projectPath, folder, SKIPPED_FOR_REFS, refFiles);
  const refPaths = refFiles
    .filter((p) => !NOT_INDEXED.has(baseName(p)) && (normFolder(p).startsWith(refRoot) || baseName(p).startsWith("_")))
    .sort(asc);
  pushMark(marks, "docs_walk_refs", { count: refPaths.length });
  const refs = (await pool(refPaths, (p) => readEntry(projectPath, p, "refdoc"))).filter((e): e is DocEntry => e !== null);
  pushMark(marks, "docs_read_refs", { count: refs.length });

  const logPaths: string[] = [];
  await walk(projectPath, joinPath(folder, "log"), ALWAYS_SKIPPED, logPaths);
  logPaths.sort((a, b) => asc(b, a));
  pushMark(marks, "docs_walk_logs", { count: logPaths.length });
  const limit = logLimit === undefined ? logPaths.length : Math.max(0, logLimit);
  let unreadLog = false;
  const read = await pool(logPaths.slice(0, limit), async (p) => {
    const entry = await readEntry(projectPath, p, "log");
    if (!entry) unreadLog = true;
    return entry;
  });
  if (logLimit !== undefined && unreadLog) return collectOnce(folder, marks, undefined);
  const logs = [
    ...read.filter((e): e is DocEntry => e !== null),
    ...logPaths.slice(limit).map((p): DocEntry => ({ filepath: p, filename: baseName(p), kind: "log", meta: {} })),
  ];
  pushMark(marks, "docs_read_logs", { count: logs.length });
  return [...refs, ...logs];
}

interface CacheEntry {
  generation: number;
  result: DocEntry[] | null;
  storedAt: number;
  watching: boolean;
  stop: (() => void) | null;
}

const inflight = new Map<string, Promise<DocEntry[]>>();
const cache = new Map<string, CacheEntry>();

const copy = (entries: readonly DocEntry[]): DocEntry[] => entries.map((e) => ({ ...e, meta: { ...e.meta } }));

function stopAllWatchers(): void {
  for (const entry of cache.values()) entry.stop?.();
  cache.clear();
}

function cacheEntry(key: string, folder: string): CacheEntry {
  const existing = cache.get(key);
  if (existing) return existing;
  while (cache.size >= MAX_CACHE_ENTRIES) {
    const [oldestKey, oldest] = cache.entries().next().value!;
    oldest.stop?.();
    cache.delete(oldestKey);
  }
  const entry: CacheEntry = { generation: 0, result: null, storedAt: 0, watching: false, stop: null };
  cache.set(key, entry);
  watch(
    folder,
    () => {
      entry.generation += 1;
      entry.result = null;
    },
    { recursive: true },
  ).then(
    (stop) => {
      if (cache.get(key) !== entry) return stop();
      entry.stop = stop;
      entry.watching = true;
    },
    () => console.warn("[docs-catalog] surveillance indisponible, collecte sans cache"),
  );
  return entry;
}

/**
 * The catalog of a documentation folder, refs first then logs. With a log limit only the newest
 * logs have their metadata read; the others come with an empty `meta`.
 */
export async function collectDocs(
  folder: string,
  marks?: DetailMark[],
  caller = "inconnu",
  logLimit?: number,
): Promise<DocEntry[]> {
  void caller;
  if (!isPerfToggleOn("perf_docs_catalog_sharing")) {
    stopAllWatchers();
    return collectOnce(folder, marks, logLimit);
  }
  const key = `${normFolder(folder).toLowerCase()}|${logLimit ?? "all"}`;
  const shared = inflight.get(key);
  if (shared) {
    pushMark(marks, "docs_shared_wait", { label: "Catalogue · collecte partagée en cours" });
    return copy(await shared);
  }
  const entry = cacheEntry(key, folder);
  if (entry.watching && entry.result && Date.now() - entry.storedAt < CACHE_TTL_MS) return copy(entry.result);
  const generation = entry.generation;
  const run = collectOnce(folder, marks, logLimit);
  inflight.set(key, run);
  try {
    const result = await run;
    if (entry.watching && entry.generation === generation && cache.get(key) === entry) {
      entry.result = result;
      entry.storedAt = Date.now();
    }
    return copy(result);
  } finally {
    inflight.delete(key);
  }
}

/** The catalog for a first turn: newest logs only. */
export const collectDocsForCatalog = (folder: string, marks?: DetailMark[], logLimit = 5): Promise<DocEntry[]> =>
  collectDocs(folder, marks, "buildDocsCatalog", logLimit);

export function emptyCatalogNotice(folder: string): string {
  if (docsReadFailedUnder(folder)) return `${unreadableSentence(folder)} Le chat reste disponible.`;
  return "Aucun doc velmora dans doc/ — le navigateur de docs est vide (le chat reste disponible).";
}

function unreadableSentence(folder: string): string {
  return docsForbiddenUnder(folder) ? DOCS_FORBIDDEN_TEXT : DOCS_DENIED_TEXT;
}

export function resetDocsCatalogForTests(): void {
  stopAllWatchers();
  inflight.clear();
  failures.length = 0;
  reportedPaths.clear();
}
