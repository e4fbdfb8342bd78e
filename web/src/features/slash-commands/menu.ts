// The composer's slash menu: opened by the slash word at the caret, moved by the arrows, closed
// by Escape, and a suggestion accepted into the text.
import { acceptSlashSuggestion, filterSlashCommands, findSlashQueryAtCaret, type SlashRange } from "./commands";
import type { Flavor, SlashCommand } from "./table";

export interface SlashMenuState {
  inputText: string;
  slashSuggestions: SlashCommand[];
  slashIndex: number;
  slashQuery: string;
  slashRange: SlashRange | null;
}

export interface SlashMenuDeps {
  skillCommands(): readonly SlashCommand[];
  flavor: Flavor;
  openModelPicker?(filter: string): void;
  openOpenProjectPicker?(filter: string): void;
  closePickers?(): void;
  /** Puts the caret at a position of the composer and keeps the focus there. */
  setCaret?(at: number): void;
}

export function closeSlashMenu(state: SlashMenuState): void {
  state.slashSuggestions = [];
  state.slashIndex = 0;
  state.slashQuery = "";
  state.slashRange = null;
}

const PICKER = /^\/(model|open)(?:\s+([\s\S]*))?$/;

/** After each change of the text: the menu for the slash word at the caret, and the pickers. */
export function updateSlashMenu(state: SlashMenuState, deps: SlashMenuDeps, caret?: number): void {
  const text = state.inputText;
  const at = findSlashQueryAtCaret(text, caret ?? text.length);
  if (at) {
    state.slashSuggestions = filterSlashCommands(`/${at.query}`, deps.skillCommands(), deps.flavor);
    state.slashIndex = 0;
    state.slashRange = { start: at.start, end: at.end };
    state.slashQuery = at.query;
  } else closeSlashMenu(state);
  const picker = PICKER.exec(text.replace(/^\s+/, ""));
  if (picker) {
    const filter = picker[2] ?? "";
    if (picker[1] === "model") deps.openModelPicker?.(filter);
    else deps.openOpenProjectPicker?.(filter);
  } else deps.closePickers?.();
}

export function acceptSuggestion(state: SlashMenuState, deps: SlashMenuDeps, cmd: SlashCommand): void {
  if (state.slashRange) {
    const next = acceptSlashSuggestion(state.inputText, state.slashRange, cmd.name);
    state.inputText = next.text;
    deps.setCaret?.(next.caret);
  } else {
    state.inputText = `${cmd.name} `;
    deps.setCaret?.(state.inputText.length);
  }
  closeSlashMenu(state);
  if (cmd.name === "/model") deps.openModelPicker?.("");
  if (cmd.name === "/open") deps.openOpenProjectPicker?.("");
}

export type SlashKeyResult = "none" | "handled" | "accepted-enter";

/** The menu's keys; "accepted-enter" tells the composer to go on with live application or sending. */
export function slashMenuKeydown(state: SlashMenuState, deps: SlashMenuDeps, key: { key: string; shiftKey?: boolean }): SlashKeyResult {
  const count = state.slashSuggestions.length;
  if (!count) return "none";
  switch (key.key) {
    case "ArrowDown":
      state.slashIndex = (state.slashIndex + 1) % count;
      return "handled";
    case "ArrowUp":
      state.slashIndex = (state.slashIndex - 1 + count) % count;
      return "handled";
    case "Escape":
      closeSlashMenu(state);
      return "handled";
    case "Tab":
      acceptSuggestion(state, deps, state.slashSuggestions[state.slashIndex]!);
      return "handled";
    case "Enter":
      if (key.shiftKey) return "none";
      acceptSuggestion(state, deps, state.slashSuggestions[state.slashIndex]!);
      return "accepted-enter";
    default:
      return "none";
  }
}
