// The window's one quote journey over the shell: its page events, the global handle
// `zentrovaDevisQuest`, and the operations the side panel and the welcome screen call.
import { homeDir, invoke } from "$lib/bridge";
import { reportUserFacingError } from "$features/agent-guards";
import { joinPath } from "$features/project-context";
import { QuoteJourney, QUOTE_STEPS, type QuoteJourneyDeps } from "./journey";
import { DEVIS_PREPARE_EVENT, type DevisPrepareDetail } from "./prepareTool";
import { listQuoteEntries, shellQuoteFiles } from "./projectFiles";

/** What only the app knows: the active tab's project and the side panel. */
export interface QuoteJourneyHost {
  /** The active tab's project, normalised; empty without one. */
  activeProject: () => string;
  /** Shows the side panel's "devis" panel. */
  openPanel: () => void;
}

let host: QuoteJourneyHost = { activeProject: () => "", openPanel: () => {} };

const dispatch = (name: string, detail: unknown) => window.dispatchEvent(new CustomEvent(name, { detail }));

export const shellJourneyDeps: QuoteJourneyDeps = {
  files: shellQuoteFiles,
  activeProject: () => host.activeProject(),
  home: homeDir,
  openProject: (path) => dispatch("zentrova:devis-project-open", { path }),
  openPanel: () => host.openPanel(),
  openPath: async (path) => void (await invoke("plugin:opener|open_path", { path })),
  send: (text, sys) => {
    const detail = { text, sys, handled: false };
    dispatch("zentrova:devis-send", detail);
    return detail.handled;
  },
  listDocuments: (project) => listQuoteEntries(project, joinPath(project, "en_cours")),
  report: (err, userMessage) => void reportUserFacingError("quote_journey", err, { userMessage }),
  storage: { setItem: (key, value) => localStorage.setItem(key, value) },
};

/** The page's journey; its state lasts for the page's life. */
export const quoteJourney = new QuoteJourney(shellJourneyDeps);

/** Starts the "Création de devis" journey (ignored while a start runs) and shows its panel. */
export const startQuoteJourney = (): Promise<void> => quoteJourney.start();
export const runQuoteStep = (id: string): Promise<void> => quoteJourney.step(id);
export const resetQuoteJourney = (): Promise<void> => quoteJourney.reset();

/** Connects the journey to the app and the page events; returns the teardown. */
export function installQuoteJourney(appHost: QuoteJourneyHost, target: Window = window, journey: QuoteJourney = quoteJourney): () => void {
  host = appHost;
  const onQuest = () => void journey.start();
  const onPrepare = (event: Event) => {
    const detail = (event as CustomEvent<DevisPrepareDetail>).detail;
    if (detail && !detail.handled && journey.takeDraft(detail.input ?? {})) detail.handled = true;
  };
  const onTurnDone = () => void journey.turnDone();
  target.addEventListener("zentrova:devis-quest", onQuest);
  target.addEventListener(DEVIS_PREPARE_EVENT, onPrepare);
  target.addEventListener("zentrova:chat-turn-done", onTurnDone);
  const handle = {
    start: () => journey.start(),
    step: (id: string) => journey.step(id),
    refresh: () => journey.refresh(),
    reset: () => journey.reset(),
    open: () => host.openPanel(),
    get state() {
      return journey.state;
    },
    steps: QUOTE_STEPS,
  };
  (target as Window & { zentrovaDevisQuest?: typeof handle }).zentrovaDevisQuest = handle;
  return () => {
    target.removeEventListener("zentrova:devis-quest", onQuest);
    target.removeEventListener(DEVIS_PREPARE_EVENT, onPrepare);
    target.removeEventListener("zentrova:chat-turn-done", onTurnDone);
    if ((target as Window & { zentrovaDevisQuest?: unknown }).zentrovaDevisQuest === handle) delete (target as Window & { zentrovaDevisQuest?: unknown }).zentrovaDevisQuest;
    host = { activeProject: () => "", openPanel: () => {} };
  };
}
