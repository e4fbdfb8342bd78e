// The default key table. "mod" is Ctrl on Windows and Linux, Cmd on macOS; absent, it is required.
// shift and alt, when absent, match either state.

export interface KeyChord {
  key: string;
  altKeys?: string[];
  codes?: string[];
  mod?: boolean;
  shift?: boolean;
  alt?: boolean;
}

export interface KeyBinding extends KeyChord {
  id: string;
  action: string;
  alternatives?: KeyChord[];
}

export type Platform = "mac" | "windows" | "linux";

export function detectPlatform(): Platform {
  const nav = typeof navigator === "undefined" ? undefined : navigator;
  const text = `${nav?.platform ?? ""} ${nav?.userAgent ?? ""}`;
  if (/Mac|iPhone|iPad/i.test(text)) return "mac";
  if (/Win/i.test(text)) return "windows";
  return "linux";
}

const kebab = (actionId: string) => actionId.replace(/[A-Z0-9]/g, (c) => `-${c.toLowerCase()}`);

type Row = Omit<KeyBinding, "id">;

function baseTable(platform: Platform) {
  const settingsCodes = ["Comma", "NumpadDecimal", "KeyM"];
  return {
    openSettings: { action: "Ouvrir Réglages", key: ",", codes: settingsCodes, shift: false },
    toggleControlPanel: { action: "Toggle Control Panel", key: ",", altKeys: ["<", "?", ";", "."], codes: settingsCodes, shift: true },
    focusInput: { action: "Focus textarea chat", key: "l" },
    openHistoryModal: { action: "Ouvrir Historique conversations", key: "k", shift: false },
    toggleView: { action: "Toggle Docs / Chat", key: "b", shift: false },
    openProject: { action: "Ouvrir un projet", key: "o", shift: false, alt: false },
    focusSearch: { action: "Focus search docs", key: "f" },
    toggleEdit: { action: "Toggle mode édition", key: "e" },
    saveDoc: { action: "Sauvegarder doc", key: "s" },
    toggleDetails: { action: "Toggle L3 details", key: "d" },
    zoomIn: { action: "Zoom in", key: "=", altKeys: ["+"], codes: ["Equal", "NumpadAdd"] },
    zoomOut: { action: "Zoom out", key: "-", codes: ["Minus", "NumpadSubtract"] },
    zoomReset: { action: "Reset zoom", key: "0", codes: ["Digit0", "Numpad0"] },
    toggleInspector: { action: "Raw Payload Inspector", key: "i", shift: true },
    toggleOauthPoc: { action: "POC OAuth ChatGPT", key: "o", shift: true },
    openUiIssuesDashboard: { action: "Ouvrir Dashboard UI Issues", key: "d", shift: true, alt: false },
    sandboxEscalate: { action: "Exécuter sans sandbox", key: "d", shift: true, alt: true },
    expandAllTools: { action: "Déplier les tools d'un niveau", key: "ArrowDown" },
    collapseAllTools: { action: "Replier les tools d'un niveau", key: "ArrowUp" },
    newConversation: { action: "Nouvelle conversation", key: "n", shift: false },
    newChatWindow: { action: "", key: "n", shift: true },
    newChatTab: { action: "Nouvel onglet chat", key: "t" },
    cyclePrevTab: { action: "Onglet précédent", key: "ArrowLeft" },
    cycleNextTab: { action: "Onglet suivant", key: "ArrowRight" },
    closeChatTab: { action: "Fermer onglet", key: "w", shift: false },
    openUiIssueReporter: { action: "Signaler un problème UI", key: "b", shift: true },
    toggleSidecar: { action: "Toggle panneau latéral", key: "p", shift: true },
    voiceToggle:
      platform === "mac"
        ? { action: "Dictée vocale (toggle / push-to-talk)", key: " ", codes: ["Space"], mod: false, alt: true }
        : { action: "Dictée vocale (toggle / push-to-talk)", key: " ", codes: ["Space"] },
    voiceTogglePick: { action: "", key: " ", codes: ["Space"], alt: true },
    focusControlPanelSearch: { action: "Focus recherche Control Panel", key: "f", shift: false },
    diagSnapshot: { action: "Dump diag snapshot au clipboard", key: "d", alt: true, shift: false },
    openScrollRecorder: { action: "Toggle Scroll Recorder", key: "s", shift: true, alt: false },
    toggleKeyboardVisualizer: { action: "Toggle visualiseur clavier", key: "k", shift: true, alt: false },
    globalFocus: { action: "Afficher la fenêtre (raccourci global système)", key: "j", codes: ["KeyJ"] },
    globalDictation: { action: "Ouvrir la fenêtre de dictée (raccourci global système)", key: "$", codes: ["BracketRight"], shift: false },
  } satisfies Record<string, Row>;
}

type Digit = 0 | 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9;
type Slot = 1 | 2 | 3 | 4 | 5 | 6 | 7;
export type KeyActionId = keyof ReturnType<typeof baseTable> | `micIconPreset${Digit}` | `micIconSaveSlot${Slot}`;

const PRESET_SUFFIX: Record<number, string> = { 0: " (copie main)", 8: " (custom knobs)", 9: " (référence main, taille libre)" };

function micIconTable(): Record<string, Row> {
  const rows: Record<string, Row> = {};
  for (let n = 0; n <= 9; n++) {
    rows[`micIconPreset${n}`] = {
      action: `Icône micro : preset ${n}${PRESET_SUFFIX[n] ?? ""}`,
      key: String(n),
      codes: [`Digit${n}`, `Numpad${n}`],
      mod: false,
      shift: false,
      alt: true,
    };
  }
  for (let n = 1; n <= 7; n++) {
    rows[`micIconSaveSlot${n}`] = {
      action: `Icône micro : copier le micro affiché → slot ${n}`,
      key: String(n),
      codes: [`Digit${n}`, `Numpad${n}`],
      shift: false,
      alt: false,
    };
  }
  return rows;
}

export function defaultKeyTable(platform: Platform): Record<KeyActionId, KeyBinding> {
  const table: Record<string, KeyBinding> = {};
  for (const [actionId, row] of Object.entries({ ...baseTable(platform), ...micIconTable() })) {
    table[actionId] = { id: kebab(actionId), ...row };
  }
  return table as Record<KeyActionId, KeyBinding>;
}

/** Bindings of the development tools: honoured only in the developer flavour, and left out of lists. */
export const DEV_ONLY_ACTIONS: ReadonlySet<string> = new Set(["voiceTogglePick", "triggerChronovisual", "sidecarPrevPanel", "sidecarNextPanel", "newChatWindow"]);
