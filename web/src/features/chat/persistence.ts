// The page's half of the conversation store: metas of every conversation, a bounded set of
// bodies, snapshots of the chat turned into writes by a debounce and a throttle, a write queue
// that spaces the commands, and deltas instead of whole bodies whenever the last sent state
// allows it. Everything runs on the page's one thread.
import { invoke, currentLabel } from "$lib/bridge";
import { jsonLength } from "$lib/jsonLength";
import { runInSlices, runWhole } from "$lib/ui/slices";
import { isPerfOn, storageGet, storageJson, storageSet } from "./env";
import { ports, configureChatPorts, type ConversationsPort } from "./ports";
import {
  STORAGE_KEYS,
  advanceMessageCounter,
  collectLegacyConversations,
  collectImageIds,
  legacyShards,
  peekNextMsgId,
  renameConversation,
  type ConversationRecord,
} from "./records";
import { SaveStates } from "./savePlan";
import { reasoningSnapshot } from "./reasoning";

export const MAX_RESIDENT_BODIES = 24;
export const MAX_RESIDENT_BODY_BYTES = 33_554_432;
export const STREAMING_CHECKPOINT_INTERVAL_MS = 5000;
export const SAVE_DEBOUNCE_MS = 300;
export const PER_CONV_WRITE_GAP_MS = 4000;
export const ANY_WRITE_GAP_MS = 1000;
const LATENCIES_KEPT = 12;
const RESTORE_ON_RELOAD_KEY = "zentrova.restoreOnReload";
const UNTITLED = "Nouvelle conversation";

export type ConversationBody = ConversationRecord;

export interface ConvMeta {
  convId: string;
  title: string;
  titleSource?: string;
  model?: string;
  messageIndex: number;
  messageCount: number;
  savedAt: number;
  lastMessageAt: number;
  starred?: boolean;
  archived?: boolean;
  projectPath?: string;
  reviewerRole?: string;
}

export interface ConversationSummary {
  convId: string;
  title: string;
  model?: string;
  messageCount: number;
  savedAt: number;
  lastMessageAt: number;
  starred: boolean;
  archived: boolean;
  titleSource?: string;
}

export interface InFlightSave {
  convId: string;
  issuedAt: number;
  bytes: number;
}

const TURN_TYPES = new Set(["user", "assistant", "tool"]);
const isTurn = (m: any) => TURN_TYPES.has(m?.type);
const errText = (err: unknown) => (typeof err === "string" ? err : err instanceof Error ? err.message : String(err));

// ---- State ----

let metas = new Map<string, ConvMeta>();
// The listing made of the list records, kept while none of them changes.
let listing: ConversationSummary[] | null = null;
const setMeta = (convId: string, meta: ConvMeta): void => {
  listing = null;
  metas.set(convId, meta);
};
const bodies = new Map<string, { body: ConversationBody; size: number }>();
const restorePins = new Set<string>();
let pinPredicate: ((convId: string) => boolean) | null = null;
let changeListener: (() => void) | null = null;
let lazyBodies = true;

interface Pending {
  snapshot: ConversationBody | null;
  debounce?: ReturnType<typeof setTimeout>;
  throttle?: ReturnType<typeof setTimeout>;
}
const pending = new Map<string, Pending>();
const lastFlushAt = new Map<string, number>();

const saveStates = new SaveStates();
const writeQueue = new Map<string, ConversationBody>();
const lastWriteAt = new Map<string, number>();
let lastAnyWriteAt: number | null = null;
let pumpTimer: ReturnType<typeof setTimeout> | null = null;
let unloadArmed = false;

const inFlight: InFlightSave[] = [];
const latencies: number[] = [];
const tracked = new Set<{ convId: string; done: Promise<unknown> }>();
const loading = new Map<string, Promise<ConversationBody | null>>();

let indexReady = false;
let hydration: Promise<void> | null = null;
let migration: Promise<void> | null = null;

// ---- Titles and metas ----

/** The provisional title of a conversation: the first line of its first user message. */
export function autoTitleOf(messages: readonly any[]): string {
  const first = messages.find((m) => m?.type === "user" && typeof m.content === "string" && m.content.trim());
  if (!first) return UNTITLED;
  const line = (first.content as string).trim().split("\n")[0]!.replace(/\s+/g, " ").trim();
  return line.length > 60 ? line.slice(0, 59) + "…" : line;
}

export function metaOf(body: ConversationBody): ConvMeta {
  const messages = Array.isArray(body.messages) ? body.messages : [];
  const meta: ConvMeta = {
    convId: body.convId,
    title: body.title,
    messageIndex: body.messageIndex ?? 0,
    messageCount: messages.filter(isTurn).length,
    savedAt: body.savedAt,
    lastMessageAt: (body.lastMessageAt as number | undefined) ?? lastMessageAtOf(messages, body.savedAt),
  };
  if (body.titleSource !== undefined) meta.titleSource = body.titleSource;
  if (body.model !== undefined) meta.model = body.model as string;
  if (body.starred) meta.starred = true;
  if (body.archived) meta.archived = true;
  if (body.projectPath) meta.projectPath = body.projectPath as string;
  if (body.reviewerRole !== undefined) meta.reviewerRole = body.reviewerRole as string;
  return meta;
}

