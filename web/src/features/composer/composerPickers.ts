// The composer's three pickers opened by a typed command: "/model" (the catalogue), "/open" (the
// projects to open) and "/ke-replay" (the replay scenarios), driven from the keyboard.
import { fuzzyFilter } from "$lib/fuzzy";
import { homeDir, invoke } from "$lib/bridge";
import { isPerfToggleOn } from "$lib/tuning";
import { normalizeProjectPath, parentOfPath, recentProjectsByOpenCount } from "$features/projects";
import { scenarioLabel, type ReplayScenario } from "$features/mock-stream";
import { applyModelSelection } from "$features/account";
import { filterModelsByQuery, SLASH_TEXTS } from "./slashCommands";

export interface ModelEntry {
  id: string;
  name?: string;
  display_name?: string;
  ok_vision?: boolean;
}

export interface OpenProjectCandidate {
  path: string;
  label: string;
  subtitle: string;
  source: "recent" | "detected";
}

export interface PickerStore {
  inputText: string;
  availableModels: readonly any[];
  selectedModel: string;
  codexEnabled: boolean;
  modelPickerOpen: boolean;
  modelPickerSuggestions: readonly unknown[];
  modelPickerIndex: number;
  modelPickerQuery: string;
  openProjectPickerOpen: boolean;
  openProjectPickerSuggestions: readonly unknown[];
  openProjectPickerIndex: number;
  openProjectPickerQuery: string;
  slashSuggestions?: readonly unknown[];
}

/** The replay controller's picker, as the composer drives it. */
export interface ReplayPicker {
  pickerOpen: boolean;
  pickerItems: readonly ReplayScenario[];
  pickerIndex: number;
  openKeReplayPicker(query?: string): Promise<void>;
  closeKeReplayPicker(): void;
  acceptKeReplayPick(scenario?: ReplayScenario): Promise<void>;
}

export interface PickerDeps {
  store: PickerStore;
  replay: ReplayPicker | null;
  tabId: () => string;
  /** Puts text in the field with the caret at its end and the focus in the field. */
  setField(text: string): void;
  dispatch?(event: string, detail: unknown): void;
  /** Adds a system message to the tab's conversation. */
  notice?(text: string): void;
  /** The composer's field, for its height after a project opens. */
  field?(): HTMLTextAreaElement | undefined;
  /** The folder detection; the page's own by default. */
  detect?(): Promise<OpenProjectCandidate[]>;
  /** The tab's current project, for the wait after an open. */
  currentProject?(): string;
}

export const MODEL_DISPLAY = (m: ModelEntry): string => m.display_name || m.name || m.id;
export const PICK_FOLDER_LABEL = "Choisir un dossier…";
const EMPTY_QUERY_PROJECTS = 12;

/** Opens the model picker on the models matching `query`, the selected one highlighted when listed. */
export function openModelPicker(store: PickerStore, query: string): void {
  const wasOpen = store.modelPickerOpen;
  store.modelPickerQuery = query.trim();
  store.modelPickerSuggestions = filterModelsByQuery(store.availableModels, store.modelPickerQuery);
  const count = store.modelPickerSuggestions.length;
  if (!wasOpen) store.modelPickerIndex = Math.max(0, (store.modelPickerSuggestions as ModelEntry[]).findIndex((m) => m.id === store.selectedModel));
  store.modelPickerIndex = Math.min(store.modelPickerIndex, Math.max(0, count - 1));
  store.modelPickerOpen = true;
  if (store.slashSuggestions) store.slashSuggestions = [];
}

export const basenameOfPath = (path: string): string => normalizeProjectPath(path).split("/").filter(Boolean).at(-1) ?? path;

export function recentOpenProjectCandidates(): OpenProjectCandidate[] {
  return recentProjectsByOpenCount().map((p) => {
    const path = normalizeProjectPath(p.path);
    return { path, label: basenameOfPath(path), subtitle: path, source: "recent" };
  });
}

