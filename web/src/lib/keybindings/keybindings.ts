// The effective key bindings: the default table with the user's overrides
// (`zentrova.keybindingOverrides`) laid over it, and the matching of keyboard events.
import { flavor } from "$lib/flavor";
import { settings } from "$lib/settings";
import { DEV_ONLY_ACTIONS, defaultKeyTable, detectPlatform, type KeyBinding, type KeyChord, type Platform } from "./defaults.ts";

export const KEYBINDING_OVERRIDES_KEY = "zentrova.keybindingOverrides";
export const KEYBINDING_CHANGED_EVENT = "zentrova:keybinding-changed";

export type ZoomChord = "in" | "out" | "reset";
export type KeybindingOverride = Partial<Omit<KeyBinding, "id" | "action">>;

const defs: Record<string, KeyBinding> = defaultKeyTable(detectPlatform());

const isStringList = (v: unknown): v is string[] => Array.isArray(v) && v.every((s) => typeof s === "string");

/** Keeps only the fields of a chord that have their declared type; anything else is dropped. */
function readChord(raw: Record<string, unknown>): Partial<KeyChord> {
  const chord: Partial<KeyChord> = {};
  if (typeof raw.key === "string") chord.key = raw.key;
  if (isStringList(raw.altKeys)) chord.altKeys = raw.altKeys;
  if (isStringList(raw.codes)) chord.codes = raw.codes;
  for (const flag of ["mod", "shift", "alt"] as const) if (typeof raw[flag] === "boolean") chord[flag] = raw[flag];
  return chord;
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

function readOverride(raw: unknown): KeybindingOverride {
  if (!isObject(raw)) return {};
  const override: KeybindingOverride = readChord(raw);
  if (Array.isArray(raw.alternatives)) {
    override.alternatives = raw.alternatives.filter(isObject).map(readChord).filter((c): c is KeyChord => typeof c.key === "string");
  }
  return override;
}

let cache: Record<string, KeybindingOverride> | null = null;

function overrides(): Record<string, KeybindingOverride> {
  if (cache) return cache;
  let parsed: unknown = null;
  try {
    parsed = JSON.parse(settings.getItem(KEYBINDING_OVERRIDES_KEY) ?? "null");
  } catch {
    parsed = null;
  }
  const out: Record<string, KeybindingOverride> = {};
  if (isObject(parsed)) for (const [actionId, raw] of Object.entries(parsed)) out[actionId] = readOverride(raw);
  return (cache = out);
}

function writeOverrides(map: Record<string, KeybindingOverride>): void {
  if (Object.keys(map).length === 0) settings.removeItem(KEYBINDING_OVERRIDES_KEY);
  else settings.setItem(KEYBINDING_OVERRIDES_KEY, JSON.stringify(map));
  cache = null;
}

type Subscriber = (actionId: string) => void;
const subscribers = new Set<Subscriber>();

function notifySubscribers(actionId: string): void {
  for (const cb of [...subscribers]) {
    try {
      cb(actionId);
    } catch (err) {
      console.warn("[keybindings] subscriber failed", err);
    }
  }
}

function getEffective(actionId: string): KeyBinding | undefined {
  const base = defs[actionId];
  if (!base) return undefined;
  return { ...base, ...(overrides()[actionId] ?? {}) };
}

function bindings(actionId: string): KeyChord[] {
  const primary = getEffective(actionId);
  return primary ? [primary, ...(primary.alternatives ?? [])] : [];
}

function modPressed(event: KeyboardEvent): boolean {
  return event.ctrlKey || event.metaKey;
}

const lower = (s: string) => s.toLowerCase();

function keyIn(event: KeyboardEvent, chord: KeyChord): boolean {
  const key = lower(event.key);
  return key === lower(chord.key) || (chord.altKeys ?? []).some((k) => lower(k) === key);
}

function matchesChord(event: KeyboardEvent, chord: KeyChord): boolean {
  if ((chord.mod ?? true) !== modPressed(event)) return false;
  if (chord.shift !== undefined && chord.shift !== event.shiftKey) return false;
  if (chord.alt !== undefined && chord.alt !== event.altKey) return false;
  return keyIn(event, chord) || (chord.codes ?? []).includes(event.code);
}

function matches(event: KeyboardEvent, actionId: string): boolean {
  // The development tools' keys work only in the developer flavour.
  if (DEV_ONLY_ACTIONS.has(actionId) && flavor() !== "developer") return false;
  return bindings(actionId).some((chord) => matchesChord(event, chord));
}

const ZOOM_ACTIONS: Array<[ZoomChord, string]> = [
  ["in", "zoomIn"],
  ["out", "zoomOut"],
  ["reset", "zoomReset"],
];

function matchesZoom(event: KeyboardEvent): ZoomChord | null {
  if (!modPressed(event)) return null;
  if (event.key === "-") return "out";
  if (event.key === "0") return "reset";
  if (event.key === "+") return "in";
  // Layouts that put "=" on the Minus key zoom out with it.
  if (event.key === "=") return (getEffective("zoomOut")?.codes ?? []).includes(event.code) ? "out" : "in";
  const table = ZOOM_ACTIONS.map(([kind, id]) => [kind, getEffective(id)] as const);
  for (const [kind, b] of table) if (b && (b.codes ?? []).includes(event.code)) return kind;
  for (const [kind, b] of table) if (b && keyIn(event, b)) return kind;
  return null;
}

function matchesMicIconPreset(event: KeyboardEvent): number | null {
  for (let n = 0; n <= 9; n++) if (matches(event, `micIconPreset${n}`)) return n;
  return null;
}

function matchesMicIconSaveSlot(event: KeyboardEvent): number | null {
  if (matchesZoom(event)) return null;
  for (let n = 1; n <= 7; n++) if (matches(event, `micIconSaveSlot${n}`)) return n;
  return null;
}

const KEY_NAMES: Record<string, string> = {
  enter: "↵",
  escape: "Esc",
  tab: "⇥",
  " ": "␣",
  space: "␣",
  arrowup: "↑",
  arrowdown: "↓",
  arrowleft: "←",
  arrowright: "→",
  backspace: "⌫",
  delete: "⌦",
};

/** A chord as text: "⌘⇧K" on macOS, "Ctrl+Shift+K" elsewhere. */
function formatChord(chord: Partial<KeyChord>, platform: Platform = detectPlatform()): string {
  const key = chord.key ?? "";
  const keyText = KEY_NAMES[lower(key)] ?? key.toUpperCase();
  const mac = platform === "mac";
  const parts: string[] = [];
  if (chord.mod !== false) parts.push(mac ? "⌘" : "Ctrl");
  if (chord.shift === true) parts.push(mac ? "⇧" : "Shift");
  if (chord.alt === true) parts.push(mac ? "⌥" : "Alt");
  if (keyText) parts.push(keyText);
  return parts.join(mac ? "" : "+");
}

function format(actionId: string): string {
  const primary = getEffective(actionId);
  return primary ? formatChord(primary) : "";
}

function formatAll(actionId: string): string[] {
  return bindings(actionId).map((chord) => formatChord(chord));
}

function hint(actionId: string): string {
  const text = format(actionId);
  return text ? `(${text})` : "";
}

function setOverride(actionId: string, binding: KeybindingOverride): void {
  writeOverrides({ ...overrides(), [actionId]: readOverride(binding) });
  notifySubscribers(actionId);
}

function clearOverride(actionId: string): void {
  const { [actionId]: _dropped, ...rest } = overrides();
  writeOverrides(rest);
  notifySubscribers(actionId);
}

function getOverride(actionId: string): KeybindingOverride | undefined {
  return overrides()[actionId];
}

function hasOverride(actionId: string): boolean {
  return Object.prototype.hasOwnProperty.call(overrides(), actionId);
}

function subscribeKeybinding(cb: Subscriber): () => void {
  subscribers.add(cb);
  return () => void subscribers.delete(cb);
}

function resetKeybindingCache(): void {
  cache = null;
}

function notifyKeybindingChanged(actionId?: string): void {
  cache = null;
  if (typeof window !== "undefined") window.dispatchEvent(new CustomEvent(KEYBINDING_CHANGED_EVENT, { detail: { actionId } }));
}

let recordingShortcut = false;

/** Raised while the settings screen records a shortcut; other keyboard handlers stand aside. */
function setRecordingShortcut(on: boolean): void {
  recordingShortcut = on;
}

function isRecordingShortcut(): boolean {
  return recordingShortcut;
}

/** Actions shown in lists of bindings: every default except the development ones. */
function listedActions(): string[] {
  return Object.keys(defs).filter((id) => !DEV_ONLY_ACTIONS.has(id));
}

export const keybindings = {
  defs,
  getEffective,
  bindings,
  matches,
  matchesZoom,
  matchesMicIconPreset,
  matchesMicIconSaveSlot,
  format,
  formatAll,
  hint,
  formatChord,
  setOverride,
  clearOverride,
  hasOverride,
  getOverride,
  subscribeKeybinding,
  resetKeybindingCache,
  notifyKeybindingChanged,
  setRecordingShortcut,
  isRecordingShortcut,
  listedActions,
};