function lastMessageAtOf(messages: readonly any[], fallback: number): number {
  let best: number | null = null;
  for (const m of messages) if (typeof m?.receivedAt === "number" && (best === null || m.receivedAt > best)) best = m.receivedAt;
  return best ?? fallback;
}

// ---- Body cache ----

/**
 * Twice the length of the value's JSON text (two bytes a character), escapes left out; 0 when
 * it cannot be written. Counted without writing the text.
 */
export const estimatePayloadBytes = (body: unknown): number => runWhole(payloadSizeSteps(body));

/** The estimate above, a body's messages counted one step each. */
function* payloadSizeSteps(body: unknown): Generator<void, number> {
  try {
    const messages = (body as { messages?: unknown } | null)?.messages;
    if (!Array.isArray(messages) || Array.isArray(body)) return 2 * (jsonLength(body, false) ?? 0);
    let chars = jsonLength({ ...(body as object), messages: [] }, false)!;
    for (let i = 0; i < messages.length; i++) {
      chars += (jsonLength(messages[i], false) ?? 4) + (i > 0 ? 1 : 0);
      yield;
    }
    return 2 * chars;
  } catch {
    return 0;
  }
}

function isPinned(convId: string): boolean {
  if (restorePins.has(convId)) return true;
  try {
    return pinPredicate?.(convId) === true;
  } catch {
    return false;
  }
}

function residentBytes(): number {
  let total = 0;
  for (const entry of bodies.values()) total += entry.size;
  return total;
}

/**
 * Keeps a body resident, then drops the least recently used ones past the bounds. Its size is
 * counted in slices, the page free between them (a long conversation held as reactive state is
 * slow to read through); until then it counts as its previous version did.
 */
function putBody(body: ConversationBody): void {
  const entry = { body, size: bodies.get(body.convId)?.size ?? 0 };
  bodies.delete(body.convId);
  bodies.set(body.convId, entry);
  runInSlices(payloadSizeSteps(body), (size) => {
    entry.size = size;
    if (bodies.get(body.convId) === entry) trimBodies(body.convId);
  });
}

function trimBodies(kept: string): void {
  if (!lazyBodies) return;
  let bytes = residentBytes();
  for (const [id, entry] of bodies) {
    if (bodies.size <= MAX_RESIDENT_BODIES && bytes <= MAX_RESIDENT_BODY_BYTES) break;
    if (id === kept || isPinned(id)) continue;
    bodies.delete(id);
    bytes -= entry.size;
  }
}

/** Drops a resident body (a tab going to sleep); its meta stays. */
export function evictConversationBody(convId: string): void {
  bodies.delete(convId);
}

export async function ensureConversationBodyLoaded(convId: string): Promise<ConversationBody | null> {
  if (!convId) return null;
  const resident = bodies.get(convId);
  if (resident) {
    bodies.delete(convId);
    bodies.set(convId, resident);
    return resident.body;
  }
  const running = loading.get(convId);
  if (running) return running;
  const load = (async () => {
    try {
      const answer = await invoke<any>("conv_load_one", { convId });
      if (!answer || !Array.isArray(answer.messages)) return null;
      // A body persisted meanwhile is newer than the file's.
      const now = bodies.get(convId);
      if (now) return now.body;
      const body = { ...answer, version: 4 } as ConversationBody;
      putBody(body);
      setMeta(convId, metaOf(body));
      // The file as read is the base of the next write's delta: opening a conversation, or a
      // first change to it, sends what changed rather than the whole body again.
      if (!writeQueue.has(convId) && ![...tracked].some((t) => t.convId === convId)) saveStates.prime(answer);
      return body;
    } catch (err) {
      console.warn("[chat] conv_load_one failed:", convId, err);
      return null;
    } finally {
      loading.delete(convId);
    }
  })();
  loading.set(convId, load);
  return load;
}

export async function preloadConversationBodies(convIds: readonly string[]): Promise<void> {
  const ids = convIds.filter((id) => typeof id === "string" && id);
  for (const id of ids) restorePins.add(id);
  try {
    await Promise.all(ids.map((id) => ensureConversationBodyLoaded(id)));
  } finally {
    for (const id of ids) restorePins.delete(id);
  }
}

// ---- Snapshots ----

export interface SaveArgs {
  convId: string;
  messageIndex: number;
  messages: readonly any[];
  model: string;
  systemPrompt: string;
  injectedDocs?: readonly unknown[];
  codexEnabled?: boolean;
  trustMode?: boolean;
  projectPath?: string;
  keFixExecutor?: boolean;
  userContext?: string;
  managerLoopActive?: boolean;
  runBashCwd?: string | null;
  chirurgienModeActive?: boolean;
}