/** Both lists joined; the first occurrence of a path wins, paths compared ignoring case. */
export function mergeOpenProjectCandidates(first: readonly OpenProjectCandidate[], second: readonly OpenProjectCandidate[]): OpenProjectCandidate[] {
  const seen = new Set<string>();
  const out: OpenProjectCandidate[] = [];
  for (const c of [...first, ...second]) {
    const key = normalizeProjectPath(c.path).toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(c);
  }
  return out;
}

// --- detection of project folders on the disk ----------------------------------------------

export const DETECT_CACHE_MS = 60_000;
export const DETECT_MAX_READS = 180;
export const DETECT_MAX_CANDIDATES = 40;
export const DETECT_DEPTH = 2;
const HOME_SUBFOLDERS = ["Documents", "Desktop", "Informatique", "dev", "Developer"];
const EXCLUDED = new Set([".git", "node_modules", "target", "dist", "build", ".next", ".svelte-kit", ".venv", "venv", "__pycache__", "AppData", "Library", "Applications"]);
const MARKERS = new Set(["doc", ".git", "package.json", "Cargo.toml", "pyproject.toml", "DESCRIPTION", "CLAUDE.md", "AGENTS.md"]);

export interface DetectEntry {
  name: string;
  isDirectory: boolean;
  isSymlink?: boolean;
}

export interface DetectDeps {
  /** A folder's entries through the shell's file service (its read scope). */
  readDir(path: string): Promise<DetectEntry[]>;
  home(): Promise<string>;
  recentPaths(): string[];
  currentProject(): string;
  siblingsFirst(): boolean;
  now(): number;
}

const excludedName = (name: string) => name.startsWith(".") || EXCLUDED.has(name);
const joinPath = (dir: string, name: string) => (dir.endsWith("/") ? `${dir}${name}` : `${dir}/${name}`);
const detected = (path: string): OpenProjectCandidate => {
  const normal = normalizeProjectPath(path);
  return { path: normal, label: basenameOfPath(normal), subtitle: normal, source: "detected" };
};

let detectCache: { at: number; siblingsFirst: boolean; candidates: OpenProjectCandidate[] } | null = null;

/** Forgets the last detection (tests; a new home). */
export function resetOpenProjectDetection(): void {
  detectCache = null;
}

/** The detected candidates of the last detection still fresh, else none. */
export function cachedDetectedCandidates(now = Date.now()): OpenProjectCandidate[] {
  return detectCache && now - detectCache.at < DETECT_CACHE_MS ? detectCache.candidates : [];
}

/** Folders that look like projects: listings only, never contents, and links are not followed. */
export async function detectOpenProjectCandidates(deps: DetectDeps = pageDetectDeps): Promise<OpenProjectCandidate[]> {
  const siblingsFirst = deps.siblingsFirst();
  const now = deps.now();
  if (detectCache && detectCache.siblingsFirst === siblingsFirst && now - detectCache.at < DETECT_CACHE_MS) return detectCache.candidates;
  let candidates: OpenProjectCandidate[] = [];
  try {
    const home = normalizeProjectPath(await deps.home());
    const recent = deps.recentPaths().map(normalizeProjectPath).filter(Boolean);
    const current = normalizeProjectPath(deps.currentProject() ?? "");
    const roots = [...new Set([home, ...HOME_SUBFOLDERS.map((s) => (home ? joinPath(home, s) : "")), ...recent.map(parentOfPath), current ? parentOfPath(current) : ""].filter(Boolean))];

    const siblings: OpenProjectCandidate[] = [];
    if (siblingsFirst) {
      for (const project of [current, ...recent].filter(Boolean)) {
        const base = project.split("/.claude/worktrees/")[0]!;
        try {
          for (const e of await deps.readDir(parentOfPath(base))) {
            if (e.isDirectory && !e.isSymlink && !excludedName(e.name)) siblings.push(detected(joinPath(parentOfPath(base), e.name)));
          }
        } catch (err) {
          console.warn("[open-project] sibling scan failed", err);
        }
      }
    }

    const walked: OpenProjectCandidate[] = [];
    const visited = new Set<string>();
    let reads = 0;
    const full = () => reads >= DETECT_MAX_READS || walked.length >= DETECT_MAX_CANDIDATES;
    const walk = async (dir: string, depth: number): Promise<void> => {
      if (full() || visited.has(dir)) return;
      visited.add(dir);
      let entries: DetectEntry[];
      try {
        entries = await deps.readDir(dir);
      } catch {
        return;
      }
      reads++;
      if (entries.some((e) => MARKERS.has(e.name))) {
        walked.push(detected(dir));
        if (full()) return;
      }
      if (depth >= DETECT_DEPTH) return;
      for (const e of entries) {
        if (full()) return;
        if (e.isDirectory && !e.isSymlink && !excludedName(e.name)) await walk(joinPath(dir, e.name), depth + 1);
      }
    };
    for (const root of roots) {
      if (full()) break;
      await walk(root, 0);
    }
    candidates = mergeOpenProjectCandidates(siblings, walked);
  } catch {
    candidates = [];
  }
  detectCache = { at: now, siblingsFirst, candidates };
  return candidates;
}

