// The records every conversation is made of, the values that travel with every request, and the
// reading of the three older page-storage layouts of conversations.
import { invoke } from "$lib/bridge";
import { chatApiBase, storageGet, storageJson, storageSet } from "./env";
import { ports } from "./ports";
import type { StreamOutcome } from "./streamChat";

export const DESKTOP_VERSION = "zvd_1.0.663";
export const DEFAULT_MODEL = "claude-sonnet-4-6";

export const STORAGE_KEYS = {
  defaultModel: "zentrova.defaultModel",
  selectedViaCodex: "zentrova.selectedViaCodex",
  activeConvId: "zentrova.activeConvId",
  currentConversation: "zentrova.currentConversation",
  conversations: "zentrova.conversations",
  convPrefix: "zentrova.conv.",
  convIndex: "zentrova.convIndex",
  imagesMigratedAt: "zentrova.imagesMigratedAt",
  imagesGcLastAt: "zentrova.imagesGcLastAt",
} as const;

let messageCounter = 1;
const nextId = (): number => messageCounter++;
export const peekNextMsgId = (): number => messageCounter;
/** A loaded conversation moves the counter past its own ids. */
export function advanceMessageCounter(atLeast: number): void {
  if (atLeast > messageCounter) messageCounter = atLeast;
}

export interface TranscriptMessage {
  id: number;
  type: string;
  content: string;
  receivedAt: number;
  [k: string]: unknown;
}

const base = (type: string, content: string): TranscriptMessage => ({ id: nextId(), type, content, receivedAt: Date.now() });

export function createUserMessage(
  text: string,
  images?: unknown[],
  mentionedBlocks?: string,
  bgContext?: string,
  command = false,
  commandSpan?: unknown,
): TranscriptMessage {
  const m = base("user", text);
  if (command) m.command = true;
  if (commandSpan !== undefined) m.commandSpan = commandSpan;
  if (images && images.length > 0) m.images = images;
  if (mentionedBlocks !== undefined) m.mentionedBlocks = mentionedBlocks;
  if (bgContext !== undefined) m.bgContext = bgContext;
  let snapshots: Array<{ retainedText: string; snapshot: unknown }> = [];
  try {
    snapshots = ports.takeDictationSnapshots();
  } catch {
    snapshots = [];
  }
  const matched = snapshots.filter((s) => s.retainedText && text.includes(s.retainedText)).map((s) => s.snapshot);
  if (matched.length) m.dictation = matched;
  return m;
}

export const createAssistantMessage = (): TranscriptMessage => ({ ...base("assistant", ""), streaming: true });

export function createFinishedAssistantMessage(text: string, opts: { displayOnly?: boolean } = {}): TranscriptMessage {
  const m = base("assistant", text);
  if (opts.displayOnly) m.displayOnly = true;
  return m;
}

export function createErrorMessage(text: string, code?: string): TranscriptMessage {
  return { ...base("error", humanizeErrorMessage(text)), errorCode: code };
}

export function createSystemMessage(
  text: string,
  opts: { ephemeral?: boolean; action?: string; tone?: string; actionLabel?: string; contextFiles?: unknown } = {},
): TranscriptMessage {
  const m = base("system", text);
  if (opts.ephemeral) m.ephemeral = true;
  if (opts.action !== undefined) m.systemAction = opts.action;
  if (opts.tone !== undefined) m.systemActionTone = opts.tone;
  if (opts.actionLabel !== undefined) m.systemActionLabel = opts.actionLabel;
  if (opts.contextFiles !== undefined) m.contextFiles = opts.contextFiles;
  return m;
}

export function createSystemCard(
  text: string,
  opts: { tone?: string; action?: string; actionTone?: string; actionLabel?: string } = {},
): TranscriptMessage {
  return {
    ...base("system", text),
    format: "card",
    cardTone: opts.tone,
    systemAction: opts.action,
    systemActionTone: opts.actionTone,
    systemActionLabel: opts.actionLabel,
  };
}

