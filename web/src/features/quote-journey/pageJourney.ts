// The page's one quote journey, on the shell's files and opener; the chat answers its sends and
// the agent's draft reaches it through page events.
import { homeDir, invoke } from "$lib/bridge";
import { reportUserFacingError } from "$features/agent-guards";
import { listProjectDir, safeExists, statPath } from "../project-context/fileBridge";
import { QuoteJourney } from "./journey";
import { shellQuoteFiles } from "./projectFiles";
import { DEVIS_PREPARE_EVENT, type DevisPrepareDetail } from "./prepareTool";

export interface QuoteJourneyPorts {
  /** The active tab's project; empty without one. */
  activeProject(): string;
  openPanel(): void;
}

let ports: QuoteJourneyPorts = { activeProject: () => "", openPanel: () => {} };
let journey: QuoteJourney | null = null;

export function configureQuoteJourney(next: QuoteJourneyPorts): void {
  ports = next;
}

export function quoteJourney(): QuoteJourney {
  if (journey) return journey;
  const fire = (name: string, detail: Record<string, unknown>) => window.dispatchEvent(new CustomEvent(name, { detail }));
  const created = new QuoteJourney({
    files: (project) => shellQuoteFiles(project),
    activeProject: () => ports.activeProject(),
    home: () => homeDir(),
    openProject: (path) => fire("zentrova:devis-project-open", { path }),
    openPanel: () => ports.openPanel(),
    openPath: (path) => invoke<void>("plugin:opener|open_path", { path }),
    send: (text, sys) => {
      const detail: Record<string, unknown> = { text, sys, handled: false };
      fire("zentrova:devis-send", detail);
      return detail.handled === true;
    },
    listDocuments: async (project) => {
      const folder = `${project.replace(/[\\/]+$/, "")}/en_cours`;
      if (!(await safeExists(project, folder))) return [];
      const entries = await listProjectDir(project, folder);
      return Promise.all(
        entries.map(async (e) => ({ name: e.name, isFile: e.isFile, mtimeMs: await statPath(`${folder}/${e.name}`).then((s) => s.mtime || null, () => null) })),
      );
    },
    report: (err, text) => void reportUserFacingError("quote_journey", err, { userMessage: text }),
    storage: localStorage,
  });
  window.addEventListener(DEVIS_PREPARE_EVENT, (event) => {
    const detail = (event as CustomEvent<DevisPrepareDetail>).detail;
    if (detail && !detail.handled && created.takeDraft(detail.input)) detail.handled = true;
  });
  window.addEventListener("zentrova:chat-turn-done", () => void created.turnDone());
  journey = created;
  return created;
}