const pageDetectDeps: DetectDeps = {
  readDir: async (path) =>
    ((await invoke<Array<{ name?: unknown; isDirectory?: unknown; isSymlink?: unknown }>>("plugin:fs|read_dir", { path })) ?? []).map((e) => ({
      name: String(e.name ?? ""),
      isDirectory: e.isDirectory === true,
      isSymlink: e.isSymlink === true,
    })),
  home: () => homeDir().catch(() => ""),
  recentPaths: () => recentProjectsByOpenCount().map((p) => p.path),
  currentProject: () => "",
  siblingsFirst: () => isPerfToggleOn("perf_open_project_siblings_first"),
  now: () => Date.now(),
};

/** The recent candidates merged with the detected ones of the last fresh detection. */
export function openProjectCandidates(now = Date.now()): OpenProjectCandidate[] {
  return mergeOpenProjectCandidates(recentOpenProjectCandidates(), cachedDetectedCandidates(now));
}

export function filterOpenProjectsByQuery(candidates: readonly OpenProjectCandidate[], query: string, withPickEntry = true): OpenProjectCandidate[] {
  if (!query.trim()) {
    const head = candidates.slice(0, EMPTY_QUERY_PROJECTS);
    return withPickEntry ? [{ path: "", label: PICK_FOLDER_LABEL, subtitle: "", source: "detected" }, ...head] : head;
  }
  return fuzzyFilter(candidates, query.trim(), (c) => [c.label, c.path]);
}

/** The head and tail of a long project label (the last 9 characters kept past 18). */
export function projectLabelParts(label: string): { head: string; tail: string } {
  return label.length > 18 ? { head: label.slice(0, -9), tail: label.slice(-9) } : { head: label, tail: "" };
}

type Kind = "replay" | "project" | "model";

/** The typed command's picker: "/model cl" opens the model picker with "cl", any other text closes it. */
export function syncPickersWithText(deps: PickerDeps): void {
  const { store, replay } = deps;
  const text = store.inputText.trimStart();
  const arg = (cmd: string): string | null => {
    const m = new RegExp(`^${cmd}(?:\\s+(.*))?$`, "s").exec(text);
    return m ? (m[1] ?? "").trim() : null;
  };
  const model = arg("/model");
  if (model !== null) openModelPicker(store, model);
  else if (store.modelPickerOpen) store.modelPickerOpen = false;

  const project = arg("/open");
  if (project !== null) {
    if (!store.openProjectPickerOpen) void openOpenProjectPicker(deps, project);
    else {
      store.openProjectPickerQuery = project;
      store.openProjectPickerSuggestions = filterOpenProjectsByQuery(openProjectCandidates(), project);
      store.openProjectPickerIndex = Math.min(store.openProjectPickerIndex, Math.max(0, store.openProjectPickerSuggestions.length - 1));
    }
  } else if (store.openProjectPickerOpen) closeOpenProjectPicker(deps);

  const replayArg = arg("/ke-replay");
  if (replay) {
    if (replayArg !== null) void replay.openKeReplayPicker(replayArg);
    else if (replay.pickerOpen) replay.closeKeReplayPicker();
  }
}

