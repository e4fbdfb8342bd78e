// What the tour borrows from the page: the app root's views, the tabs and their stores, the
// microphone. The light window tour, its builder and the tour itself all read these.
import type { TranscriptMessage } from "$features/chat";
import type { MenuAnchor } from "$features/projects";

export type MainView = "chat" | "docs";
export interface ProjectMenuState {
  open: boolean;
  anchor: MenuAnchor | null;
}

/** What the app root lends the tour of its own state. */
export interface TourShellBridge {
  mainView(): MainView;
  setMainView(view: MainView): void;
  settingsOpen(): boolean;
  setSettingsOpen(open: boolean): void;
  historyOpen(): boolean;
  setHistoryOpen(open: boolean): void;
  projectMenu(): ProjectMenuState;
  setProjectMenu(state: ProjectMenuState): void;
}

export interface TourStore {
  messages: TranscriptMessage[];
  inputText: string;
  pendingUserChoice: unknown;
  projectPath: string;
}

export interface TourTabs {
  list(): ReadonlyArray<{ id: string; store: TourStore }>;
  activeId(): string;
  activate(id: string): void;
  create(): string;
  close(id: string): void;
}

export interface TourMicrophone {
  /** False when no microphone component is mounted. */
  available: boolean;
  idle(): boolean;
  toggle(): void;
  stop(): void;
}

/** The composer's dictation controller, as the tour uses it. */
export interface DictationLike {
  readonly available: boolean;
  start(origin: string): void | Promise<void>;
  stop(reason?: string): void;
  state(): string;
}

/** The active tab's store, else the first tab's. */
export function activeStoreOf(tabs: TourTabs): TourStore | undefined {
  const list = tabs.list();
  return (list.find((t) => t.id === tabs.activeId()) ?? list[0])?.store;
}
