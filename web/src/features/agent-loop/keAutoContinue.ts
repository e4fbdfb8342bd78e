// The autonomous mode's turn continuation: once a turn is over and the chat idle, either every
// task is checked (the list's file goes and "/checkout" is sent) or the next task is due and a
// synthetic "continue" is sent, within the mode's step budget.
import { KE_AUTO_STEP_BUDGET, removeTaskListFile, type KeAutoStore } from "$features/ke-auto";

export const KE_AUTO_CONTINUE_DELAY_MS = 400;
export const KE_AUTO_CONTINUE_ORIGIN = "synthetic:auto_continue";
export const KE_AUTO_ALL_DONE_TEXT = "✅ ke-auto : toutes les tâches sont cochées — déclenchement /checkout";

export const keAutoCleanupFailedText = (file: string, reason: string) =>
  `🧹 ke-auto : le fichier tasklist \`${file}\` n'a pas pu être supprimé (${reason}). Supprime-le à la main si besoin.`;
export const keAutoStepText = (n: number) => `🔄 ke-auto budget ${n}/${KE_AUTO_STEP_BUDGET} — exécution de la prochaine tâche`;

export interface KeAutoContinueDeps {
  state(): KeAutoStore;
  isIdle(): boolean;
  projectPath(): string;
  wakePending(): boolean;
  appendSystemMessage(text: string): void;
  /** Puts the text in the composer and sends it. */
  sendCheckout(text: "/checkout"): void;
  sendSynthetic(text: string, origin: string): void;
  removeFile?(folder: string, name: string): Promise<void>;
  schedule?(run: () => void, ms: number): void;
}

export function createKeAutoContinue(deps: KeAutoContinueDeps): (toolRan: boolean) => void {
  const schedule = deps.schedule ?? ((run, ms) => void setTimeout(run, ms));
  const removeFile = deps.removeFile ?? removeTaskListFile;
  // One "/checkout" per finished list, however many turns end after it.
  let checkedOut: string | null = null;
  return (_toolRan: boolean) => {
    const store = deps.state();
    if (!store.isActive() || !deps.isIdle()) return;
    if (store.allDone()) {
      const { filename, objective, tasks } = store.get();
      const run = JSON.stringify([filename, objective, tasks]);
      if (checkedOut === run) return;
      checkedOut = run;
      deps.appendSystemMessage(KE_AUTO_ALL_DONE_TEXT);
      const folder = deps.projectPath();
      const cleanup = folder && filename ? removeFile(folder, filename) : Promise.resolve();
      cleanup.catch((err: unknown) => deps.appendSystemMessage(keAutoCleanupFailedText(filename, err instanceof Error ? err.message : String(err))));
      schedule(() => deps.sendCheckout("/checkout"), KE_AUTO_CONTINUE_DELAY_MS);
      return;
    }
    if (!store.needsToContinue() || deps.wakePending()) return;
    const n = store.takeStep();
    if (n === null) return;
    deps.appendSystemMessage(keAutoStepText(n));
    schedule(() => deps.sendSynthetic("continue", KE_AUTO_CONTINUE_ORIGIN), KE_AUTO_CONTINUE_DELAY_MS);
  };
}