export function createBashLiveCard(bgId: string, command: string): TranscriptMessage {
  return { ...base("system", ""), format: "card", bashLive: { bgId, command, startedAt: Date.now() } };
}

export function createToolMessage(toolEvent: { images?: unknown[]; [k: string]: unknown }, opts: { hidden?: boolean } = {}): TranscriptMessage {
  const m: TranscriptMessage = { ...base("tool", ""), toolEvent, images: toolEvent.images };
  if (opts.hidden) m.hidden = true;
  return m;
}

export interface ConversationRecord {
  version: 4;
  convId: string;
  title: string;
  messageIndex: number;
  messages: any[];
  nextMsgId: number;
  savedAt: number;
  titleSource?: string;
  titleModel?: string;
  [k: string]: unknown;
}

export function newConversationRecord(convId: string): ConversationRecord {
  return { version: 4, convId, title: "Nouvelle conversation", messageIndex: 0, messages: [], nextMsgId: peekNextMsgId(), savedAt: Date.now() };
}

export const generateConvId = (): string => crypto.randomUUID();

export const getSelectedModel = (): string => storageGet(STORAGE_KEYS.defaultModel) || DEFAULT_MODEL;
export const getSelectedViaCodex = (): boolean => storageGet(STORAGE_KEYS.selectedViaCodex) === "1";
export function setSelectedModel(model: string, viaCodex = false): void {
  storageSet(STORAGE_KEYS.defaultModel, model);
  storageSet(STORAGE_KEYS.selectedViaCodex, viaCodex ? "1" : "0");
}

export const isBusyState = (state: string): boolean => state === "streaming" || state === "awaiting_user";

export type ChatFinishReason =
  | "completed"
  | "user_interrupted"
  | "internal_abort"
  | "eof_without_done"
  | "connect_timeout"
  | "idle_timeout"
  | "network_error"
  | "stream_error"
  | "no_body"
  | "http_error"
  | "unknown";

const KEPT = new Set(["eof_without_done", "connect_timeout", "idle_timeout", "network_error", "stream_error", "no_body"]);

export function turnStopReasonFromStreamOutcome(outcome: StreamOutcome | string): ChatFinishReason {
  if (outcome === "ok") return "completed";
  if (outcome === "aborted_user") return "user_interrupted";
  if (outcome === "aborted_internal") return "internal_abort";
  if (KEPT.has(outcome)) return outcome as ChatFinishReason;
  if (outcome.startsWith("http_")) return "http_error";
  return "unknown";
}

const HUMANIZE: Array<[RegExp, string]> = [
  [/incomplete chunked read|peer closed connection|IncompleteRead|ChunkedEncodingError/i, "Connexion interrompue par OpenAI avant la fin de la réponse — réessaie."],
  [/(?:Codex HTTP error: |Codex responses a échoué : )5\d\d/i, "OpenAI indisponible temporairement — réessaie dans quelques secondes."],
  [/Codex HTTP error: (?:401|403)/i, "Session OpenAI expirée — reconnecte-toi via le toggle CDX."],
  [/Codex HTTP error: 429/i, "Quota OpenAI atteint — patiente ou bascule sur un autre modèle."],
];

export function humanizeErrorMessage(raw: string | null | undefined): string {
  const text = raw ?? "";
  for (const [re, sentence] of HUMANIZE) if (re.test(text)) return `${sentence}\n(détail technique : ${text})`;
  return text;
}

// ---- Renaming ----

