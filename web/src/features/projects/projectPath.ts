// The one form in which a project path is stored and compared.

/** Backslashes become slashes; trailing slashes go. */
export const normalizeProjectPath = (path: string): string => path.replace(/\\/g, "/").replace(/\/+$/, "");

/** Same project when b names one at all and both normal forms are equal. */
export function sameProjectPath(a: string, b: string): boolean {
  const nb = normalizeProjectPath(b);
  return nb !== "" && normalizeProjectPath(a) === nb;
}

/** The folder's own name: the last segment of the normal form. */
export function projectFolderName(path: string): string {
  const normal = normalizeProjectPath(path);
  return normal.slice(normal.lastIndexOf("/") + 1) || normal;
}
