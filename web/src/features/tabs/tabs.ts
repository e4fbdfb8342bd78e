// The window's tabs, each with its chat store: at most ten, remembered across restarts and
// reloads, handover groups kept together, and tabs idle for five minutes put into deep sleep
// with their message bodies dropped until they are shown again.
import { currentLabel } from "$lib/bridge";
import { nextTask } from "$lib/ui";
import { setHeartbeatCountersProvider } from "$lib/diagnostics";
import { registerWakeCondition, registerWakeFamily, unregisterWakeFamily } from "$lib/liveness";
import { micHeartbeatCounters } from "$features/dictation-door";
import {
  abortWithReason,
  awaitConversationDiskWrites,
  chatPorts,
  configureChatPorts,
  conversationExists,
  ensureConversationBodyLoaded,
  evictConversationBody,
  flushPendingSaves,
  getConversationCacheStats,
  getPersistedConversationById,
  isBusyState,
  isConversationIndexReady,
  preloadConversationBodies,
  renameConversation,
  reviewerConversation,
  saveConversation,
  setConversationChangeListener,
  setConvPinPredicate,
  createSystemMessage,
  type AbortReason,
  type ChatStoreLike,
} from "$features/chat";
import { DEFAULT_SYSTEM, setExecutionMode } from "$features/agent";
import { isApprovedPath, isDroppedFile, stripGroupPrefix } from "$features/agent-guards";
import { hydrateProjectDocs, normalizeProjectPath, worktreeParentOf } from "$features/projects";
import { configureConsentHost } from "$features/project-context";
import { ChatStore } from "$features/chat-store";
import { TabCells, type Tab } from "./tabCells.svelte";
import { collectChatPressureCounters, collectChatTabActivity } from "./chatPressure";

export const MAX_TABS = 10;
export const DEEP_SLEEP_IDLE_MS = 300_000;
export const OPEN_TABS_SESSION_KEY = "zentrova.openTabsSession";
export const RESTORE_ON_RELOAD_KEY = "zentrova.restoreOnReload";
export const HANDOFF_NOTICE = "↪ Reprise locale depuis un résumé compact et le session_state copié.";
/** Told where a conversation was asked to open while every tab is taken. */
export const TAB_LIMIT_NOTE = `${MAX_TABS} onglets sont déjà ouverts, le maximum : ferme-en un pour ouvrir cette conversation.`;

export interface SessionEntry {
  convId?: string;
  empty?: true;
  projectPath?: string;
}

export interface SessionSpec {
  convIds: string[];
  activeIdx: number;
  tabs: SessionEntry[];
}

export interface TimingStep {
  key: string;
  label: string;
  ms: number;
}
type TimingRecorder = (scope: string, label: string, steps: TimingStep[], extra: { note: string; cpuMs?: number }) => void;
let timingRecorder: TimingRecorder = () => {};
/** The timing observatory installs where tab switches are recorded. */
export function setTabTimingRecorder(recorder: TimingRecorder | null): void {
  timingRecorder = recorder ?? (() => {});
}

const TURN_TYPES = new Set(["user", "assistant", "tool"]);
const hasTurn = (store: ChatStore) => store.messages.some((m) => TURN_TYPES.has(m.type));
const hasContent = (store: ChatStore) => (store.deepSleeping && store.deepSleepMessageCount > 0) || hasTurn(store);
const now = () => Date.now();

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}
function readKey(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}
function writeKey(key: string, value: string | null): void {
  try {
    if (value === null) storage()?.removeItem(key);
    else storage()?.setItem(key, value);
  } catch {
    /* settings writes that fail are ignored */
  }
}
function isMainWindow(): boolean {
  try {
    return currentLabel() === "main";
  } catch {
    return true;
  }
}

