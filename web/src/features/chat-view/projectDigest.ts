// The welcome card's "move on with my project": open a project in this tab, then ask the model for
// a short three-part summary of where it stands.
import type { SendOptions } from "$features/send-flow";

export const DIGEST_TEXT = "Fais-moi un point sur mon projet";
export const DIGEST_ORIGIN = "welcome_project_digest";
export const DIGEST_PREFIX = [
  "Demande d’ultra-résumé de projet (carte d’accueil « Avancer sur mon projet »).",
  "",
  "Explore le projet en arrière-plan AVANT de répondre, sans raconter tes étapes :",
  "- structure du dépôt et documents d’entrée (CLAUDE.md, README, doc/_INDEX.md et les refs qu’ils citent) ;",
  "- changements récents : derniers commits, fichiers modifiés, travail en cours non commité ;",
  "- état d’avancement : TODO.md, tâches ouvertes, tests ou builds cassés.",
  "",
  "Puis rends UN ultra-résumé en trois volets courts, dans cet ordre, chacun titré :",
  "1. Situation actuelle — où en est le projet, 2 à 3 lignes.",
  "2. Changements récents — ce qui a bougé en dernier, daté quand la date est connue.",
  "3. Prochaine étape — l’action la plus utile maintenant, formulée pour être lancée telle quelle.",
  "",
  "Contraintes : français, dense, lisible en 10 secondes. Pas de préambule, pas de conclusion,",
  "pas de reformulation de la demande. Une puce = un fait. Une information qui manque se dit",
  "en trois mots, elle ne se suppose pas.",
].join("\n");

const PICKER_POLL_MS = 200;
const OPEN_WAIT_MS = 15_000;

export interface ProjectDigestContext {
  tabId: string;
  store: { projectPath: string };
  sendMessage(options: SendOptions): Promise<void>;
  openProjectPicker(): void;
  projectPickerOpen(): boolean;
  target?: EventTarget;
}

export function createProjectDigest(ctx: ProjectDigestContext) {
  const target = ctx.target ?? window;
  let waiting = false;

  const forThisTab = (event: Event): boolean => ((event as CustomEvent).detail as { tabId?: unknown } | null)?.tabId === ctx.tabId;

  const digest = (): Promise<void> =>
    ctx.sendMessage({ queuedPayload: { text: DIGEST_TEXT }, syntheticSystemPrefix: DIGEST_PREFIX, origin: DIGEST_ORIGIN });

  /** Resolves true when a project was opened and the digest asked for. */
  function openThenDigest(): Promise<boolean> {
    if (waiting) return Promise.resolve(false);
    waiting = true;
    return new Promise<boolean>((resolve) => {
      let chosen = false;
      const stop = (opened: boolean) => {
        target.removeEventListener("zentrova:open-project-path", onChosen);
        target.removeEventListener("zentrova:project-opened", onOpened);
        clearInterval(poll);
        clearTimeout(limit);
        waiting = false;
        resolve(opened);
      };
      const onChosen = (event: Event) => {
        if (forThisTab(event)) chosen = true;
      };
      const onOpened = (event: Event) => {
        if (!forThisTab(event)) return;
        stop(true);
        void digest();
      };
      target.addEventListener("zentrova:open-project-path", onChosen);
      target.addEventListener("zentrova:project-opened", onOpened);
      // A closed picker with no path chosen means the user cancelled.
      const poll = setInterval(() => {
        if (!chosen && !ctx.projectPickerOpen()) stop(false);
      }, PICKER_POLL_MS);
      const limit = setTimeout(() => stop(false), OPEN_WAIT_MS);
      ctx.openProjectPicker();
    });
  }

  function openRecent(path: string): void {
    target.dispatchEvent(new CustomEvent("zentrova:open-project-path", { detail: { path, tabId: ctx.tabId } }));
  }

  return {
    get projectPath(): string {
      return ctx.store.projectPath;
    },
    openRecent,
    digest,
    openThenDigest,
  };
}

export type ProjectDigest = ReturnType<typeof createProjectDigest>;