export function renameConversation(convId: string, title: string, source = "manual", model?: string): void {
  const conv = ports.conversations;
  const meta = conv?.meta(convId) ?? null;
  const loaded = conv?.loaded(convId) ?? null;
  const current = (loaded?.titleSource as string | undefined) ?? meta?.titleSource;
  if ((source === "auto" || source === "seed" || source === "llm") && (current === "manual" || current === "terminal")) return;
  const trimmed = title.trim();
  const apply = (record: Record<string, any>) => {
    record.title = trimmed || (conv?.autoTitle(record.messages ?? []) ?? "Nouvelle conversation");
    if (trimmed) record.titleSource = source;
    else delete record.titleSource;
    if (trimmed && source === "llm" && model) record.titleModel = model;
    else delete record.titleModel;
    record.savedAt = Date.now();
    conv?.scheduleSave(record);
  };
  let announced: string;
  if (loaded) {
    apply(loaded);
    announced = loaded.title;
  } else if (meta) {
    announced = trimmed || meta.title || "Nouvelle conversation";
    conv?.setMeta(convId, { ...meta, title: announced, ...(trimmed ? { titleSource: source } : {}), savedAt: Date.now() });
    void conv?.load(convId).then((r) => r && apply(r), () => {});
  } else {
    const record = newConversationRecord(convId);
    apply(record);
    announced = record.title;
  }
  try {
    globalThis.dispatchEvent?.(
      new CustomEvent("zentrova:conv-renamed", { detail: { convId, title: announced, source: trimmed ? source : null } }),
    );
  } catch {
    /* no event target */
  }
}

// ---- Desktop key renewal ----

export async function maybeRenewKelvraKey(): Promise<void> {
  try {
    if (await ports.getApiKey()) return;
    const status = await invoke<{ logged_in?: boolean }>("kelvra_account_status", {});
    if (status?.logged_in !== true) return;
    await invoke("kelvra_renew", { apiBase: chatApiBase });
    await ports.syncMakerApiKey();
    console.log("[chat] clé desktop renouvelée via refresh_token (boot)");
  } catch (err) {
    console.warn("[chat] maybeRenewKelvraKey: renew impossible, login requis:", err);
  }
}

// ---- Third-layout image migration ----

let migration: Promise<void> | null = null;

export function convIndexIds(): string[] {
  const idx = storageJson<{ ids?: unknown[] }>(STORAGE_KEYS.convIndex);
  return Array.isArray(idx?.ids) ? idx.ids.filter((x): x is string => typeof x === "string") : [];
}

const isRecord = (r: any): r is { convId: string; messages: any[] } =>
  !!r && typeof r === "object" && typeof r.convId === "string" && Array.isArray(r.messages);

export function ensureImagesMigrated(): Promise<void> {
  migration ??= (async () => {
    try {
      let moved = 0;
      let shards = 0;
      for (const id of convIndexIds()) {
        const key = STORAGE_KEYS.convPrefix + id;
        const record = storageJson<any>(key);
        if (!isRecord(record)) continue;
        let movedHere = 0;
        const messages = [];
        for (const m of record.messages) {
          if (!Array.isArray(m?.images) || m.images.length === 0) {
            messages.push(m);
            continue;
          }
          const images = [];
          for (const img of m.images) {
            if (img?.imgId) {
              const { data: _drop, ...rest } = img;
              images.push(rest);
            } else if (!img?.data || !ports.images) images.push(img);
            else {
              try {
                const blob = ports.images.base64ToBlob(img.data, img.media_type);
                const imgId = await ports.images.putImage(blob, img.media_type);
                images.push({ imgId, media_type: img.media_type, name: img.name });
                movedHere += 1;
              } catch (err) {
                console.warn("[imageMigration] put failed for", img.name, err);
                images.push(img);
              }
            }
          }
          messages.push({ ...m, images });
        }
        if (movedHere > 0 || (record as { version?: unknown }).version !== 4) {
          storageSet(key, JSON.stringify({ ...record, version: 4, messages }));
          shards += 1;
        }
        moved += movedHere;
      }
      if (moved > 0 || shards > 0) console.log(`[imageMigration] v3→v4: ${moved} images, ${shards} shards`);
      storageSet(STORAGE_KEYS.imagesMigratedAt, String(Date.now()));
    } catch (err) {
      console.warn("[imageMigration] failed:", err);
    }
  })();
  return migration;
}

/** The shards of the third legacy layout, as stored (unreadable ones as null). */
export const legacyShards = (): any[] => convIndexIds().map((id) => storageJson<any>(STORAGE_KEYS.convPrefix + id));

