// Delegated clicks on rendered Markdown: the copy buttons of code blocks and the file paths of
// inline code. One listener per root, so re-rendered HTML needs no re-wiring.
import { homeDir } from "$lib/bridge";
import { openPath } from "$lib/opener";
import { writeClipboardText } from "./clipboard";

export const COPIED_MS = 1200;

export function installCodeCopy(root: HTMLElement): () => void {
  const onClick = (event: MouseEvent) => {
    const button = (event.target as Element | null)?.closest?.(".code-copy-btn");
    if (!(button instanceof HTMLElement) || !root.contains(button)) return;
    event.preventDefault();
    void copyFrom(button);
  };
  root.addEventListener("click", onClick);
  return () => root.removeEventListener("click", onClick);
}

async function copyFrom(button: HTMLElement): Promise<void> {
  try {
    await writeClipboardText(decodeURIComponent(button.dataset.code ?? ""));
    const previous = button.textContent || "Copier";
    button.textContent = "Copié";
    button.classList.add("copied");
    setTimeout(() => {
      button.textContent = previous === "Copié" ? "Copier" : previous;
      button.classList.remove("copied");
    }, COPIED_MS);
  } catch (err) {
    console.warn("[markdown] copy failed:", err);
  }
}

/** A path as typed in a reply, made absolute against the home folder or the open project; null when it cannot be. */
export function resolveClickedPath(path: string, projectPath: string | null | undefined, home?: string | null): string | null {
  if (path.startsWith("/")) return path;
  if (path.startsWith("~/")) return home ? `${home.replace(/\/+$/, "")}/${path.slice(2)}` : null;
  if (!projectPath) return null;
  return `${projectPath.replace(/\/+$/, "")}/${path}`;
}

export interface PathClickActions {
  home(): Promise<string>;
}

async function followClick(raw: string, projectPath: string | null | undefined, open: (path: string) => Promise<unknown>, actions: PathClickActions): Promise<void> {
  const home = raw.startsWith("~/") ? await actions.home().catch(() => null) : null;
  const path = resolveClickedPath(raw, projectPath, home);
  if (!path) {
    if (raw.startsWith("~/")) console.warn("[path-click] dossier personnel introuvable :", raw);
    else console.info("[path-click] chemin relatif ignoré (aucun projet ouvert) :", raw);
    return;
  }
  // The back end decides: a runnable or unknown file is shown in its folder, never run.
  console.info("[path-click] open_path", path);
  try {
    await open(path);
    console.info("[path-click] ok", path);
  } catch (err) {
    console.warn("[path-click] failed:", path, err);
  }
}

export function installPathClicks(
  root: HTMLElement,
  projectPath: () => string | null | undefined,
  open: (path: string) => Promise<unknown> = openPath,
  actions: PathClickActions = { home: homeDir },
): () => void {
  const onClick = (event: MouseEvent) => {
    if (event.button !== 0 || event.detail > 1) return;
    const code = (event.target as Element | null)?.closest?.(".path-inline");
    if (!(code instanceof HTMLElement) || !root.contains(code)) return;
    event.preventDefault();
    event.stopPropagation();
    void followClick(code.dataset.path ?? "", projectPath(), open, actions);
  };
  root.addEventListener("click", onClick);
  return () => root.removeEventListener("click", onClick);
}
