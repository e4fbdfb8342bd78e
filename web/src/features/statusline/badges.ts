// The status line's badges in words: the project's, auto mode's and trust's, and what a press on the
// model badge does to the menu. The component only draws them.
import type { StatusLineStore } from "./store";

/** The project's folder name, or the path itself when it has none. */
export const projectName = (path: string): string => (path ? path.replace(/[\\/]+$/, "").split(/[\\/]/).pop() || path : "");

export function projectBadge(path: string): { text: string; title: string; label: string } {
  return {
    text: projectName(path) || "Ouvrir dossier",
    title: path ? `${path} — cliquer pour changer de projet` : "Aucun dossier ouvert — cliquer pour en choisir un",
    label: path ? "Changer de projet" : "Ouvrir dossier",
  };
}

export function autoModeBadge(on: boolean, repair: boolean): { label: string; title: string } {
  return {
    label: `Mode Auto ${on ? "allumé" : "éteint"}${repair ? " — ke-fix" : ""}`,
    title: `Mode Auto ${on ? "allumé" : "éteint"}\n${on ? "Ne s'arrête qu'avec un rappel actif ou une question pour toi. Stop ou clic : éteindre." : "Clic : l'agent ne s'arrêtera plus sans rappel actif."}${repair ? " · ke-fix" : ""}`,
  };
}

export const trustTitle = (defaultOn: boolean): string =>
  `Trust session ACTIF — write tools (edit_file, create_file, run_bash) + escalade sandbox auto-approuvés sans modal jusqu'au prochain /new ou /trust off. Défaut nouvelles conv : ${defaultOn ? "ON" : "OFF"} (/trust default on|off). Cliquer pour désactiver.`;

type MenuStore = Pick<StatusLineStore, "showModelMenu" | "hoveredProvider" | "codexEnabled" | "availableModels">;

/** The model badge's press: the menu closes, or opens (told to `opened` first) on Codex, the model's provider or the first one. */
export function toggleModelMenu(store: MenuStore, model: { provider?: string } | undefined, opened?: () => void): void {
  store.showModelMenu = !store.showModelMenu;
  if (!store.showModelMenu) store.hoveredProvider = null;
  else {
    opened?.();
    store.hoveredProvider = store.codexEnabled ? "Codex" : (model?.provider ?? store.availableModels[0]?.provider ?? null);
  }
}

/** Closes the model menu and forgets the provider it showed. */
export function closeModelMenu(store: MenuStore): void {
  store.showModelMenu = false;
  store.hoveredProvider = null;
}