/** The picker that owns the keyboard now: replay, project, then model, each when open with items. */
export function activePicker(deps: PickerDeps): Kind | null {
  const { store, replay } = deps;
  if (replay?.pickerOpen && replay.pickerItems.length) return "replay";
  if (store.openProjectPickerOpen && store.openProjectPickerSuggestions.length) return "project";
  if (store.modelPickerOpen && store.modelPickerSuggestions.length) return "model";
  return null;
}

export function acceptModelPick(deps: PickerDeps, model: ModelEntry | undefined): void {
  const { store } = deps;
  store.modelPickerOpen = false;
  if (!model) return;
  applyModelSelection(store, model.id);
  deps.notice?.(SLASH_TEXTS.modelChanged(MODEL_DISPLAY(model), model.id));
  deps.setField("");
  const field = deps.field?.();
  if (field) field.style.height = "30px";
}

/** Opens the picker on the candidates known now, then again once a detection has run. */
export async function openOpenProjectPicker(deps: PickerDeps, query: string, withPickEntry = true): Promise<void> {
  const { store } = deps;
  store.openProjectPickerQuery = query.trim();
  store.openProjectPickerSuggestions = filterOpenProjectsByQuery(openProjectCandidates(), store.openProjectPickerQuery, withPickEntry);
  store.openProjectPickerIndex = 0;
  store.openProjectPickerOpen = true;
  if (store.slashSuggestions) store.slashSuggestions = [];
  const found = await (deps.detect ? deps.detect() : detectOpenProjectCandidates({ ...pageDetectDeps, currentProject: deps.currentProject ?? (() => "") })).catch(() => []);
  if (!store.openProjectPickerOpen) return;
  store.openProjectPickerSuggestions = filterOpenProjectsByQuery(mergeOpenProjectCandidates(recentOpenProjectCandidates(), found), store.openProjectPickerQuery, withPickEntry);
  store.openProjectPickerIndex = Math.min(store.openProjectPickerIndex, Math.max(0, store.openProjectPickerSuggestions.length - 1));
}

export function closeOpenProjectPicker(deps: Pick<PickerDeps, "store">): void {
  deps.store.openProjectPickerOpen = false;
}

const dispatcher = (deps: Pick<PickerDeps, "dispatch">) => deps.dispatch ?? ((event: string, detail: unknown) => globalThis.dispatchEvent?.(new CustomEvent(event, { detail })));

export function acceptOpenProjectPick(deps: PickerDeps, candidate: OpenProjectCandidate | undefined): void {
  closeOpenProjectPicker(deps);
  if (!candidate) return;
  const dispatch = dispatcher(deps);
  if (!candidate.path) {
    deps.setField("");
    dispatch("zentrova:open-project", { dialog: true });
    return;
  }
  dispatch("zentrova:open-project-path", { path: candidate.path, tabId: deps.tabId() });
  deps.notice?.(`Projet ouvert : **${candidate.label}** (\`${candidate.path}\`)`);
  deps.setField("");
  const field = deps.field?.();
  if (field) field.style.height = "30px";
  field?.focus();
}

export const OPEN_WAIT_POLL_MS = 250;
export const OPEN_WAIT_LIMIT_MS = 45_000;

