// Delegated clicks on rendered Markdown: the copy buttons of code blocks and the file paths of
// inline code. One listener per root, so re-rendered HTML needs no re-wiring.
import { homeDir, invoke } from "$lib/bridge";
import { statPath } from "$features/project-context";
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

// Files that a desktop may run rather than show: launchers, scripts, installers, programs.
const RUNNABLE_EXT = new Set(
  "desktop sh bash zsh fish ksh csh command tool run bin appimage exe msi com bat cmd ps1 psm1 vbs vbe wsf js mjs cjs jse py pyw pyc pl rb php lua tcl jar apk deb rpm app scpt lnk url".split(" "),
);

/** What a click may do with a path: open it, or only show it in its folder. */
export function clickAction(path: string, status: { isFile: boolean; isDirectory: boolean; mode?: number } | null): "open" | "reveal" {
  if (!status) return "reveal";
  if (status.isDirectory) return "open";
  if (!status.isFile) return "reveal";
  if ((status.mode ?? 0) & 0o111) return "reveal";
  const ext = /\.([^./]+)$/.exec(path)?.[1]?.toLowerCase() ?? "";
  return RUNNABLE_EXT.has(ext) ? "reveal" : "open";
}

export interface PathClickActions {
  home(): Promise<string>;
  stat(path: string): Promise<{ isFile: boolean; isDirectory: boolean; mode?: number }>;
  reveal(path: string): Promise<unknown>;
}

const shellActions: PathClickActions = {
  home: homeDir,
  stat: statPath,
  reveal: (path) => invoke("plugin:opener|reveal_item_in_dir", { path }),
};

async function followClick(raw: string, projectPath: string | null | undefined, openPath: (path: string) => Promise<unknown>, actions: PathClickActions): Promise<void> {
  const home = raw.startsWith("~/") ? await actions.home().catch(() => null) : null;
  const path = resolveClickedPath(raw, projectPath, home);
  if (!path) {
    if (raw.startsWith("~/")) console.warn("[path-click] dossier personnel introuvable :", raw);
    else console.info("[path-click] chemin relatif ignoré (aucun projet ouvert) :", raw);
    return;
  }
  // Unknown or runnable: shown in the file manager, never handed to the opener.
  const status = await actions.stat(path).catch(() => null);
  const reveal = clickAction(path, status) === "reveal";
  console.info(reveal ? "[path-click] reveal_item_in_dir" : "[path-click] open_path", path);
  try {
    await (reveal ? actions.reveal(path) : openPath(path));
    console.info("[path-click] ok", path);
  } catch (err) {
    console.warn("[path-click] failed:", path, err);
  }
}

export function installPathClicks(
  root: HTMLElement,
  projectPath: () => string | null | undefined,
  openPath: (path: string) => Promise<unknown>,
  actions: PathClickActions = shellActions,
): () => void {
  const onClick = (event: MouseEvent) => {
    if (event.button !== 0 || event.detail > 1) return;
    const code = (event.target as Element | null)?.closest?.(".path-inline");
    if (!(code instanceof HTMLElement) || !root.contains(code)) return;
    event.preventDefault();
    event.stopPropagation();
    void followClick(code.dataset.path ?? "", projectPath(), openPath, actions);
  };
  root.addEventListener("click", onClick);
  return () => root.removeEventListener("click", onClick);
}