/** Restore sanitizing: unfinished tool calls go (a pending ask_user gate stays), ids are made unique. */
// A stored text part list keeps its texts; anything else that is not text becomes its JSON text.
function contentAsText(content: unknown): string {
  if (typeof content === "string") return content;
  if (content === null || content === undefined) return "";
  if (Array.isArray(content)) {
    const texts = content.filter((p) => typeof p?.text === "string").map((p) => p.text as string);
    if (texts.length) return texts.join("\n");
  }
  if (typeof content === "object") {
    try {
      return JSON.stringify(content) ?? "";
    } catch {
      return "";
    }
  }
  return String(content);
}

/** Messages as the transcript can draw them: records only, each with text content. */
function coerceRestored(messages: unknown): any[] {
  if (!Array.isArray(messages)) return [];
  const records = messages.filter((m) => m !== null && typeof m === "object" && !Array.isArray(m));
  if (records.length < messages.length) console.warn("[chat] messages illisibles ignorés à la restauration:", messages.length - records.length);
  return records.map((m) => ("content" in m && typeof m.content !== "string" ? { ...m, content: contentAsText(m.content) } : m));
}

export function sanitizeRestoredMessages(stored: unknown): any[] {
  const messages = coerceRestored(stored);
  const unfinished = new Set(["pending", "running", "pending_approval", "streaming"]);
  const kept = messages.filter((m) => {
    if (m?.type !== "tool") return true;
    const status = m.toolEvent?.status;
    if (!unfinished.has(status)) return true;
    return m.toolEvent?.name === "ask_user" && status === "pending_approval";
  });
  let next = 1 + Math.max(0, ...kept.map((m) => (typeof m?.id === "number" && Number.isFinite(m.id) ? m.id : 0)));
  const seen = new Set<number>();
  return kept.map((m) => {
    const id = m?.id;
    if (typeof id === "number" && Number.isFinite(id) && !seen.has(id)) {
      seen.add(id);
      return m;
    }
    const renumbered = { ...m, id: next++ };
    seen.add(renumbered.id);
    return renumbered;
  });
}

function withoutStreaming(m: any): any {
  if (!m?.streaming) return m;
  const { streaming: _s, ...rest } = m;
  return rest;
}

function snapshotMessages(messages: readonly any[], checkpoint: boolean): any[] {
  if (!checkpoint) return messages.filter((m) => !m?.streaming && !m?.ephemeral && !m?.hidden).map(withoutStreaming);
  const visible = sanitizeRestoredMessages(messages).filter((m) => !m?.ephemeral && !m?.hidden);
  let lastAssistant = -1;
  visible.forEach((m, i) => m?.type === "assistant" && (lastAssistant = i));
  return visible.map((m, i) =>
    i === lastAssistant && m.streaming ? { ...withoutStreaming(m), interrupted: true, stopReason: "internal_abort" } : withoutStreaming(m),
  );
}

function cancelTimers(convId: string): void {
  const entry = pending.get(convId);
  if (!entry) return;
  if (entry.debounce) clearTimeout(entry.debounce);
  if (entry.throttle) clearTimeout(entry.throttle);
  entry.debounce = undefined;
  entry.throttle = undefined;
}

function dropPending(convId: string): void {
  cancelTimers(convId);
  pending.delete(convId);
}

/** Builds the snapshot of a save; null when the messages hold no turn (then nothing is written). */
function snapshot(args: SaveArgs, checkpoint: boolean): ConversationBody | null {
  const messages = snapshotMessages(args.messages, checkpoint);
  const id = args.convId;
  if (!messages.some(isTurn)) {
    dropPending(id);
    if ((metas.has(id) || bodies.has(id)) && !conversationExists(id)) {
      forgetConversation(id);
      void sendDelete(id);
    }
    return null;
  }
  const meta = metas.get(id);
  const resident = bodies.get(id)?.body;
  const auto = autoTitleOf(messages);
  const keepMeta = !!meta && (meta.titleSource !== undefined || meta.title !== auto);
  const now = Date.now();
  const body: ConversationBody = {
    version: 4,
    convId: id,
    title: keepMeta ? meta!.title : auto,
    messageIndex: args.messageIndex,
    messages,
    nextMsgId: peekNextMsgId(),
    savedAt: now,
  };
  if (keepMeta && meta!.titleSource !== undefined) body.titleSource = meta!.titleSource;
  if (body.titleSource === "llm" && resident?.titleModel) body.titleModel = resident.titleModel;
  body.model = args.model;
  body.lastMessageAt = lastMessageAtOf(messages, now);
  body.systemPrompt = args.systemPrompt;
  if (args.userContext) body.userContext = args.userContext;
  if (args.injectedDocs && args.injectedDocs.length) body.injectedDocs = [...args.injectedDocs];
  if (args.codexEnabled) body.codexEnabled = true;
  if (args.trustMode) body.trustMode = true;
  if (args.keFixExecutor) body.keFixExecutor = true;
  if (args.managerLoopActive) body.managerLoopActive = true;
  if (args.chirurgienModeActive) body.chirurgienModeActive = true;
  if (args.projectPath) body.projectPath = args.projectPath;
  if (args.runBashCwd) body.runBashCwd = args.runBashCwd;
  Object.assign(body, reasoningSnapshot(id));
  return body;
}

