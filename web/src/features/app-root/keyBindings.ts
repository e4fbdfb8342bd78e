// The application-wide chords of the root, each laid over the user's overrides
// (`zentrova.keybindingOverrides`). "mod" is Ctrl, or Cmd on macOS; absent, it is required.
import { settings } from "$lib/settings";

export interface KeyBinding {
  key: string;
  altKeys?: string[];
  codes?: string[];
  mod?: boolean;
  shift?: boolean;
  alt?: boolean;
  alternatives?: KeyBinding[];
}

export const ROOT_KEY_BINDINGS = {
  newConversation: { key: "n", shift: false },
  newChatTab: { key: "t" },
  cyclePrevTab: { key: "ArrowLeft" },
  cycleNextTab: { key: "ArrowRight" },
  closeChatTab: { key: "w", shift: false },
  zoomIn: { key: "=", altKeys: ["+"], codes: ["Equal", "NumpadAdd"] },
  zoomOut: { key: "-", codes: ["Minus", "NumpadSubtract"] },
  zoomReset: { key: "0", codes: ["Digit0", "Numpad0"] },
  expandAllTools: { key: "ArrowDown" },
  collapseAllTools: { key: "ArrowUp" },
  openProject: { key: "o", shift: false, alt: false },
  focusSearch: { key: "f" },
  toggleView: { key: "b", shift: false },
  openSettings: { key: ",", codes: ["Comma", "NumpadDecimal", "KeyM"], shift: false },
  openUiIssueReporter: { key: "b", shift: true },
  diagSnapshot: { key: "d", alt: true, shift: false },
  toggleDetails: { key: "d" },
  toggleEdit: { key: "e" },
  saveDoc: { key: "s" },
} satisfies Record<string, KeyBinding>;

export type RootAction = keyof typeof ROOT_KEY_BINDINGS;

function overrides(): Record<string, Partial<KeyBinding>> {
  try {
    const parsed: unknown = JSON.parse(settings.getItem("zentrova.keybindingOverrides") ?? "{}");
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, Partial<KeyBinding>>) : {};
  } catch {
    return {};
  }
}

export function effectiveBinding(action: RootAction): KeyBinding {
  return { ...ROOT_KEY_BINDINGS[action], ...(overrides()[action] ?? {}) };
}

function matchesOne(event: KeyboardEvent, b: KeyBinding): boolean {
  const mod = event.ctrlKey || event.metaKey;
  if ((b.mod ?? true) !== mod) return false;
  if (b.shift !== undefined && b.shift !== event.shiftKey) return false;
  if (b.alt !== undefined && b.alt !== event.altKey) return false;
  const key = event.key.toLowerCase();
  if (key === b.key.toLowerCase() || (b.altKeys ?? []).some((k) => k.toLowerCase() === key)) return true;
  return (b.codes ?? []).includes(event.code);
}

export function matchesBinding(event: KeyboardEvent, action: RootAction): boolean {
  const primary = effectiveBinding(action);
  return [primary, ...(primary.alternatives ?? [])].some((b) => matchesOne(event, b));
}

/** The zoom asked by a chord, if any; "=" is "out" only where it is the zoom-out key's code. */
export function matchesZoom(event: KeyboardEvent): "in" | "out" | "reset" | null {
  if (!(event.ctrlKey || event.metaKey)) return null;
  const zoomIn = effectiveBinding("zoomIn");
  const zoomOut = effectiveBinding("zoomOut");
  const zoomReset = effectiveBinding("zoomReset");
  if (event.key === "-") return "out";
  if (event.key === "0") return "reset";
  if (event.key === "+") return "in";
  if (event.key === "=") return (zoomOut.codes ?? []).includes(event.code) ? "out" : "in";
  const table: Array<["in" | "out" | "reset", KeyBinding]> = [
    ["in", zoomIn],
    ["out", zoomOut],
    ["reset", zoomReset],
  ];
  for (const [kind, b] of table) if ((b.codes ?? []).includes(event.code)) return kind;
  const key = event.key.toLowerCase();
  for (const [kind, b] of table) if ([b.key, ...(b.altKeys ?? [])].some((k) => k.toLowerCase() === key)) return kind;
  return null;
}
