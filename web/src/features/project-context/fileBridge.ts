// File access for the project context: the back end's scoped commands (deny-list, grants,
// consent) for the tools, and for the page's own reads the shell's file service first, the
// scoped commands where the shell refuses the path.
import { invoke } from "$lib/bridge";
import { errorText } from "./contextLoads";

export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
}

export const isForbiddenPath = (err: unknown): boolean => /forbidden path/i.test(errorText(err));

// No project is the empty string: the grants given without a project are filed under it.
const scoped = (projectPath: string, targetPath: string) => ({ projectPath: projectPath || "", targetPath });

/** Scoped commands answer with a record ({kind, path, …}); callers get an Error with its text. */
function asError(err: unknown, fallback?: unknown): Error {
  if (err instanceof Error) return err;
  const text = errorText(err);
  const error = new Error(fallback !== undefined ? `${errorText(fallback)} — ${text}` : text);
  const record = scopedError(err);
  return record ? Object.assign(error, { scoped: record }) : error;
}

// --- scoped error records and their texts ----------------------------------------------------

export interface ScopedError {
  kind: "denied" | "needs_consent" | "not_found" | "too_large" | "io" | string;
  path?: string;
  reason?: string;
  op?: string;
  size_bytes?: number;
  max_bytes?: number;
  message?: string;
}

/** A scoped command's refusal record, given as the object or its JSON text; null for anything else. */
export function scopedError(err: unknown): ScopedError | null {
  let value: unknown = err;
  if (typeof err === "string" && err.startsWith("{")) {
    try {
      value = JSON.parse(err);
    } catch {
      return null;
    }
  }
  if (value instanceof Error) return (value as Error & { scoped?: ScopedError }).scoped ?? null;
  return value && typeof value === "object" && typeof (value as ScopedError).kind === "string" ? (value as ScopedError) : null;
}

export const CONSENT_MISMATCH_TEXT = (path: string) =>
  `Accès refusé après consentement pour ${path} — le chemin autorisé et le chemin réellement accédé diffèrent (chemin non ancré ?). Vérifie le chemin transmis, il n'y a aucune validation en attente.`;

/** The French text of a file failure: scoped records by kind, anything else as its message. */
export function formatFileError(err: unknown): string {
  const e = scopedError(err);
  if (!e) return errorText(err);
  const path = e.path ?? "";
  switch (e.kind) {
    case "denied":
      return [
        `Refus capabilities (scope fs de l'application et deny-list fichiers) : ${path}`,
        e.reason ?? "",
        "Aucun consent ne lève cette restriction — path classé secret/sensible.",
      ].join("\n");
    case "not_found":
      return `Fichier introuvable : ${path}`;
    case "too_large":
      return `Fichier trop volumineux (${e.size_bytes} octets, max ${e.max_bytes}) : ${path}`;
    case "io":
      return `Erreur I/O sur ${path} : ${e.message ?? ""}`;
    case "needs_consent":
      return CONSENT_MISMATCH_TEXT(path);
    default:
      return errorText(err);
  }
}

// --- Base64 -----------------------------------------------------------------------------------

/** Standard Base64, converted in slices so a large array does not exhaust the argument stack. */
export function bytesToBase64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 32_768) text += String.fromCharCode(...bytes.subarray(i, i + 32_768));
  return btoa(text);
}

export function base64ToBytes(b64: string): Uint8Array {
  const text = atob(b64);
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
  return out;
}

// --- consent ----------------------------------------------------------------------------------

export type ConsentOp = "read" | "write" | "exists";

export interface ConsentRequest {
  path: string;
  op: ConsentOp;
  projectPath: string | null;
  convId: string | null;
  /** A request that covers several files. */
  paths?: string[];
  /** May only be granted once. */
  temporaryOnly?: boolean;
}

export type ConsentDecision = { kind: "reject" } | { kind: "once" } | { kind: "grant_file" } | { kind: "grant_dir"; dir: string };

interface PendingConsent {
  request: ConsentRequest;
  settle(decision: ConsentDecision): void;
}

export interface ConsentQueueState {
  current: ConsentRequest | null;
  queue: ConsentRequest[];
}

/** What the bridge needs of the tabs: the holder of a conversation (its trust mode) and reviewer roles. */
export interface ConsentHost {
  tabOf(convId: string): { trustMode: boolean } | null;
  isReviewer(convId: string): boolean;
  /** The user handed this file to the conversation (dropped it, approved its read): reading it needs no second question. */
  handedOver?(convId: string, path: string): boolean;
}

let host: ConsentHost = { tabOf: () => null, isReviewer: () => false };
export function configureConsentHost(next: ConsentHost): void {
  host = next;
}

