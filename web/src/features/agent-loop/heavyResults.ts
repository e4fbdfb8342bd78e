/** The folder where cut tool results are kept, so the model can search them. */
let folder = "";

export function setHeavyResultsFolder(path: string): void {
  folder = path;
}

export const heavyResultsFolder = (): string => folder;