function flushSave(convId: string): void {
  const entry = pending.get(convId);
  const body = entry?.snapshot;
  pending.delete(convId);
  if (entry) {
    if (entry.debounce) clearTimeout(entry.debounce);
    if (entry.throttle) clearTimeout(entry.throttle);
  }
  if (!body) return;
  try {
    const meta = metas.get(convId);
    if (meta && meta.title !== autoTitleOf(body.messages)) {
      body.title = meta.title;
      if (meta.titleSource !== undefined) body.titleSource = meta.titleSource;
      else delete body.titleSource;
      if (meta.titleSource === "llm") {
        const model = bodies.get(convId)?.body.titleModel;
        if (model) body.titleModel = model;
      }
    }
    if (meta?.starred) body.starred = true;
    if (meta?.archived) body.archived = true;
    persistConversationBody(body);
    storageSet(STORAGE_KEYS.activeConvId, convId);
  } catch (err) {
    console.warn("[chat] flushSave failed:", err);
  }
}

function positional(args: unknown[]): SaveArgs {
  const [convId, messageIndex, messages, model, systemPrompt, injectedDocs, codexEnabled, trustMode, projectPath, keFixExecutor, userContext, managerLoopActive, runBashCwd, chirurgienModeActive] = args as any[];
  return { convId, messageIndex, messages, model, systemPrompt, injectedDocs, codexEnabled, trustMode, projectPath, keFixExecutor, userContext, managerLoopActive, runBashCwd, chirurgienModeActive };
}

const argsOf = (args: unknown[]): SaveArgs => (args.length === 1 && typeof args[0] === "object" && args[0] !== null ? (args[0] as SaveArgs) : positional(args));

/** Debounced save of a conversation: one write 300 ms after the last call. */
export function saveConversation(...args: [SaveArgs] | unknown[]): void {
  const a = argsOf(args);
  const body = snapshot(a, false);
  if (!body) return;
  armUnloadFlush();
  const entry = pending.get(a.convId) ?? { snapshot: null };
  entry.snapshot = body;
  if (entry.throttle) clearTimeout(entry.throttle);
  entry.throttle = undefined;
  if (entry.debounce) clearTimeout(entry.debounce);
  entry.debounce = setTimeout(() => flushSave(a.convId), SAVE_DEBOUNCE_MS);
  pending.set(a.convId, entry);
}

/** Throttled save of a streaming conversation: at most one write every 5 s, the reply marked interrupted. */
export function saveShutdownCheckpoint(...args: [SaveArgs] | unknown[]): void {
  const a = argsOf(args);
  const body = snapshot(a, true);
  if (!body) return;
  armUnloadFlush();
  const entry = pending.get(a.convId) ?? { snapshot: null };
  entry.snapshot = body;
  pending.set(a.convId, entry);
  if (entry.debounce || entry.throttle) return;
  const since = Date.now() - (lastFlushAt.get(a.convId) ?? -Infinity);
  if (since >= STREAMING_CHECKPOINT_INTERVAL_MS) {
    lastFlushAt.set(a.convId, Date.now());
    flushSave(a.convId);
    return;
  }
  entry.throttle = setTimeout(() => {
    lastFlushAt.set(a.convId, Date.now());
    flushSave(a.convId);
  }, STREAMING_CHECKPOINT_INTERVAL_MS - since);
}

/** The one entry point of every change of a stored conversation. */
export function persistConversationBody(body: ConversationBody): void {
  const meta = metas.get(body.convId);
  if (meta?.reviewerRole !== undefined) body.reviewerRole = meta.reviewerRole;
  body.version = 4;
  putBody(body);
  setMeta(body.convId, metaOf(body));
  enqueueWrite(body);
  try {
    changeListener?.();
  } catch {
    /* the listener's failure is its own */
  }
}

export function setConversationChangeListener(listener: (() => void) | null): void {
  changeListener = listener;
}

// ---- Write queue ----

function waitOf(convId: string, now: number): number {
  const own = lastWriteAt.get(convId);
  const ownWait = own === undefined ? 0 : PER_CONV_WRITE_GAP_MS - (now - own);
  const anyWait = lastAnyWriteAt === null ? 0 : ANY_WRITE_GAP_MS - (now - lastAnyWriteAt);
  return Math.max(0, ownWait, anyWait);
}