/** A stored spec as written, reduced to what a restore uses; null when unusable. */
export function parseSessionSpec(text: string | null): SessionSpec | null {
  if (!text) return null;
  let raw: any;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (!raw || !Array.isArray(raw.convIds)) return null;
  const convIds = raw.convIds.filter((x: unknown): x is string => typeof x === "string").slice(0, MAX_TABS);
  const tabs: SessionEntry[] = Array.isArray(raw.tabs)
    ? raw.tabs
        .filter((e: any) => e && typeof e === "object" && (typeof e.convId === "string" || e.empty === true))
        .slice(0, MAX_TABS)
        .map((e: any) => {
          const out: SessionEntry = {};
          if (typeof e.convId === "string") out.convId = e.convId;
          if (e.empty === true) out.empty = true;
          if (typeof e.projectPath === "string") out.projectPath = e.projectPath;
          return out;
        })
    : [];
  if (convIds.length === 0 && !tabs.some((e) => e.convId || e.empty)) return null;
  return { convIds, activeIdx: typeof raw.activeIdx === "number" ? raw.activeIdx : 0, tabs };
}

/** A tab in a worktree of a project opens on the project itself. */
function worktreeRoot(path: string): string | null {
  const parent = worktreeParentOf(path);
  if (!parent) return null;
  const name = normalizeProjectPath(path).split("/").pop() ?? "";
  return /^is-\d+-.+-[0-9a-f]{8}$/i.test(name) ? parent : null;
}

const STOP_WORDS = new Set(
  (
    "le la les un une des de du d l et ou à a au aux ce ces cet cette je tu il elle on nous vous ils elles me te se mon ma mes ton ta tes son sa ses " +
    "que qui quoi dont où est sont être avoir fais fait faire peux peut pour par sur dans en avec sans comme plus moins pas ne si mais donc car alors " +
    "puis tout tous toute c'est j'ai s'il qu'il n'est the an to of in is my can you please i"
  ).split(" "),
);

