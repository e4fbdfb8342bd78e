// What the tour keeps on disk: its completion marker in the dot-folder and the demonstration
// folders it creates in the welcome root.
import { homeDir, invoke, mkdir, writeTextFile } from "$lib/bridge";
import { welcomeRootOf } from "$features/project-context";

export interface TourFiles {
  exists(path: string): Promise<boolean>;
  mkdir(path: string): Promise<void>;
  writeText(path: string, text: string): Promise<void>;
  home(): Promise<string>;
}

export const shellTourFiles: TourFiles = {
  exists: async (path) => (await invoke<boolean>("plugin:fs|exists", { path })) === true,
  mkdir: (path) => mkdir(path, { recursive: true }),
  writeText: (path, text) => writeTextFile(path, text),
  home: () => homeDir(),
};

const stateFolder = (home: string) => `${home.replace(/[\\/]+$/, "")}/.kelvra/welcome-state`;
export const tourMarkerPath = (home: string) => `${stateFolder(home)}/tour-done`;

/** A missing marker means not done; a marker that cannot be read counts as done. */
export async function isTourDone(files: TourFiles = shellTourFiles): Promise<boolean> {
  try {
    return await files.exists(tourMarkerPath(await files.home()));
  } catch (err) {
    console.warn("[welcome] tour marker unreadable:", err);
    return true;
  }
}

export async function markTourDone(files: TourFiles = shellTourFiles, now: Date = new Date()): Promise<void> {
  try {
    const home = await files.home();
    await files.mkdir(stateFolder(home));
    await files.writeText(tourMarkerPath(home), now.toISOString());
  } catch (err) {
    console.warn("[welcome] markTourDone failed:", err);
  }
}

export const DEMO_FOLDER_BASE = "Nouveau projet";
export const DEMO_FOLDER_MAX = 99;
export const DEMO_FOLDER_EXHAUSTED = "tour: impossible de nommer un dossier de démonstration";

/** Creates the first free "Nouveau projet", "Nouveau projet 2" … "Nouveau projet 99" in the welcome root. */
export async function createTourDemoFolder(files: TourFiles = shellTourFiles): Promise<string> {
  const root = welcomeRootOf(await files.home());
  await files.mkdir(root);
  for (let n = 1; n <= DEMO_FOLDER_MAX; n++) {
    const path = `${root}/${n === 1 ? DEMO_FOLDER_BASE : `${DEMO_FOLDER_BASE} ${n}`}`;
    if (await files.exists(path)) continue;
    await files.mkdir(path);
    return path;
  }
  throw new Error(DEMO_FOLDER_EXHAUSTED);
}
