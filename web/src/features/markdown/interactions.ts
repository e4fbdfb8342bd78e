// Delegated clicks on rendered Markdown: the copy buttons of code blocks and the file paths of
// inline code. One listener per root, so re-rendered HTML needs no re-wiring.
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

/** A path as typed in a reply, made absolute against the open project; null when it cannot be. */
export function resolveClickedPath(path: string, projectPath: string | null | undefined): string | null {
  if (path.startsWith("~/") || path.startsWith("/")) return path;
  if (!projectPath) return null;
  return `${projectPath.replace(/\/+$/, "")}/${path}`;
}

export function installPathClicks(
  root: HTMLElement,
  projectPath: () => string | null | undefined,
  openPath: (path: string) => Promise<unknown>,
): () => void {
  const onClick = (event: MouseEvent) => {
    if (event.button !== 0 || event.detail > 1) return;
    const code = (event.target as Element | null)?.closest?.(".path-inline");
    if (!(code instanceof HTMLElement) || !root.contains(code)) return;
    event.preventDefault();
    event.stopPropagation();
    const raw = code.dataset.path ?? "";
    const path = resolveClickedPath(raw, projectPath());
    if (!path) {
      console.info("[path-click] chemin relatif ignoré (aucun projet ouvert) :", raw);
      return;
    }
    console.info("[path-click] open_path", path);
    openPath(path).then(
      () => console.info("[path-click] ok", path),
      (err) => console.warn("[path-click] failed:", path, err),
    );
  };
  root.addEventListener("click", onClick);
  return () => root.removeEventListener("click", onClick);
}