/** On unload, pending snapshots are persisted and the queue written whole (not awaited). */
function armUnloadFlush(): void {
  if (unloadArmed || typeof window === "undefined") return;
  unloadArmed = true;
  window.addEventListener("beforeunload", () => flushPendingSaves());
}

function enqueueWrite(body: ConversationBody): void {
  writeQueue.set(body.convId, body);
  armUnloadFlush();
  if (pumpTimer === null) pump();
}

function pump(): void {
  pumpTimer = null;
  const now = Date.now();
  let best: string | null = null;
  let bestWait = Infinity;
  for (const id of writeQueue.keys()) {
    const wait = waitOf(id, now);
    const older = best !== null && wait === bestWait && (lastWriteAt.get(id) ?? 0) < (lastWriteAt.get(best) ?? 0);
    if (wait < bestWait || older) {
      best = id;
      bestWait = wait;
    }
  }
  if (best === null) return;
  if (bestWait > 0) {
    pumpTimer = setTimeout(pump, bestWait);
    return;
  }
  const body = writeQueue.get(best)!;
  writeQueue.delete(best);
  lastWriteAt.set(best, now);
  lastAnyWriteAt = now;
  void writeBody(body, false);
  if (writeQueue.size > 0) {
    const next = Math.min(...[...writeQueue.keys()].map((id) => waitOf(id, now)));
    pumpTimer = setTimeout(pump, Math.max(0, next));
  }
}

function flushWriteQueue(): void {
  if (pumpTimer !== null) clearTimeout(pumpTimer);
  pumpTimer = null;
  const now = Date.now();
  for (const [id, body] of [...writeQueue]) {
    writeQueue.delete(id);
    lastWriteAt.set(id, now);
    lastAnyWriteAt = now;
    void writeBody(body, true);
  }
}

function track(convId: string, command: string, args: Record<string, unknown>, bytes: number | null): Promise<unknown> {
  const entry = bytes === null ? null : { convId, issuedAt: Date.now(), bytes };
  if (entry) inFlight.push(entry);
  const done = invoke(command, args).finally(() => {
    tracked.delete(handle);
    if (!entry) return;
    const i = inFlight.indexOf(entry);
    if (i >= 0) inFlight.splice(i, 1);
    const latency = Date.now() - entry.issuedAt;
    if (Number.isFinite(latency) && latency >= 0) {
      latencies.push(latency);
      if (latencies.length > LATENCIES_KEPT) latencies.shift();
    }
  });
  const handle = { convId, done: done.catch(() => {}) };
  tracked.add(handle);
  return done;
}

function reportCheckpoint(message: string, err: unknown): void {
  try {
    ports.reportErrorCheckpoint("chat.conv_save_disk_failed", message, err instanceof Error ? (err.stack ?? null) : null);
  } catch {
    /* reporting never fails a save */
  }
}

async function writeBody(body: ConversationBody, forceFull: boolean): Promise<void> {
  const id = body.convId;
  const plan = saveStates.plan(body, forceFull || !isPerfOn("perf_conv_save_delta"));
  if (plan.kind === "skip") return;
  const meta = metaOf(body);
  if (plan.kind === "full") {
    const payload = JSON.stringify(body);
    saveStates.commit(id, "full");
    try {
      await track(id, "conv_save", { convId: id, payload, meta }, payload.length);
    } catch (err) {
      saveStates.reset(id);
      console.warn("[chat] conv_save disk failed:", id, err);
      reportCheckpoint(`mode=full conv_id=${id} error=${errText(err)}`, err);
    }
    return;
  }
  const delta = JSON.stringify(plan.delta);
  saveStates.commit(id, "delta");
  try {
    await track(id, "conv_save_delta", { convId: id, delta, meta }, delta.length);
  } catch (err) {
    saveStates.reset(id);
    if (errText(err).includes("resync_required")) {
      // The next write is whole; a newer body already waiting or resident wins over this one.
      if (!writeQueue.has(id)) enqueueWrite(bodies.get(id)?.body ?? body);
      return;
    }
    console.warn("[chat] conv_save_delta disk failed:", id, err);
    reportCheckpoint(`mode=delta conv_id=${id} error=${errText(err)}`, err);
  }
}

export function flushPendingSaves(convIds?: readonly string[]): void {
  const ids = convIds ? convIds.filter((id) => pending.has(id)) : [...pending.keys()];
  for (const id of ids) flushSave(id);
  flushWriteQueue();
}

export async function awaitPendingDiskWrites(): Promise<void> {
  flushWriteQueue();
  await Promise.all([...tracked].map((t) => t.done));
}

export async function awaitConversationDiskWrites(convIds: readonly string[]): Promise<void> {
  flushWriteQueue();
  const wanted = new Set(convIds);
  await Promise.all([...tracked].filter((t) => wanted.has(t.convId)).map((t) => t.done));
}