export function collectImageIds(records: Iterable<any>, into: Set<string>): void {
  for (const r of records)
    for (const m of Array.isArray(r?.messages) ? r.messages : []) {
      for (const img of Array.isArray(m?.images) ? m.images : []) if (typeof img?.imgId === "string") into.add(img.imgId);
      for (const img of Array.isArray(m?.toolEvent?.images) ? m.toolEvent.images : [])
        if (typeof img?.imgId === "string") into.add(img.imgId);
    }
}

/** Drops stored images no conversation refers to, at most once a day. A stored conversation that
 * cannot be read skips the whole run: its pictures must not go with it. */
export async function runImagesGc(): Promise<{ scanned: number; dropped: number } | null> {
  try {
    const last = Number(storageGet(STORAGE_KEYS.imagesGcLastAt));
    if (Number.isFinite(last) && last > 0 && Date.now() - last < 86_400_000) return null;
    const images = ports.images;
    if (!images) return null;
    // With no image stored there is nothing to drop: no conversation needs reading.
    const ids = await images.listImageIds();
    if (!ids.length) {
      storageSet(STORAGE_KEYS.imagesGcLastAt, String(Date.now()));
      return { scanned: 0, dropped: 0 };
    }
    const referenced = new Set<string>();
    collectImageIds(legacyShards(), referenced);
    let records: Array<Record<string, any>>;
    try {
      records = (await ports.conversations?.allRecords()) ?? [];
    } catch (err) {
      console.warn("[imageMigration] GC skipped: a stored conversation could not be read:", err);
      return null;
    }
    collectImageIds(records, referenced);
    const dropped = await images.gcImages(referenced);
    storageSet(STORAGE_KEYS.imagesGcLastAt, String(Date.now()));
    if (dropped > 0) console.log(`[imageMigration] GC: scanned=${ids.length} dropped=${dropped} kept=${referenced.size}`);
    return { scanned: ids.length, dropped };
  } catch (err) {
    console.warn("[imageMigration] GC failed:", err);
    return null;
  }
}

// ---- Old layouts for the one-time import ----

export function collectLegacyConversations(autoTitle: (messages: any[]) => string = (m) => ports.conversations?.autoTitle(m) ?? "Nouvelle conversation"): ConversationRecord[] {
  const byId = new Map<string, ConversationRecord>();
  const keep = (r: any) => {
    if (!isRecord(r) || byId.has(r.convId)) return;
    byId.set(r.convId, { ...(r as object), version: 4 } as ConversationRecord);
  };
  try {
    for (const id of convIndexIds()) keep(storageJson(STORAGE_KEYS.convPrefix + id));
  } catch (err) {
    console.warn("[chat] collectLegacy v3 failed:", err);
  }
  try {
    const v2 = storageJson<{ conversations?: unknown[] }>(STORAGE_KEYS.conversations);
    if (Array.isArray(v2?.conversations)) for (const r of v2.conversations) keep(r);
  } catch (err) {
    console.warn("[chat] collectLegacy v2 failed:", err);
  }
  try {
    const v1 = storageJson<any>(STORAGE_KEYS.currentConversation);
    if (isRecord(v1))
      keep({
        version: 4,
        convId: v1.convId,
        title: autoTitle(v1.messages),
        messageIndex: typeof (v1 as any).messageIndex === "number" ? (v1 as any).messageIndex : 0,
        messages: v1.messages,
        nextMsgId: typeof (v1 as any).nextMsgId === "number" ? (v1 as any).nextMsgId : 1,
        savedAt: typeof (v1 as any).savedAt === "number" ? (v1 as any).savedAt : Date.now(),
      });
  } catch (err) {
    console.warn("[chat] collectLegacy v1 failed:", err);
  }
  return [...byId.values()].map((r) => ({
    ...r,
    messages: r.messages.filter((m: any) => !(m?.type === "error" && typeof m.content === "string" && m.content.startsWith("Dictée : "))),
  }));
}

/** Test seam: restart the message counter and the migration. */
export function resetRecordsForTests(): void {
  messageCounter = 1;
  migration = null;
}