/** Asks the tab to open `path` and resolves once its project is that path, or after 45 s. */
export function openProjectByPathAndWait(deps: Pick<PickerDeps, "tabId" | "dispatch" | "currentProject">, path: string): Promise<void> {
  const target = normalizeProjectPath(path);
  const opened = () => normalizeProjectPath(deps.currentProject?.() ?? "") === target;
  return new Promise<void>((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      clearInterval(poll);
      clearTimeout(limit);
      globalThis.removeEventListener?.("zentrova:project-opened", onOpened);
      resolve();
    };
    const onOpened = (e: Event) => {
      const d = ((e as CustomEvent).detail ?? {}) as { path?: string; tabId?: string };
      if (normalizeProjectPath(d.path ?? "") === target && (!d.tabId || d.tabId === deps.tabId()) && opened()) finish();
    };
    const poll = setInterval(() => opened() && finish(), OPEN_WAIT_POLL_MS);
    const limit = setTimeout(finish, OPEN_WAIT_LIMIT_MS);
    globalThis.addEventListener?.("zentrova:project-opened", onOpened);
    dispatcher(deps)("zentrova:open-project-path", { path: target, tabId: deps.tabId() });
    if (opened()) finish();
  });
}

const wrap = (i: number, n: number) => (i + n) % n;

/** The window's capture handler for the open picker; true when it took the key. */
export function pickerKeydown(deps: PickerDeps, event: { key: string; shiftKey?: boolean }): boolean {
  const kind = activePicker(deps);
  if (!kind) return false;
  const { store, replay } = deps;
  const list =
    kind === "replay"
      ? { items: replay!.pickerItems, index: replay!.pickerIndex, set: (i: number) => (replay!.pickerIndex = i) }
      : kind === "project"
        ? { items: store.openProjectPickerSuggestions, index: store.openProjectPickerIndex, set: (i: number) => (store.openProjectPickerIndex = i) }
        : { items: store.modelPickerSuggestions, index: store.modelPickerIndex, set: (i: number) => (store.modelPickerIndex = i) };
  const n = list.items.length;
  const current = list.items[list.index];
  switch (event.key) {
    case "ArrowDown":
      list.set(wrap(list.index + 1, n));
      return true;
    case "ArrowUp":
      list.set(wrap(list.index - 1, n));
      return true;
    case "Escape":
      if (kind === "replay") replay!.closeKeReplayPicker();
      else if (kind === "project") store.openProjectPickerOpen = false;
      else store.modelPickerOpen = false;
      return true;
    case "Enter":
      if (event.shiftKey) return false;
      if (kind === "replay") void replay!.acceptKeReplayPick(current as ReplayScenario | undefined);
      else if (kind === "project") acceptOpenProjectPick(deps, current as OpenProjectCandidate | undefined);
      else acceptModelPick(deps, current as ModelEntry | undefined);
      return true;
    case "Tab":
      if (kind === "replay") deps.setField(`/ke-replay ${(current as ReplayScenario).name}`);
      else if (kind === "project") {
        const c = current as OpenProjectCandidate;
        deps.setField(c.path ? `/open ${c.label}` : "/open");
      } else deps.setField(`/model ${(current as ModelEntry).id}`);
      return true;
    default:
      return false;
  }
}

// ---- the pickers' rows ----

export const modelRow = (m: ModelEntry, selected: string) => ({
  key: m.id,
  label: MODEL_DISPLAY(m),
  subtitle: m.id === MODEL_DISPLAY(m) ? "" : m.id,
  title: m.id,
  badge: m.id === selected ? "actuel" : "",
});

export function projectRow(c: OpenProjectCandidate) {
  const parts = projectLabelParts(c.label);
  return { key: c.path || "__pick__", label: parts.head, tail: parts.tail, subtitle: c.subtitle, title: c.path ? c.path : "Ouvrir un dossier avec le sélecteur du système" };
}

export const replayRow = (s: ReplayScenario) => ({ key: s.name, label: s.name, subtitle: scenarioLabel(s), title: s.conv_id || s.name });

export const mentionRow = (item: { path: string; kind?: string }) => ({
  key: item.path,
  label: item.path.split("/").filter(Boolean).at(-1) ?? item.path,
  tail: item.kind === "folder" ? "/" : "",
  subtitle: item.path,
});