/** A short title from the first user message, for a sleeping tab without a title. */
export function fallbackTitleFrom(text: string): string {
  const words = text
    .replace(/^\/[\p{L}\p{N}_:-]+\s*/u, "")
    .replace(/[`*#>_~[\]()]/g, " ")
    .replace(/\s+/g, " ")
    .trim()
    .split(" ")
    .filter((w) => w.length >= 3 && !STOP_WORDS.has(w.toLowerCase()))
    .slice(0, 3)
    .join(" ");
  return words.length > 26 ? words.slice(0, 25) + "…" : words;
}

/** Group titles lose the page prefix the group gives them. */
export function cleanGroupTitle(title: string): string {
  return stripGroupPrefix(title);
}

/** Nothing in the store would be lost or interrupted by dropping its messages. */
export function isQuiescent(store: ChatStore): boolean {
  return (
    store.chatState === "idle" &&
    !store.pendingApproval &&
    !store.pendingEscalation &&
    !store.pendingUserChoice &&
    store.queuedSends.length === 0 &&
    !store.pendingKeFixText &&
    !store.abortController &&
    store.chatBottomLock === true &&
    store.inputText.trim() === "" &&
    store.attachedImages.length === 0 &&
    store.attachedDocs.length === 0 &&
    store.pendingBashContext.length === 0 &&
    !store.pendingAutoHandoffText &&
    store.pendingHandoffQueuedSends.length === 0 &&
    !store.handoverValidationRequest
  );
}

/** Whether a hidden tab's chat view must stay mounted. */
export function keepMounted(shown: boolean, sleepIdleTabs: boolean, deliveryWaiting: boolean, agentActive: boolean, store: ChatStore): boolean {
  if (shown || !sleepIdleTabs || deliveryWaiting || agentActive || store.autoHandoffBootstrapActive) return true;
  return (
    store.chatState !== "idle" ||
    !!store.pendingApproval ||
    !!store.pendingEscalation ||
    !!store.pendingUserChoice ||
    store.queuedSends.length > 0 ||
    !!store.pendingKeFixText ||
    !!store.abortController ||
    !!store.pendingAutoHandoffText ||
    store.pendingHandoffQueuedSends.length > 0 ||
    !!store.handoverValidationRequest ||
    store.chatBottomLock === false
  );
}

/** Saves the store's conversation as the persistence keeps it (debounced). */
export function saveChatStore(store: ChatStore): void {
  saveConversation(store.saveArgs());
}

const groupOf = (tab: Tab): string | null => {
  const id = (tab.store.sessionState as { convgroup_id?: unknown } | null)?.convgroup_id;
  return typeof id === "string" && id ? id : null;
};
const pageOf = (tab: Tab): number => {
  const page = (tab.store.sessionState as { convgroup_page?: unknown } | null)?.convgroup_page;
  return typeof page === "number" && Number.isFinite(page) ? page : Infinity;
};

let counter = 0;
const newTabId = () => `tab-${++counter}`;

function createTabsState() {
  const cells = new TabCells();
  cells.conversationIndexReady = isConversationIndexReady();
  let displayedTabs: (() => string[]) | null = null;

  const tabOf = (tabId: string) => cells.tabs.find((t) => t.id === tabId) ?? null;
  const activeTab = () => tabOf(cells.activeTabId) ?? cells.tabs[0] ?? null;
  const abort = (tab: Tab, reason: AbortReason) => abortWithReason(tab.store.abortController, reason);

  function resetHandoff(store: ChatStore): void {
    store.autoContextHandoverStatus = "idle";
    store.autoHandoffBootstrapActive = false;
    store.pendingAutoHandoffText = null;
    store.pendingHandoffQueuedSends = [];
  }

  function restoreSpec(spec: SessionSpec): void {
    const entries: SessionEntry[] = spec.tabs.length ? spec.tabs : spec.convIds.map((convId) => ({ convId }));
    const at = now();
    const tabs = entries.map((entry): Tab => {
      const store = entry.empty || !entry.convId ? new ChatStore({ fresh: true }) : new ChatStore({ convId: entry.convId });
      resetHandoff(store);
      if (entry.projectPath) {
        store.projectPath = normalizeProjectPath(entry.projectPath);
        void hydrateProjectDocs(store);
      }
      return { id: newTabId(), store, inactiveSince: at };
    });
    if (tabs.length === 0) tabs.push({ id: newTabId(), store: new ChatStore({ fresh: true }), inactiveSince: at });
    const idx = Math.min(Math.max(0, Math.floor(spec.activeIdx) || 0), tabs.length - 1);
    tabs[idx]!.inactiveSince = null;
    cells.tabs = tabs;
    cells.activeTabId = tabs[idx]!.id;
  }

  function specOf(tabs: readonly Tab[], activeId: string): SessionSpec | null {
    if (!tabs.some((t) => hasContent(t.store))) return null;
    const entries = tabs.map((t): SessionEntry => {
      const entry: SessionEntry = hasContent(t.store) ? { convId: t.store.convId } : { empty: true };
      const path = normalizeProjectPath(t.store.projectPath ?? "");
      if (path) entry.projectPath = path;
      return entry;
    });
    return {
      convIds: tabs.filter((t) => hasContent(t.store)).map((t) => t.store.convId),
      activeIdx: Math.max(0, tabs.findIndex((t) => t.id === activeId)),
      tabs: entries,
    };
  }

  function storedSessionFiltered(): SessionSpec | null {
    const spec = parseSessionSpec(readKey(OPEN_TABS_SESSION_KEY));
    if (!spec) return null;
    const entries = spec.tabs.length ? spec.tabs : spec.convIds.map((convId) => ({ convId }) as SessionEntry);
    const alive = (id: string) => {
      if (conversationExists(id)) return true;
      const body = getPersistedConversationById(id);
      return !!body?.messages?.some((m: any) => TURN_TYPES.has(m?.type));
    };
    const kept: SessionEntry[] = [];
    let activeIdx = 0;
    entries.forEach((e, i) => {
      if (!(e.empty || (e.convId && alive(e.convId)))) return;
      if (i === spec.activeIdx) activeIdx = kept.length;
      kept.push(e);
    });
    if (!kept.some((e) => e.convId)) {
      writeKey(OPEN_TABS_SESSION_KEY, null);
      return null;
    }
    return { convIds: kept.filter((e) => e.convId).map((e) => e.convId!), activeIdx, tabs: kept };
  }

  function displayedIds(): Set<string> {
    try {
      return new Set(displayedTabs?.() ?? []);
    } catch {
      return new Set();
    }
  }

  async function sweep(): Promise<void> {
    const shown = displayedIds();
    const at = now();
    const eligible = cells.tabs.filter(
      (t) =>
        t.id !== cells.activeTabId &&
        !shown.has(t.id) &&
        !t.store.deepSleeping &&
        !t.store.deepSleepPending &&
        t.inactiveSince !== null &&
        at - t.inactiveSince >= DEEP_SLEEP_IDLE_MS &&
        hasTurn(t.store) &&
        isQuiescent(t.store),
    );
    if (eligible.length === 0) return;
    const ids = eligible.map((t) => t.store.convId);
    for (const tab of eligible) {
      tab.store.deepSleepPending = true;
      saveChatStore(tab.store);
    }
    flushPendingSaves(ids);
    await awaitConversationDiskWrites(ids);
    const shownNow = displayedIds();
    for (const tab of eligible) {
      const store = tab.store;
      const stillHere = cells.tabs.includes(tab);
      if (!stillHere || tab.id === cells.activeTabId || shownNow.has(tab.id) || !isQuiescent(store)) {
        store.deepSleepPending = false;
        continue;
      }
      const firstUser = store.messages.find((m) => m.type === "user");
      store.deepSleepMessageCount = store.messages.length;
      store.deepSleepHadAssistant = store.messages.some((m) => m.type === "assistant" && typeof m.content === "string" && m.content.trim() !== "");
      store.deepSleepFallbackTitle = store.convTitle || fallbackTitleFrom(String(firstUser?.content ?? ""));
      store.messages = [];
      store.injectedDocs = [];
      store.projectDocs = [];
      store.composerHistory = [];
      store.deepSleeping = true;
      store.deepSleepPending = false;
      evictConversationBody(store.convId);
    }
  }

  function armOnce(): void {
    if (typeof window === "undefined") return;
    if (!state.persistArmed) {
      state.persistArmed = true;
      window.addEventListener("beforeunload", () => state.persistSession());
    }
    if (isMainWindow())
      setHeartbeatCountersProvider(() => ({
        ...collectChatPressureCounters(cells.tabs, getConversationCacheStats()),
        chat_tab_activity: collectChatTabActivity(cells.tabs, cells.activeTabId),
        ...micHeartbeatCounters(),
      }));
    if (!state.deepSleepArmed) {
      state.deepSleepArmed = true;
      // Every 30 s while the page shows, never while it is hidden (the wake families' budget).
      registerWakeCondition("busy", () => cells.tabs.some((t) => isBusyState(t.store.chatState) || t.store.sendInFlight));
      registerWakeFamily("deep_sleep", sweep);
    }
  }

  const state = {
    get tabs(): Tab[] {
      return cells.tabs;
    },
    set tabs(next: Tab[]) {
      cells.tabs = next;
    },
    get activeTabId(): string {
      return cells.activeTabId;
    },
    set activeTabId(id: string) {
      cells.activeTabId = id;
    },
    get conversationIndexReady(): boolean {
      return cells.conversationIndexReady;
    },
    set conversationIndexReady(ready: boolean) {
      cells.conversationIndexReady = ready;
    },
    persistArmed: false,
    deepSleepArmed: false,
    wakeInFlight: new Map<string, Promise<boolean>>(),

    ensureInit(): void {
      if (cells.tabs.length) return;
      const stored = readKey(RESTORE_ON_RELOAD_KEY);
      writeKey(RESTORE_ON_RELOAD_KEY, null);
      const spec = parseSessionSpec(stored);
      if (spec) restoreSpec(spec);
      else {
        const tab: Tab = { id: newTabId(), store: new ChatStore({ fresh: true }), inactiveSince: null };
        cells.tabs = [tab];
        cells.activeTabId = tab.id;
      }
      armOnce();
      state.persistSession();
    },
    getStore(tabId: string): ChatStore | null {
      state.ensureInit();
      return tabOf(tabId)?.store ?? null;
    },
    getStoreByConvId(convId: string): ChatStore | null {
      state.ensureInit();
      if (!convId) return null;
      return cells.tabs.find((t) => t.store.convId === convId)?.store ?? null;
    },
    getActiveStore(): ChatStore {
      state.ensureInit();
      return activeTab()!.store;
    },

    /** `say` is how the caller tells the user, where the open was asked, that every tab is taken. */
    async openConversation(convId: string, say?: (note: string) => void): Promise<boolean> {
      state.ensureInit();
      if (!convId) return false;
      // A tab that shows it already comes forward: null when none does.
      const showOpen = async (): Promise<boolean | null> => {
        const open = cells.tabs.find((t) => t.store.convId === convId);
        if (!open) return null;
        await state.setActive(open.id);
        return cells.activeTabId === open.id;
      };
      const shown = await showOpen();
      if (shown !== null) return shown;
      const full = () => {
        if (cells.tabs.length < MAX_TABS) return false;
        say?.(TAB_LIMIT_NOTE);
        return true;
      };
      if (full()) return false;
      if (!(await ensureConversationBodyLoaded(convId))) return false;
      // The body's reading and the view's drawing are two tasks: a long conversation's are each long.
      await new Promise<void>((next) => nextTask(next));
      const meanwhile = await showOpen();
      if (meanwhile !== null) return meanwhile;
      if (full()) return false;
      const previous = activeTab();
      if (previous) previous.inactiveSince = now();
      const tab: Tab = { id: newTabId(), store: new ChatStore({ convId }), inactiveSince: null };
      cells.tabs = [...cells.tabs, tab];
      cells.activeTabId = tab.id;
      state.persistSession();
      return true;
    },

    createTab(activate = true): string {
      state.ensureInit();
      if (cells.tabs.length >= MAX_TABS) return cells.activeTabId;
      const source = activeTab()!.store;
      const store = new ChatStore({ fresh: true });
      if (activate) setExecutionMode(store, source.executionMode, DEFAULT_SYSTEM);
      const root = source.projectPath ? worktreeRoot(source.projectPath) : null;
      store.projectPath = root ?? source.projectPath;
      if (!root) store.projectDocs = [...source.projectDocs];
      const tab: Tab = { id: newTabId(), store, inactiveSince: activate ? null : now() };
      if (activate) {
        const previous = activeTab();
        if (previous) previous.inactiveSince = now();
      }
      cells.tabs = [...cells.tabs, tab];
      if (activate) cells.activeTabId = tab.id;
      state.persistSession();
      return tab.id;
    },

    async duplicateTab(tabId: string, activate = false): Promise<string | null> {
      state.ensureInit();
      const source = tabOf(tabId);
      if (cells.tabs.length >= MAX_TABS || !source || isBusyState(source.store.chatState)) return null;
      if (!(await state.wakeTab(source))) return null;
      const src = source.store;
      saveChatStore(src);
      flushPendingSaves([src.convId]);
      await awaitConversationDiskWrites([src.convId]);
      const body = await ensureConversationBodyLoaded(src.convId);
      if (!body || cells.tabs.length >= MAX_TABS) return null;
      const store = new ChatStore({ fresh: true });
      store.restorePersistedBody(body);
      store.projectPath = src.projectPath;
      store.projectDocs = [...src.projectDocs];
      store.selectedModel = src.selectedModel;
      store.codexEnabled = src.codexEnabled;
      store.trustMode = src.trustMode;
      store.convTitle = src.convTitle ? `${src.convTitle} — copie` : "Copie";
      store.convTitleSource = "manual";
      store.messageIndex = src.messageIndex;
      const tab: Tab = { id: newTabId(), store, inactiveSince: activate ? null : now() };
      if (activate) {
        const previous = activeTab();
        if (previous) previous.inactiveSince = now();
      }
      cells.tabs = [...cells.tabs, tab];
      if (activate) cells.activeTabId = tab.id;
      // The copy's title is its own from its first write on.
      chatPorts.conversations?.setMeta(store.convId, { title: store.convTitle, titleSource: "manual", savedAt: now() });
      saveChatStore(store);
      state.persistSession();
      return tab.id;
    },

    createTabFromHandoff(text: string, title: string, sourceConvId: string, skipAutoSend = false): string {
      state.ensureInit();
      if (cells.tabs.length >= MAX_TABS) return cells.activeTabId;
      const sourceTab = cells.tabs.find((t) => t.store.convId === sourceConvId) ?? null;
      const src = (sourceTab ?? activeTab()!).store;
      const store = new ChatStore({ fresh: true });
      store.projectPath = src.projectPath;
      store.projectDocs = [...src.projectDocs];
      store.selectedModel = src.selectedModel;
      store.codexEnabled = src.codexEnabled;
      store.trustMode = src.trustMode;
      store.keFixExecutor = src.keFixExecutor;
      store.managerLoopActive = src.managerLoopActive;
      store.chirurgienModeActive = src.chirurgienModeActive;
      store.runBashCwd = src.runBashCwd;
      const groupTitle = cleanGroupTitle(title.replace(/^\s*Reprise\s+[-–—]\s+/u, "")) || cleanGroupTitle(title);
      store.handoverGroupTitle = groupTitle;
      store.convTitle = groupTitle;
      store.convTitleSource = "auto";
      store.handoverGroupPage = null;
      store.messages = [createSystemMessage(HANDOFF_NOTICE)];
      store.pendingAutoHandoffText = skipAutoSend ? null : text;
      store.autoHandoffBootstrapActive = true;
      store.handoverSourceConvId = sourceConvId;
      store.messageIndex = 0;
      renameConversation(store.convId, groupTitle, "auto");
      // A save of a conversation without a turn would delete the title just recorded.
      if (hasTurn(store)) saveChatStore(store);
      const tab: Tab = { id: newTabId(), store, inactiveSince: now() };
      const at = sourceTab ? cells.tabs.indexOf(sourceTab) + 1 : cells.tabs.length;
      cells.tabs = [...cells.tabs.slice(0, at), tab, ...cells.tabs.slice(at)];
      state.persistSession();
      return tab.id;
    },

    async closeTab(tabId: string): Promise<void> {
      state.ensureInit();
      const tab = tabOf(tabId);
      if (cells.tabs.length <= 1 || !tab) return;
      const idx = cells.tabs.indexOf(tab);
      const wasActive = tab.id === cells.activeTabId;
      const successor = wasActive ? (idx === 0 ? cells.tabs[1]! : cells.tabs[idx - 1]!) : null;
      if (successor && !(await state.wakeTab(successor))) return;
      if (!cells.tabs.includes(tab)) return;
      abort(tab, "close_tab");
      cells.tabs = cells.tabs.filter((t) => t !== tab);
      if (successor) {
        successor.inactiveSince = null;
        cells.activeTabId = successor.id;
      }
      state.persistSession();
    },

    async setActive(tabId: string): Promise<void> {
      state.ensureInit();
      const tab = tabOf(tabId);
      if (!tab || tab.id === cells.activeTabId) return;
      const t0 = performance.now();
      const wasAsleep = tab.store.deepSleeping;
      if (!(await state.wakeTab(tab))) return;
      const wakeMs = performance.now() - t0;
      const previous = activeTab();
      if (previous) previous.inactiveSince = now();
      tab.inactiveSince = null;
      cells.activeTabId = tab.id;
      const updated = performance.now() - t0;
      state.persistSession();
      const note = `${wasAsleep ? `réhydraté ${wakeMs.toFixed(1)}ms` : "clic/activation"} · ${previous?.id ?? ""}→${tab.id}`;
      const round = (ms: number) => Math.round(ms * 10) / 10;
      const record = (frameMs: number | null) => {
        const steps: TimingStep[] = [
          { key: "switch_requested", label: "Switch demandé", ms: 0 },
          { key: "active_tab_updated", label: "activeTabId mis à jour", ms: round(updated) },
        ];
        if (frameMs !== null) steps.push({ key: "next_frame", label: "Frame suivante peinte", ms: round(frameMs) });
        try {
          timingRecorder("tab_switch", "Changement onglet", steps, { note });
        } catch {
          /* the observatory's failure is its own */
        }
      };
      if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => record(performance.now() - t0));
      else record(null);
    },

    cycle(direction: "next" | "prev"): void {
      state.ensureInit();
      if (cells.tabs.length < 2) return;
      const idx = Math.max(0, cells.tabs.findIndex((t) => t.id === cells.activeTabId));
      const step = direction === "next" ? 1 : -1;
      void state.setActive(cells.tabs[(idx + step + cells.tabs.length) % cells.tabs.length]!.id);
    },

    moveTab(tabId: string, targetId: string, position: "before" | "after"): void {
      state.ensureInit();
      const tab = tabOf(tabId);
      const target = tabOf(targetId);
      if (tabId === targetId || cells.tabs.length < 2 || !tab || !target) return;
      const gTab = groupOf(tab);
      const gTarget = groupOf(target);
      if (gTab && gTab === gTarget) return;
      const block = gTab ? state.orderedGroupMembers(gTab) : [tab];
      const anchor = gTarget ? state.orderedGroupMembers(gTarget) : [target];
      const rest = cells.tabs.filter((t) => !block.includes(t));
      const at = position === "before" ? rest.indexOf(anchor[0]!) : rest.indexOf(anchor[anchor.length - 1]!) + 1;
      cells.tabs = [...rest.slice(0, at), ...block, ...rest.slice(at)];
      state.persistSession();
    },

    async wakeTab(tab: Tab): Promise<boolean> {
      const store = tab.store;
      if (!store.deepSleeping) return true;
      const running = state.wakeInFlight.get(tab.id);
      if (running) return running;
      const wake = (async () => {
        store.rehydrating = true;
        store.rehydrationError = null;
        try {
          const body = await ensureConversationBodyLoaded(store.convId);
          if (!body) throw new Error(`Conversation introuvable : ${store.convId}`);
          store.restorePersistedBody(body);
          void hydrateProjectDocs(store);
          return true;
        } catch (err) {
          store.rehydrationError = err instanceof Error ? err.message : String(err);
          return false;
        } finally {
          store.rehydrating = false;
          state.wakeInFlight.delete(tab.id);
        }
      })();
      state.wakeInFlight.set(tab.id, wake);
      return wake;
    },

    async rehydrateConvBody(convId: string): Promise<boolean> {
      const tab = cells.tabs.find((t) => t.store.convId === convId);
      return tab ? state.wakeTab(tab) : false;
    },

    buildSessionSpec(): SessionSpec | null {
      if (!isMainWindow() || cells.tabs.length === 0) return null;
      return specOf(cells.tabs, cells.activeTabId);
    },
    persistSession(): void {
      const spec = state.buildSessionSpec();
      if (spec) writeKey(OPEN_TABS_SESSION_KEY, JSON.stringify(spec));
    },
    hasRestorableSession(): boolean {
      state.ensureInit();
      return cells.conversationIndexReady && storedSessionFiltered() !== null;
    },
    async restorePreviousSession(): Promise<boolean> {
      state.ensureInit();
      const spec = storedSessionFiltered();
      if (!spec) return false;
      await preloadConversationBodies(spec.convIds);
      for (const tab of cells.tabs) abort(tab, "restore_session");
      restoreSpec(spec);
      state.persistSession();
      return true;
    },
    captureForBackendReload(): void {
      try {
        for (const tab of cells.tabs) if (hasTurn(tab.store)) saveChatStore(tab.store);
        flushPendingSaves();
        const spec = specOf(cells.tabs, cells.activeTabId);
        if (spec) writeKey(RESTORE_ON_RELOAD_KEY, JSON.stringify(spec));
      } catch {
        /* a reload goes on without its layout */
      }
    },

    convgroupId: groupOf,
    orderedGroupMembers(groupId: string): Tab[] {
      return cells.tabs
        .map((t, i) => ({ t, i }))
        .filter(({ t }) => groupOf(t) === groupId)
        .sort((a, b) => pageOf(a.t) - pageOf(b.t) || a.i - b.i)
        .map(({ t }) => t);
    },
    normalizeConvGroups(): void {
      const out: Tab[] = [];
      for (const tab of cells.tabs) {
        if (out.includes(tab)) continue;
        const group = groupOf(tab);
        if (group) out.push(...state.orderedGroupMembers(group));
        else out.push(tab);
      }
      if (out.some((t, i) => t !== cells.tabs[i])) {
        cells.tabs = out;
        state.persistSession();
      }
    },
    syncHandoverGroupTitle(store: ChatStore): void {
      const group = (store.sessionState as { convgroup_id?: unknown } | null)?.convgroup_id;
      const groupId = typeof group === "string" && group ? group : null;
      if (!groupId && !store.handoverGroupTitle) return;
      const title = cleanGroupTitle(store.convTitle);
      const source = store.convTitleSource === "terminal" ? "terminal" : "manual";
      const members = cells.tabs.filter((t) =>
        groupId ? groupOf(t) === groupId : !groupOf(t) && t.store.handoverGroupTitle === store.handoverGroupTitle,
      );
      for (const { store: member } of members) {
        member.handoverGroupTitle = title;
        if (member === store || member.handoverGroupPage === null) continue;
        const page = Math.max(1, Math.floor(member.handoverGroupPage));
        member.convTitle = `♻️ ${page} - ${title || "Session à reprendre"}`;
        member.convTitleSource = source;
        renameConversation(member.convId, member.convTitle, source);
      }
    },

    setDisplayedTabsProvider(provider: (() => string[]) | null): void {
      displayedTabs = provider;
    },
    /** Runs one deep-sleep pass now (the wake family `deep_sleep` runs it every 30 s). */
    sweepDeepSleep: sweep,
    keepMounted,

    /** The trust of the tab that holds the conversation; never another tab's. */
    trustModeForConv(convId: string): boolean {
      try {
        if (!convId) return false;
        return cells.tabs.find((t) => t.store.convId === convId)?.store.trustMode === true;
      } catch {
        return false;
      }
    },

    /** Test seam: forget every tab and stop the sweep. */
    resetForTests(): void {
      cells.tabs = [];
      cells.activeTabId = "";
      cells.conversationIndexReady = false;
      state.wakeInFlight.clear();
      unregisterWakeFamily("deep_sleep");
      state.deepSleepArmed = false;
      state.persistArmed = false;
      displayedTabs = null;
    },
  };

  try {
    globalThis.addEventListener?.("zentrova:conversations-hydrated", () => (cells.conversationIndexReady = true));
  } catch {
    /* no window */
  }
  return state;
}

export const tabsState = createTabsState();
export type TabsState = typeof tabsState;

// The chat client finds a conversation's store through these; the persistence keeps the bodies
// of awake tabs and tells the tabs of every change.
const asPort = (store: ChatStore | null) => store as unknown as ChatStoreLike | null;
configureChatPorts({
  tabs: { getStoreByConvId: (id) => asPort(tabsState.getStoreByConvId(id)), getActiveStore: () => asPort(tabsState.getActiveStore()) },
});
// File consent asks the tab that holds the conversation, never the active one.
configureConsentHost({
  tabOf: (convId) => {
    const store = tabsState.getStoreByConvId(convId);
    return store ? { trustMode: store.trustMode === true } : null;
  },
  isReviewer: (convId) => reviewerConversation(convId),
  // A file dropped here, or whose read the user just approved on its card, under that very path.
  handedOver: (convId, path) => isDroppedFile(convId, path) || isApprovedPath(convId, path),
});
setConvPinPredicate((convId) => tabsState.tabs.some((t) => t.store.convId === convId && !t.store.deepSleeping));
setConversationChangeListener(() => tabsState.persistSession());

/** Test seam: forget every tab. */
export function resetTabsForTests(): void {
  tabsState.resetForTests();
}