/** The saves sent and not yet answered, oldest first. */
export function listInFlightSaves(): InFlightSave[] {
  return [...inFlight].sort((a, b) => a.issuedAt - b.issuedAt);
}

export function worstRecentSaveLatency(): number {
  return latencies.length ? Math.max(...latencies) : 0;
}

// ---- Restore and hydration ----

function migrateLegacyOnce(): Promise<void> {
  migration ??= (async () => {
    if ((await invoke<boolean>("conv_is_migrated")) === true) return;
    const found = collectLegacyConversations(autoTitleOf);
    if (found.length > 0) {
      const written = await invoke<number>("conv_import_legacy", { payloads: found });
      console.log(`[chat] migrated ${written}/${found.length} conversations localStorage → disk`);
    }
    await invoke("conv_mark_migrated");
  })();
  return migration;
}

/**
 * Starts the legacy migration ahead of the restore phase, which then only awaits it: it needs
 * nothing the boot sets up before, and its round trips overlap the boot's first ones.
 */
export function beginLegacyMigration(): void {
  // Its failure is reported where the restore awaits it.
  migrateLegacyOnce().catch(() => {});
}

async function preloadRestoreList(): Promise<void> {
  const spec = storageJson<{ convIds?: unknown }>(RESTORE_ON_RELOAD_KEY);
  if (!spec || !Array.isArray(spec.convIds)) return;
  await preloadConversationBodies(spec.convIds.filter((x): x is string => typeof x === "string"));
}

/** The legacy migration (once per page, shared by every caller), then the restore preload. */
export async function prepareConversationRestore(): Promise<void> {
  let failure: unknown = null;
  try {
    await migrateLegacyOnce();
  } catch (err) {
    failure = err ?? new Error("migration failed");
  }
  await preloadRestoreList();
  if (failure !== null) throw failure;
}

/** The list records of a listing, keyed by id; a long one taken in slices, the page free between them. */
function metaRecordsOf(listed: readonly unknown[]): Promise<Map<string, ConvMeta>> {
  return new Promise((done) =>
    runInSlices(
      (function* () {
        const out = new Map<string, ConvMeta>();
        for (let i = 0; i < listed.length; i++) {
          const m = listed[i] as ConvMeta;
          if (typeof m?.convId === "string" && m.convId) out.set(m.convId, m);
          if (i % 2048 === 2047) yield;
        }
        return out;
      })(),
      done,
    ),
  );
}

export function hydrateConversationsFromDisk(): Promise<void> {
  hydration ??= (async () => {
    try {
      await prepareConversationRestore();
      lazyBodies = isPerfOn("perf_conv_lazy_bodies");
      const answer = await invoke<unknown[]>("conv_load_meta_all", { useCache: isPerfOn("perf_conv_meta_cache") });
      const taken = await metaRecordsOf(Array.isArray(answer) ? answer : []);
      listing = null;
      metas = taken;
      // Bodies changed in this page before hydration are newer than their files.
      for (const { body } of bodies.values()) setMeta(body.convId, metaOf(body));
      console.log(`[chat] hydrated ${metas.size} conversation metas from disk (bodies lazy)`);
      if (!lazyBodies) for (const id of [...metas.keys()]) await ensureConversationBodyLoaded(id);
    } catch (err) {
      console.warn("[chat] hydrateConversationsFromDisk failed, fallback localStorage:", err);
      for (const record of collectLegacyConversations(autoTitleOf)) {
        if (bodies.has(record.convId)) continue;
        putBody(record);
        setMeta(record.convId, metaOf(record));
      }
    } finally {
      indexReady = true;
    }
  })();
  return hydration;
}

export const isConversationIndexReady = (): boolean => indexReady;

// ---- Reading ----

/** Every conversation with messages, starred first, then the most recent; made again only after a change. */
export function listConversations(): readonly ConversationSummary[] {
  listing ??= summaries();
  return listing;
}

function summaries(): ConversationSummary[] {
  const out: ConversationSummary[] = [];
  for (const m of metas.values()) {
    if (!(m.messageCount > 0)) continue;
    const row: ConversationSummary = {
      convId: m.convId,
      title: m.title || UNTITLED,
      model: m.model,
      messageCount: m.messageCount,
      savedAt: m.savedAt,
      lastMessageAt: m.lastMessageAt ?? m.savedAt,
      starred: m.starred === true,
      archived: m.archived === true,
    };
    if (m.titleSource !== undefined) row.titleSource = m.titleSource;
    out.push(row);
  }
  return byKeyDescending(out, (r) => (r.starred ? STARRED_FIRST : 0) + (Number.isFinite(r.lastMessageAt) ? r.lastMessageAt : -STARRED_FIRST));
}

// Above any time in milliseconds, and still exact once a time is added.
const STARRED_FIRST = 2 ** 51;

/**
 * The rows by a number each, the largest first, equal ones in their order. Positions are sorted
 * over the numbers held in a typed array: a hundred thousand conversations cost a third of a sort
 * whose comparison reads the rows.
 */
