// The page's one welcome journey: its real file, dialog and opener access, the window API
// `zentrovaWelcome`, the page events it answers and the agent's welcome_mission_done.
import { homeDir, invoke } from "$lib/bridge";
import { registerToolExecutor } from "$features/agent-loop";
import { reportUserFacingError } from "$features/agent-guards";
import { WelcomeJourney, type WelcomeJourneyState } from "./journey";
import { welcomeMissionDone } from "./missionTool";
import { missionsOf, type WelcomeMission } from "./missions";
import { shellWelcomeFiles } from "./welcomeRoot";

export interface WelcomePanelPorts {
  openPanel(): void;
  closePanel(): void;
}

const fire = (name: string, detail?: Record<string, unknown>) => window.dispatchEvent(new CustomEvent(name, { detail }));

let panel: WelcomePanelPorts = { openPanel: () => {}, closePanel: () => {} };
let journey: WelcomeJourney | null = null;

export function welcomeJourney(): WelcomeJourney {
  journey ??= new WelcomeJourney({
    files: shellWelcomeFiles,
    home: () => homeDir(),
    today: () => new Date().toISOString().slice(0, 10),
    nowIso: () => new Date().toISOString(),
    dispatch: fire,
    openPanel: () => panel.openPanel(),
    closePanel: () => panel.closePanel(),
    openPath: (path) => invoke<void>("plugin:opener|open_path", { path }),
    pickFolder: async (title) => {
      const chosen = await invoke<unknown>("plugin:dialog|open", { options: { directory: true, multiple: false, title } });
      return typeof chosen === "string" && chosen !== "" ? chosen : null;
    },
    userFolder: (kind) => invoke<string>("plugin:path|resolve_directory", { directory: kind === "desktop" ? "desktop" : "document" }),
    saveCopy: (dirName, destParent) => invoke<string>("welcome_save_copy", { dirName, destParent }),
    report: (err, text) => void reportUserFacingError("welcome", err, { userMessage: text }),
    wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  });
  return journey;
}

export interface WelcomeWindowApi {
  open(): void;
  close(): void;
  toggle(): void;
  startSubject(id: string): Promise<string>;
  start(id: string): Promise<void>;
  resetProgress(): Promise<void>;
  loadProgress(): Promise<void>;
  resetProject(): Promise<string | null>;
  resetOnboarded(): Promise<void>;
  setDictatedText(text: string): void;
  readonly state: WelcomeJourneyState;
  readonly missions: readonly WelcomeMission[];
}

type WelcomeWindow = Window & { zentrovaWelcome?: WelcomeWindowApi; __zentrovaWelcomeInit?: boolean };

/** Once per page: the window API, the listeners, the tool, and the progress of an earlier run. */
export function installWelcome(ports: WelcomePanelPorts): void {
  panel = ports;
  const w = window as WelcomeWindow;
  if (w.__zentrovaWelcomeInit) return;
  w.__zentrovaWelcomeInit = true;
  const j = welcomeJourney();
  w.zentrovaWelcome = {
    open: () => j.open(),
    close: () => j.close(),
    toggle: () => j.toggle(),
    startSubject: (id) => j.startSubject(id),
    start: (id) => j.startMission(id),
    resetProgress: () => j.resetProgress(),
    loadProgress: () => j.loadProgress(),
    resetProject: () => j.resetProject(),
    resetOnboarded: () => j.resetOnboarded(),
    setDictatedText: (text) => j.setDictatedText(text),
    get state() {
      return j.state;
    },
    get missions() {
      return missionsOf(j.state.subject);
    },
  };
  window.addEventListener("zentrova:welcome-turn-done", () => void j.validateActive());
  window.addEventListener("zentrova:welcome-turn-aborted", () => j.abortMission());
  window.addEventListener("zentrova:welcome-open", () => j.open());
  window.addEventListener("zentrova:welcome-mission-declared", () => j.declareDone());
  window.addEventListener("zentrova:welcome-turn-edit", () => j.noteTurnEdit());
  registerToolExecutor("welcome_mission_done", ({ projectPath }) => welcomeMissionDone(projectPath, () => homeDir(), (name) => fire(name)));
  void j.loadProgress().catch((err) => console.warn("[welcome] progress unreadable:", err));
}