export const REVIEWER_CONSENT_TEXT =
  "reviewer_read_only: pièce inaccessible sans consentement FS ; signaler ce manque au principal, aucun droit supplémentaire accordé.";
export const closedTabConsentText = (convId: string, path: string) =>
  `Consentement FS impossible à demander : aucun onglet ne porte la conversation ${convId} (chemin ${path}). Rouvre la conversation puis relance l'opération.`;

// One request shown at a time, page-wide, the rest in arrival order.
let current: PendingConsent | null = null;
const waiting: PendingConsent[] = [];
const listeners = new Set<(state: ConsentQueueState) => void>();
const snapshot = (): ConsentQueueState => ({ current: current?.request ?? null, queue: waiting.map((p) => p.request) });
const notify = () => {
  const state = snapshot();
  for (const l of listeners) l(state);
};

export const consentQueue = {
  subscribe(listener: (state: ConsentQueueState) => void): () => void {
    listeners.add(listener);
    listener(snapshot());
    return () => listeners.delete(listener);
  },
  /** Settles the current request and shows the next one. */
  decide(decision: ConsentDecision): void {
    const settled = current;
    current = waiting.shift() ?? null;
    settled?.settle(decision);
    notify();
  },
};

export async function requestConsent(request: ConsentRequest): Promise<ConsentDecision> {
  const { convId } = request;
  if (convId && host.isReviewer(convId)) throw new Error(REVIEWER_CONSENT_TEXT);
  // Trust comes only from the tab that holds the conversation, never from the active tab.
  let tab: { trustMode: boolean } | null = null;
  if (convId) {
    try {
      tab = host.tabOf(convId);
    } catch {
      tab = null;
    }
    if (!tab) throw new Error(closedTabConsentText(convId, request.path));
    if (tab.trustMode === true) return { kind: "once" };
    if (request.op !== "write" && !request.paths && host.handedOver?.(convId, request.path)) return { kind: "once" };
  }
  return new Promise<ConsentDecision>((settle) => {
    const pending = { request, settle };
    if (current) waiting.push(pending);
    else current = pending;
    notify();
  });
}

export function resetConsentForTests(): void {
  current = null;
  waiting.length = 0;
  host = { tabOf: () => null, isReviewer: () => false };
  notify();
}

// --- operations -------------------------------------------------------------------------------

/** Given to an operation started by a conversation's tool: consent may then be asked. */
export interface ConsentContext {
  convId: string | null;
}

const refusedText = (op: string, path: string) =>
  op === "write" ? `L'utilisateur a refusé l'écriture sur ${path}.` : `L'utilisateur a refusé l'accès en lecture à ${path}.`;

async function applyGrant(projectPath: string, path: string, decision: ConsentDecision): Promise<void> {
  const target = decision.kind === "grant_dir" ? decision.dir : path;
  try {
    await invoke("fs_permissions_grant", { input: { project_path: projectPath || "", target_path: target, kind: decision.kind === "grant_dir" ? "dir" : "file" } });
  } catch (err) {
    // A folder too broad to grant reaches the model in the back end's words.
    throw new Error(errorText(err));
  }
}

// Where the agent's write policy lets it write without asking (the user's Desktop, Documents and
// Downloads folders, /tmp): registered by the write guards.
let freeWritePlaces: () => Promise<readonly string[]> = async () => [];
export function configureFreeWritePlaces(places: () => Promise<readonly string[]>): void {
  freeWritePlaces = places;
}

const isUnder = (path: string, folder: string): boolean => {
  const f = folder.replace(/\/+$/, "");
  return !!f && (path === f || path.startsWith(`${f}/`));
};

const tidyPath = (path: string): string => path.replace(/\/(?:\.?\/)+/g, "/").replace(/\/+$/, "");

/**
 * A write in one of those places, to the very path the tool named (the scoped command reports the
 * path with every link resolved: no link stood on the way), needs no card: the file is granted,
 * so the tool may read back what it wrote. A link met anywhere is asked, with the path it leads to.
 */
async function writesFreely(target: string, real: string, convId: string | null): Promise<boolean> {
  // A reviewer writes nothing: its request gets the reviewer's refusal.
  if (tidyPath(target) !== tidyPath(real) || (convId && host.isReviewer(convId))) return false;
  const places = await freeWritePlaces().catch(() => []);
  return places.some((f) => isUnder(tidyPath(real), f));
}