function byKeyDescending<T>(rows: readonly T[], keyOf: (row: T) => number): T[] {
  const n = rows.length;
  const keys = new Float64Array(n);
  const order = new Uint32Array(n);
  for (let i = 0; i < n; i++) {
    keys[i] = keyOf(rows[i]!);
    order[i] = i;
  }
  order.sort((a, b) => keys[b]! - keys[a]! || a - b);
  return Array.from(order, (i) => rows[i]!);
}

export function conversationExists(convId: string): boolean {
  const meta = metas.get(convId);
  if (meta) return meta.messageCount > 0;
  const body = bodies.get(convId)?.body;
  return !!body && Array.isArray(body.messages) && body.messages.some(isTurn);
}

export const getPersistedConversationById = (convId: string): ConversationBody | null => bodies.get(convId)?.body ?? null;

export const getAllPersistedConversations = (): ConversationBody[] =>
  [...bodies.values()].map((e) => e.body).sort((a, b) => (b.savedAt ?? 0) - (a.savedAt ?? 0));

export const getConversationMeta = (convId: string): ConvMeta | null => metas.get(convId) ?? null;

export function syncNextMsgIdFromConv(body: { nextMsgId?: unknown; messages?: unknown }): void {
  let next = typeof body?.nextMsgId === "number" && Number.isFinite(body.nextMsgId) ? body.nextMsgId : 0;
  for (const m of Array.isArray(body?.messages) ? body.messages : [])
    if (typeof m?.id === "number" && Number.isFinite(m.id)) next = Math.max(next, m.id + 1);
  advanceMessageCounter(next);
}

function isMainWindow(): boolean {
  try {
    return currentLabel() === "main";
  } catch {
    return true;
  }
}

export function loadConversation(): ConversationBody | null {
  if (!isMainWindow()) return null;
  const id = storageGet(STORAGE_KEYS.activeConvId);
  const body = id ? getPersistedConversationById(id) : null;
  if (body) syncNextMsgIdFromConv(body);
  return body;
}

export function loadConversationById(convId: string): ConversationBody | null {
  const body = getPersistedConversationById(convId);
  if (!body) return null;
  syncNextMsgIdFromConv(body);
  storageSet(STORAGE_KEYS.activeConvId, convId);
  return body;
}

export async function loadConversationWithBody(convId: string): Promise<ConversationBody | null> {
  await ensureConversationBodyLoaded(convId);
  return loadConversationById(convId);
}

export function seedAutoTitleIfAbsent(convId: string, text: string): void {
  const meta = metas.get(convId);
  if (!meta || meta.titleSource !== undefined || !text.trim()) return;
  renameConversation(convId, text.trim(), "seed");
}

async function setFlag(convId: string, key: "starred" | "archived", on: boolean): Promise<void> {
  const meta = metas.get(convId);
  if (!meta) return;
  const apply = (target: Record<string, unknown>) => {
    if (on) target[key] = true;
    else delete target[key];
  };
  apply(meta as unknown as Record<string, unknown>);
  // Changed in place: the listing made of it is stale.
  listing = null;
  const body = bodies.get(convId)?.body ?? (await ensureConversationBodyLoaded(convId));
  if (!body) return;
  apply(body);
  const again = metas.get(convId);
  if (again) apply(again as unknown as Record<string, unknown>);
  persistConversationBody(body);
}

export const setConversationStarred = (convId: string, starred: boolean): Promise<void> => setFlag(convId, "starred", starred);
export const setConversationArchived = (convId: string, archived: boolean): Promise<void> => setFlag(convId, "archived", archived);

export function clearPersistedConversation(): void {
  try {
    globalThis.localStorage?.removeItem(STORAGE_KEYS.activeConvId);
    globalThis.localStorage?.removeItem(STORAGE_KEYS.currentConversation);
  } catch {
    /* storage absent */
  }
}

// ---- Deleting ----

function forgetConversation(convId: string): void {
  dropPending(convId);
  lastFlushAt.delete(convId);
  writeQueue.delete(convId);
  bodies.delete(convId);
  listing = null;
  metas.delete(convId);
  saveStates.drop(convId);
  if (storageGet(STORAGE_KEYS.activeConvId) === convId) {
    try {
      globalThis.localStorage?.removeItem(STORAGE_KEYS.activeConvId);
    } catch {
      /* storage absent */
    }
  }
}

async function sendDelete(convId: string): Promise<void> {
  try {
    await track(convId, "conv_delete", { convId }, null);
  } catch (err) {
    console.warn("[chat] conv_delete disk failed:", convId, err);
  }
}

/** Every image id that a conversation of this page still holds: resident, pending or queued. */
function liveImageIds(into: Set<string>): void {
  collectImageIds(
    [...[...bodies.values()].map((e) => e.body), ...[...pending.values()].map((p) => p.snapshot), ...writeQueue.values()],
    into,
  );
}

