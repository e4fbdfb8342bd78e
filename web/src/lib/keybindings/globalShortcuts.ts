// The two bindings the operating system also knows: each change is registered again with the back
// end, and the outcome announced to the page. The dictation shortcut exists only while the
// dictation window is on; off, an empty accelerator makes the back end let it go.
import { settings } from "$lib/settings";
import { detectPlatform, type KeyChord } from "./defaults.ts";
import { keybindings } from "./keybindings.ts";

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
type GlobalId = "globalFocus" | "globalDictation";
export type ShortcutErrorReporter = (scope: "app", code: string, message: string) => void;

export const DICTATION_WINDOW_MODE_KEY = "zentrova.dictationWindowMode";

const GLOBAL_SHORTCUTS: Record<GlobalId, { command: string; event: string }> = {
  globalFocus: { command: "set_global_focus_shortcut", event: "zentrova:global-focus-shortcut-result" },
  globalDictation: { command: "set_global_dictation_shortcut", event: "zentrova:global-dictation-shortcut-result" },
};

/** Code → printed character of the user's keyboard, read once at start. */
export type LayoutMap = ReadonlyMap<string, string>;

const PLAIN_KEY = /^(Key[A-Z]|Digit[0-9])$/;

function keyName(chord: KeyChord, code: string, layout: LayoutMap | null, mac: boolean): string {
  const bare = code.replace(/^(Key|Digit)/, "");
  if (mac || !PLAIN_KEY.test(code)) return PLAIN_KEY.test(code) ? bare : code;
  if (/^[a-z0-9]$/i.test(chord.key)) return chord.key.toUpperCase();
  const printed = layout?.get(code);
  return printed ? printed.toUpperCase() : bare;
}

/** "CommandOrControl", then "Alt" and "Shift" when set, then the key; throws without a physical code. */
export function chordToAccelerator(chord: KeyChord, id: GlobalId = "globalDictation", layout: LayoutMap | null = null, mac = detectPlatform() === "mac"): string {
  const code = chord.codes?.[0];
  if (!code) throw new Error(`${id}: aucun code physique à enregistrer (codes=${JSON.stringify(chord.codes ?? [])})`);
  const parts: string[] = [];
  if (chord.mod !== false) parts.push("CommandOrControl");
  if (chord.alt === true) parts.push("Alt");
  if (chord.shift === true) parts.push("Shift");
  parts.push(keyName(chord, code, layout, mac));
  return parts.join("+");
}

const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err ?? ""));

let sync: { invoke: Invoke; layout: LayoutMap | null; report: ShortcutErrorReporter } | null = null;

const defaultReporter: ShortcutErrorReporter = (scope, code, message) => console.warn(`[${scope}] ${code}: ${message}`);

async function register(id: GlobalId): Promise<boolean> {
  const target = GLOBAL_SHORTCUTS[id];
  const announce = (detail: { ok: boolean; error: string | null }) => window.dispatchEvent(new CustomEvent(target.event, { detail }));
  if (!sync) return false;
  const { invoke, layout, report } = sync;
  try {
    const binding = keybindings.getEffective(id);
    const off = id === "globalDictation" && settings.getItem(DICTATION_WINDOW_MODE_KEY) !== "true";
    const accel = off ? "" : binding ? chordToAccelerator(binding, id, layout) : "";
    await invoke(target.command, { accel });
    announce({ ok: true, error: null });
    return true;
  } catch (err) {
    const message = errorText(err) || `${id}: rebind échoué`;
    report("app", "global_shortcut_rebind_failed", message);
    announce({ ok: false, error: message });
    return false;
  }
}

/** Registers the dictation shortcut as the window mode says (an empty accelerator when off). */
export const registerDictationShortcut = (): Promise<boolean> => register("globalDictation");

async function readLayout(): Promise<LayoutMap | null> {
  try {
    const kb = (globalThis.navigator as { keyboard?: { getLayoutMap?: () => Promise<LayoutMap> } } | undefined)?.keyboard;
    return (await kb?.getLayoutMap?.()) ?? null;
  } catch {
    return null;
  }
}

export interface GlobalShortcutOptions {
  /** Whether the microphone may open on a press without asking again. */
  pressAllowed?: () => boolean;
  report?: ShortcutErrorReporter;
  layout?: LayoutMap | null;
}

/** Start-up of the main window's shortcuts, then follows the bindings; returns the unsubscribe. */
export function installGlobalShortcutSync(invoke: Invoke, options: GlobalShortcutOptions = {}): () => void {
  const state = { invoke, layout: options.layout ?? null, report: options.report ?? defaultReporter };
  sync = state;
  const unsubscribe = keybindings.subscribeKeybinding((actionId) => {
    if (actionId === "globalFocus") void register("globalFocus");
    else if (actionId === "globalDictation") {
      if (settings.getItem(DICTATION_WINDOW_MODE_KEY) !== "true") settings.setItem(DICTATION_WINDOW_MODE_KEY, "true");
      void register("globalDictation");
    }
  });
  void (async () => {
    if (options.pressAllowed?.()) await invoke("audio_capture_set_press_allowed", { allowed: true }).catch(() => {});
    if (options.layout === undefined) state.layout = await readLayout();
    if (sync !== state) return;
    // The back end registers the default focus chord itself.
    if (keybindings.getOverride("globalFocus")) await register("globalFocus");
    if (settings.getItem(DICTATION_WINDOW_MODE_KEY) === "true") await register("globalDictation");
  })();
  return () => {
    unsubscribe();
    if (sync === state) sync = null;
  };
}