/** The scoped command, and on a consent refusal the user's decision, one grant and one retry. */
async function withConsent<T>(projectPath: string, call: () => Promise<T>, consent: ConsentContext, target?: string): Promise<T> {
  let first: unknown;
  try {
    return await call();
  } catch (err) {
    first = err;
  }
  const e = scopedError(first);
  if (!e) throw asError(first);
  if (e.kind !== "needs_consent") throw new Error(formatFileError(e));
  const path = e.path ?? "";
  const op = (e.op as ConsentOp) ?? "read";
  const decision: ConsentDecision =
    op === "write" && target !== undefined && (await writesFreely(target, path, consent.convId))
      ? { kind: "grant_file" }
      : await requestConsent({ path, op, projectPath: projectPath || null, convId: consent.convId });
  if (decision.kind === "reject") throw new Error(refusedText(op, path));
  await applyGrant(projectPath, path, decision);
  try {
    return await call();
  } catch (second) {
    throw new Error(formatFileError(second));
  } finally {
    if (decision.kind === "once")
      await invoke("fs_permissions_revoke", { projectPath: projectPath || "", targetPath: path, kind: "file" }).catch(() => undefined);
  }
}

/**
 * A tool's operation (one with a consent context) goes to the scoped command alone: the path, and
 * any link met on it, is judged by the project's grants and the deny-list, with the user's consent,
 * never by the shell's home-wide scope. The page's own reads try the shell first, and the scoped
 * command where the shell refuses the path (outside its scope, a link on the way).
 */
async function bridged<T>(shell: () => Promise<T>, backEnd: () => Promise<T>, consent?: ConsentContext, projectPath = "", target?: string): Promise<T> {
  if (consent) return withConsent(projectPath, backEnd, consent, target);
  try {
    return await shell();
  } catch (err) {
    if (!isForbiddenPath(err)) throw asError(err);
    try {
      return await backEnd();
    } catch (second) {
      // Keep the shell's refusal in the text: callers tell "outside the personal folder" apart.
      throw asError(second, err);
    }
  }
}

/** Reads a text file; with a consent context, a path needing consent is asked to the user. */
export function readText(projectPath: string, path: string, consent?: ConsentContext): Promise<string> {
  return bridged(
    () => invoke<string>("plugin:fs|read_text_file", { path }),
    () => invoke<string>("read_file_scoped", scoped(projectPath, path)),
    consent,
    projectPath,
  );
}

export function readBytes(projectPath: string, path: string, consent?: ConsentContext): Promise<Uint8Array> {
  return bridged(
    async () => Uint8Array.from((await invoke<number[]>("plugin:fs|read_file", { path })) ?? []),
    async () => base64ToBytes(await invoke<string>("read_file_scoped_b64", scoped(projectPath, path))),
    consent,
    projectPath,
  );
}

export async function writeText(projectPath: string, path: string, text: string, consent?: ConsentContext): Promise<void> {
  await bridged(
    () => invoke("plugin:fs|write_text_file", { path, contents: text }),
    () => invoke("write_file_scoped", { ...scoped(projectPath, path), content: text }),
    consent,
    projectPath,
    path,
  );
}

/** Writes through the back end's scoped command only, which also makes the file's missing folders. */
export async function writeTextScoped(projectPath: string, path: string, text: string, consent?: ConsentContext): Promise<void> {
  const call = () => invoke("write_file_scoped", { ...scoped(projectPath, path), content: text });
  if (consent) return void (await withConsent(projectPath, call, consent, path));
  try {
    await call();
  } catch (err) {
    throw scopedError(err) ? new Error(formatFileError(err)) : asError(err);
  }
}

export async function writeBytes(projectPath: string, path: string, bytes: Uint8Array, consent?: ConsentContext): Promise<void> {
  await bridged(
    () => invoke("plugin:fs|write_file", { path, data: Array.from(bytes) }),
    () => invoke("write_file_scoped", { ...scoped(projectPath, path), content: bytesToBase64(bytes), base64: true }),
    consent,
    projectPath,
    path,
  );
}

/** Up to `length` bytes from `offset` and the file's size: the back end's ranged read, for files too large to read whole. */
export async function readBytesRange(projectPath: string, path: string, offset: number, length: number): Promise<{ size: number; bytes: Uint8Array }> {
  try {
    const slice = await invoke<{ size_bytes: number; data: string }>("read_file_scoped_range_b64", { ...scoped(projectPath, path), offset, length });
    return { size: Number(slice.size_bytes), bytes: base64ToBytes(slice.data) };
  } catch (err) {
    throw asError(err);
  }
}

/** Bytes asked of the ranged read at a time: below its own bound, so every answer is whole. */
export const RANGE_CHUNK = 4 * 1024 * 1024;

export interface FileHead {
  /** The file's size when the read began. */
  size: number;
  /** Its first min(size, limit) bytes. */
  bytes: Uint8Array;
}

export const shortReadText = (path: string, got: number, wanted: number) =>
  `Lecture incomplète de ${path} : ${got} octets reçus sur ${wanted} attendus (fichier tronqué ou modifié pendant la lecture) ; rien n'est profilé sur une lecture partielle.`;
