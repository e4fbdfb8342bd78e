// The statusline's habit rule: the model, project and mode a user usually sends with are drawn
// muted, an unusual one is emphasised. Counts live in the settings store.
import { writable } from "svelte/store";
import { settings } from "$lib/settings";

export type HabitKind = "model" | "project" | "mode";
export type HabitCounts = Record<HabitKind, Record<string, number>>;

export const HABITS_KEY = "zentrova.statuslineHabits";
export const INITIAL_MODEL_KEY = "zentrova.statuslineInitialModel";
export const HABIT_MIN_SENDS = 5;
export const HABIT_SHARE = 0.25;
const DEFAULT_MODEL = "claude-sonnet-4-6";

/** Bumped by every counted send, so styled labels redraw. */
export const habitsVersion = writable(0);

const empty = (): HabitCounts => ({ model: {}, project: {}, mode: {} });

function validMember(v: unknown): v is Record<string, number> {
  return !!v && typeof v === "object" && !Array.isArray(v) && Object.values(v).every((n) => Number.isSafeInteger(n) && (n as number) >= 0);
}

export function readHabits(): HabitCounts {
  const raw = settings.getItem(HABITS_KEY);
  if (raw == null) return empty();
  try {
    const parsed: unknown = JSON.parse(raw);
    const p = parsed as Record<string, unknown>;
    if (!parsed || typeof parsed !== "object" || !validMember(p.model) || !validMember(p.project) || !validMember(p.mode))
      throw new Error("counts of an unknown shape");
    return { model: { ...p.model }, project: { ...p.project }, mode: { ...p.mode } };
  } catch (err) {
    console.warn("[statusline-habits] invalid saved counts", err);
    return empty();
  }
}

let initialModel: string | null = null;

function localValue(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function usualDefault(kind: HabitKind): string {
  if (kind === "mode") return "agent";
  if (kind === "project") {
    const p = localValue("zentrova.defaultProject");
    return p && p.trim() ? p : "";
  }
  if (initialModel == null) {
    initialModel = settings.getItem(INITIAL_MODEL_KEY);
    if (initialModel == null) {
      initialModel = localValue("zentrova.defaultModel") || DEFAULT_MODEL;
      settings.setItem(INITIAL_MODEL_KEY, initialModel);
    }
  }
  return initialModel;
}

export function isUsual(kind: HabitKind, value: string, counts: HabitCounts = readHabits()): boolean {
  const member = counts[kind];
  const total = Object.values(member).reduce((a, b) => a + b, 0);
  if (total < HABIT_MIN_SENDS) return value === usualDefault(kind);
  return (member[value] ?? 0) / total >= HABIT_SHARE;
}

export function statuslineHabitStyle(kind: HabitKind, value: string): string {
  return isUsual(kind, value)
    ? "color: var(--text-muted); opacity: var(--statusline-usual-opacity, 0.65)"
    : "color: var(--statusline-unusual-color, var(--text-strong)); font-weight: var(--statusline-unusual-weight, 550)";
}

export interface HabitStore {
  selectedModel: string;
  projectPath: string;
  executionMode: string;
}

/** Counts one send with the store's model, project and mode. */
export function recordStatuslineHabit(store: HabitStore): void {
  const counts = readHabits();
  const add = (kind: HabitKind, value: string) => (counts[kind][value] = (counts[kind][value] ?? 0) + 1);
  add("model", store.selectedModel);
  add("project", store.projectPath || "");
  add("mode", store.executionMode);
  settings.setItem(HABITS_KEY, JSON.stringify(counts));
  habitsVersion.update((n) => n + 1);
}

export function resetHabitsForTests(): void {
  initialModel = null;
}
