// The composer's three pickers opened by a typed command: "/model" (the catalogue), "/open" (the
// projects to open) and "/ke-replay" (the replay scenarios), driven from the keyboard.
import { fuzzyFilter } from "$lib/fuzzy";
import { setSelectedModel } from "$features/chat";
import { normalizeProjectPath, recentProjectsByOpenCount } from "$features/projects";
import type { ReplayScenario } from "./replay.svelte";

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
  modelPickerOpen: boolean;
  modelPickerSuggestions: readonly unknown[];
  modelPickerIndex: number;
  modelPickerQuery: string;
  openProjectPickerOpen: boolean;
  openProjectPickerSuggestions: readonly unknown[];
  openProjectPickerIndex: number;
  openProjectPickerQuery: string;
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
}

export const MODEL_DISPLAY = (m: ModelEntry): string => m.display_name || m.name || m.id;
export const PICK_FOLDER_LABEL = "Choisir un dossier…";
const EMPTY_QUERY_PROJECTS = 12;

export const filterModels = (models: readonly ModelEntry[], query: string): ModelEntry[] => fuzzyFilter(models, query.trim(), (m) => [MODEL_DISPLAY(m), m.id]);

export const basenameOfPath = (path: string): string => normalizeProjectPath(path).split("/").filter(Boolean).at(-1) ?? path;

export function recentOpenProjectCandidates(): OpenProjectCandidate[] {
  return recentProjectsByOpenCount().map((p) => {
    const path = normalizeProjectPath(p.path);
    return { path, label: basenameOfPath(path), subtitle: path, source: "recent" };
  });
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
  if (model !== null) {
    store.modelPickerQuery = model;
    store.modelPickerSuggestions = filterModels(store.availableModels as ModelEntry[], model);
    if (!store.modelPickerOpen) store.modelPickerIndex = 0;
    store.modelPickerIndex = Math.min(store.modelPickerIndex, Math.max(0, store.modelPickerSuggestions.length - 1));
    store.modelPickerOpen = true;
  } else if (store.modelPickerOpen) store.modelPickerOpen = false;

  const project = arg("/open");
  if (project !== null) {
    store.openProjectPickerQuery = project;
    store.openProjectPickerSuggestions = filterOpenProjectsByQuery(recentOpenProjectCandidates(), project);
    if (!store.openProjectPickerOpen) store.openProjectPickerIndex = 0;
    store.openProjectPickerIndex = Math.min(store.openProjectPickerIndex, Math.max(0, store.openProjectPickerSuggestions.length - 1));
    store.openProjectPickerOpen = true;
  } else if (store.openProjectPickerOpen) store.openProjectPickerOpen = false;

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
  store.selectedModel = model.id;
  setSelectedModel(model.id);
  deps.setField("");
}

export function acceptOpenProjectPick(deps: PickerDeps, candidate: OpenProjectCandidate | undefined): void {
  const { store } = deps;
  store.openProjectPickerOpen = false;
  if (!candidate) return;
  deps.setField("");
  const dispatch = deps.dispatch ?? ((event, detail) => globalThis.dispatchEvent?.(new CustomEvent(event, { detail })));
  if (!candidate.path) dispatch("zentrova:open-project", { dialog: true });
  else dispatch("zentrova:open-project-path", { path: candidate.path, tabId: deps.tabId() });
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