export const changedDuringReadText = (path: string, before: number, after: number) =>
  `Lecture de ${path} interrompue : sa taille est passée de ${before} à ${after} octets pendant la lecture.`;

type RangeCall = (offset: number, length: number) => Promise<{ size_bytes: number; data: string }>;

async function readHeadOnce(path: string, limit: number, call: RangeCall): Promise<FileHead> {
  const first = await call(0, Math.min(limit, RANGE_CHUNK));
  const size = Number(first.size_bytes);
  const wanted = Math.min(size, limit);
  const head = base64ToBytes(first.data);
  if (head.length >= wanted) return { size, bytes: head.subarray(0, wanted) };
  if (!head.length) throw new Error(shortReadText(path, 0, wanted));
  const out = new Uint8Array(wanted);
  out.set(head);
  let filled = head.length;
  while (filled < wanted) {
    const slice = await call(filled, Math.min(RANGE_CHUNK, wanted - filled));
    if (Number(slice.size_bytes) !== size) throw new Error(changedDuringReadText(path, size, Number(slice.size_bytes)));
    const bytes = base64ToBytes(slice.data);
    if (!bytes.length) throw new Error(shortReadText(path, filled, wanted));
    out.set(bytes.subarray(0, wanted - filled), filled);
    filled += Math.min(bytes.length, wanted - filled);
  }
  return { size, bytes: out };
}

/**
 * The first `limit` bytes of a file (all of it when smaller) by ranged reads, in slices, with the
 * file's size: never a whole large file in one answer. A tool reads through the back end's scoped
 * ranged read (deny-list, grants, consent); the page's own read tries the shell's first. A
 * read that returns fewer bytes than the file holds is an error naming it, never a shorter file.
 */
export function readFileHead(projectPath: string, path: string, limit: number, consent?: ConsentContext): Promise<FileHead> {
  const shellRange: RangeCall = (offset, length) => invoke("plugin:fs|read_file", { path, options: { offset, length } });
  const scopedRange: RangeCall = (offset, length) => invoke("read_file_scoped_range_b64", { ...scoped(projectPath, path), offset, length });
  return bridged(
    () => readHeadOnce(path, limit, shellRange),
    async () => {
      try {
        return await readHeadOnce(path, limit, scopedRange);
      } catch (err) {
        throw scopedError(err) && !consent ? new Error(formatFileError(err)) : err;
      }
    },
    consent,
    projectPath,
  );
}

export function listProjectDir(projectPath: string, path: string, consent?: ConsentContext): Promise<DirEntry[]> {
  return bridged(
    () => invoke<DirEntry[]>("plugin:fs|read_dir", { path }),
    () => invoke<DirEntry[]>("read_dir_scoped", scoped(projectPath, path)),
    consent,
    projectPath,
  ).then((entries) =>
    (entries ?? []).map((e: any) => ({
      name: String(e.name),
      isFile: e.isFile === true || e.is_file === true,
      isDirectory: e.isDirectory === true || e.is_directory === true,
      isSymlink: e.isSymlink === true,
    })),
  );
}

export interface PathStatus {
  isFile: boolean;
  isDirectory: boolean;
  size: number;
  /** Modification time in milliseconds. */
  mtime: number;
  /** Permission bits (0o7777), 0 when unknown. */
  mode?: number;
}

/** The shell's status of a path; the back end has no scoped twin, so a refused path throws. */
export async function statPath(path: string): Promise<PathStatus> {
  const s = await invoke<Partial<PathStatus>>("plugin:fs|stat", { path }).catch((err) => {
    throw asError(err);
  });
  return { isFile: s?.isFile === true, isDirectory: s?.isDirectory === true, size: Number(s?.size ?? 0), mtime: Number(s?.mtime ?? 0), mode: Number(s?.mode ?? 0) };
}

/** Never asks: a denied or unconsented path answers false; other failures are passed on. */
export async function safeExists(projectPath: string, path: string): Promise<boolean> {
  try {
    return (await invoke<boolean>("plugin:fs|exists", { path })) === true;
  } catch (err) {
    if (!isForbiddenPath(err)) throw asError(err);
  }
  try {
    return (await invoke<boolean>("exists_scoped", scoped(projectPath, path))) === true;
  } catch (err) {
    const e = scopedError(err);
    if (e?.kind === "denied" || e?.kind === "needs_consent") return false;
    throw e ? new Error(formatFileError(e)) : asError(err);
  }
}

export const joinPath = (folder: string, name: string): string => {
  const sep = folder.includes("\\") && !folder.includes("/") ? "\\" : "/";
  return folder.endsWith("/") || folder.endsWith("\\") ? folder + name : folder + sep + name;
};

export const baseName = (path: string): string => path.replace(/\\/g, "/").replace(/\/+$/, "").split("/").pop() ?? "";
