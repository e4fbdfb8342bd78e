// The application-wide keyboard commands, tried in a fixed order on every key press of the window.
import { isEscapeHandled } from "$lib/ui";
import { matchesBinding, matchesZoom, type RootAction } from "./keyBindings";

export type View = "chat" | "docs";
export type ZoomKind = "in" | "out" | "reset";

export interface KeyCommandContext {
  /** A modal capture (a shortcut being recorded) owns the keyboard. */
  captureActive(): boolean;
  view(): View;
  setView(view: View): void;
  dispatch(name: string, detail?: unknown): void;
  newChatTab(): void;
  cycleTab(direction: "prev" | "next"): void;
  closeActiveTab(): void;
  zoom(kind: ZoomKind): void;
  expandAllTools(): void;
  collapseAllTools(): void;
  openProject(): void;
  focusSearch(): void;
  toggleSettings(): void;
  openIssueReporter(): void;
  toggleInspector(): void;
  docs: {
    hasDocument(): boolean;
    hasDetailLevel(): boolean;
    editMode(): boolean;
    toggleEdit(): void;
    save(): void;
    /** Leaves edit mode, else clears the search, else closes the document; false when none applied. */
    escape(): boolean;
    /** Moves the keyboard selection and opens that document; false when the list is empty. */
    move(delta: 1 | -1): boolean;
  };
  now?: () => number;
}

const FOLLOW_BOTTOM_WINDOW_MS = 300;

function inTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== "string") return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable === true;
}

function logKey(event: KeyboardEvent): void {
  try {
    if (globalThis.localStorage?.getItem("zentrova.debug.keydown") !== "1") return;
  } catch {
    return;
  }
  const tag = (event.target as HTMLElement | null)?.tagName ?? "";
  console.log(
    `[kb] key=${event.key} code=${event.code} ctrl=${event.ctrlKey} meta=${event.metaKey} shift=${event.shiftKey} alt=${event.altKey} repeat=${event.repeat} target=${tag} prevented=${event.defaultPrevented}`,
  );
}

/** The window's key handler; each command it runs prevents the key's default action. */
export function createAppKeyHandler(ctx: KeyCommandContext): (event: KeyboardEvent) => void {
  const now = ctx.now ?? (() => performance.now());
  let lastCollapseAt = -Infinity;

  const commands: Array<[RootAction, () => void]> = [
    [
      "newConversation",
      () => {
        ctx.dispatch("zentrova:new-conversation");
        ctx.setView("chat");
      },
    ],
    [
      "newChatTab",
      () => {
        ctx.newChatTab();
        ctx.setView("chat");
      },
    ],
    ["cyclePrevTab", () => ctx.cycleTab("prev")],
    ["cycleNextTab", () => ctx.cycleTab("next")],
    ["closeChatTab", () => ctx.closeActiveTab()],
  ];
  const later: Array<[RootAction, () => boolean | void]> = [
    ["expandAllTools", () => ctx.expandAllTools()],
    [
      "collapseAllTools",
      () => {
        const at = now();
        if (at - lastCollapseAt <= FOLLOW_BOTTOM_WINDOW_MS) {
          lastCollapseAt = -Infinity;
          ctx.dispatch("zentrova:follow-bottom");
          return;
        }
        lastCollapseAt = at;
        ctx.collapseAllTools();
        ctx.dispatch("zentrova:hint-follow-bottom", { durationMs: FOLLOW_BOTTOM_WINDOW_MS });
      },
    ],
    ["openProject", () => ctx.openProject()],
    ["focusSearch", () => ctx.focusSearch()],
    ["toggleView", () => ctx.setView(ctx.view() === "chat" ? "docs" : "chat")],
    ["openSettings", () => ctx.toggleSettings()],
    ["openUiIssueReporter", () => ctx.openIssueReporter()],
    ["toggleInspector", () => ctx.toggleInspector()],
    ["diagSnapshot", () => {}],
    [
      "toggleDetails",
      () => {
        if (!ctx.docs.hasDetailLevel()) return false;
        ctx.dispatch("viewer:toggle-l3");
      },
    ],
    [
      "toggleEdit",
      () => {
        if (ctx.view() !== "docs" || !ctx.docs.hasDocument()) return false;
        ctx.docs.toggleEdit();
      },
    ],
    [
      "saveDoc",
      () => {
        if (!ctx.docs.editMode()) return false;
        ctx.docs.save();
      },
    ],
  ];

  return (event: KeyboardEvent) => {
    logKey(event);
    if (ctx.captureActive()) return;
    const handled = () => event.preventDefault();
    for (const [action, run] of commands) {
      if (matchesBinding(event, action)) {
        run();
        return handled();
      }
    }
    // A held key repeats: the double press must come from two presses.
    if (event.repeat && matchesBinding(event, "collapseAllTools")) return handled();
    const zoom = matchesZoom(event);
    if (zoom) {
      ctx.zoom(zoom);
      return handled();
    }
    for (const [action, run] of later) {
      if (matchesBinding(event, action)) {
        if (run() === false) return;
        return handled();
      }
    }
    if (ctx.view() !== "docs") return;
    if (event.key === "Escape" && !isEscapeHandled(event)) {
      if (ctx.docs.escape()) handled();
      return;
    }
    if ((event.key === "ArrowDown" || event.key === "ArrowUp") && !inTextField(event.target) && !event.ctrlKey && !event.metaKey) {
      if (ctx.docs.move(event.key === "ArrowDown" ? 1 : -1)) handled();
    }
  };
}