/** Every stored conversation, read one by one; one that cannot be read fails the whole read. */
async function storedRecords(except?: string): Promise<any[]> {
  const listed = await invoke<unknown[]>("conv_load_meta_all", { useCache: true });
  const ids = new Set<string>((Array.isArray(listed) ? listed : []).map((m: any) => m?.convId).filter((x: unknown) => typeof x === "string" && x));
  for (const id of metas.keys()) ids.add(id);
  const out: any[] = [];
  for (const id of ids) {
    if (id === except) continue;
    const resident = bodies.get(id)?.body;
    if (resident) {
      out.push(resident);
      continue;
    }
    let answer: any;
    try {
      answer = await invoke<any>("conv_load_one", { convId: id });
    } catch (err) {
      // Never written yet: only known to this page.
      if (!listed.some((m: any) => m?.convId === id)) continue;
      throw new Error(`conversation ${id} illisible : ${errText(err)}`);
    }
    if (!answer || !Array.isArray(answer.messages)) throw new Error(`conversation ${id} illisible`);
    out.push(answer);
  }
  return out;
}

/** Removes the images of a deleted conversation that no other conversation refers to. */
async function dropImageBlobs(convId: string, imageIds: Set<string>): Promise<void> {
  const images = ports.images;
  if (!images || imageIds.size === 0) return;
  try {
    const kept = new Set<string>();
    liveImageIds(kept);
    collectImageIds(await storedRecords(convId), kept);
    collectImageIds(legacyShards(), kept);
    for (const id of imageIds) if (!kept.has(id)) await images.deleteImage(id);
  } catch (err) {
    console.warn("[chat] dropImageBlobs failed", err);
  }
}

export async function deleteConversationById(convId: string): Promise<void> {
  const resident = bodies.get(convId)?.body;
  if (resident) {
    const imageIds = new Set<string>();
    collectImageIds([resident], imageIds);
    forgetConversation(convId);
    await sendDelete(convId);
    await dropImageBlobs(convId, imageIds);
    return;
  }
  forgetConversation(convId);
  void (async () => {
    const imageIds = new Set<string>();
    try {
      collectImageIds([await invoke<any>("conv_load_one", { convId })], imageIds);
    } catch {
      /* no images to collect */
    }
    await sendDelete(convId);
    await dropImageBlobs(convId, imageIds);
  })();
}

// ---- Pins, statistics, the port ----

export function setConvPinPredicate(predicate: ((convId: string) => boolean) | null): void {
  pinPredicate = predicate;
}

export function getConversationCacheStats() {
  return {
    metas: metas.size,
    bodies: bodies.size,
    bodyBytesEstimated: residentBytes(),
    maxBodies: MAX_RESIDENT_BODIES,
    maxBodyBytesEstimated: MAX_RESIDENT_BODY_BYTES,
  };
}

const conversationsPort: ConversationsPort = {
  meta: (convId) => metas.get(convId) ?? null,
  setMeta: (convId, meta) => {
    const prior = metas.get(convId);
    setMeta(convId, { ...(prior ?? { convId, messageIndex: 0, messageCount: 0, lastMessageAt: meta.savedAt }), ...meta, convId } as ConvMeta);
  },
  loaded: (convId) => bodies.get(convId)?.body ?? null,
  load: (convId) => ensureConversationBodyLoaded(convId),
  scheduleSave: (record) => persistConversationBody(record as ConversationBody),
  autoTitle: autoTitleOf,
  allRecords: async () => {
    const records = await storedRecords();
    const live = new Set<string>();
    liveImageIds(live);
    // The clean-up keeps what the page still holds, whether written yet or not.
    return [...records, { messages: [...live].map((imgId) => ({ images: [{ imgId }] })) }];
  },
};
configureChatPorts({ conversations: conversationsPort });

try {
  (globalThis as { __convCacheStats?: unknown }).__convCacheStats = getConversationCacheStats;
} catch {
  /* no window */
}

/** Test seam: forget every conversation, timer and state of this page. */
export function resetPersistenceForTests(): void {
  for (const id of [...pending.keys()]) cancelTimers(id);
  if (pumpTimer !== null) clearTimeout(pumpTimer);
  pumpTimer = null;
  listing = null;
  metas.clear();
  bodies.clear();
  restorePins.clear();
  pending.clear();
  lastFlushAt.clear();
  writeQueue.clear();
  lastWriteAt.clear();
  lastAnyWriteAt = null;
  inFlight.length = 0;
  latencies.length = 0;
  tracked.clear();
  loading.clear();
  pinPredicate = null;
  changeListener = null;
  lazyBodies = true;
  indexReady = false;
  hydration = null;
  migration = null;
  saveStates.clear();
  configureChatPorts({ conversations: conversationsPort });
}

export const saveStateOf = (convId: string) => saveStates.peek(convId);
