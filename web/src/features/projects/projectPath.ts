// The one form in which a project path is stored and compared.

/** Backslashes become slashes; trailing slashes go; a bare drive ("C:") is its root ("C:/"). */
export function normalizeProjectPath(path: string): string {
  const normal = path.replace(/\\/g, "/").replace(/\/+$/, "");
  return /^[A-Za-z]:$/.test(normal) ? `${normal}/` : normal;
}

/** The part before the last slash, normalised; the path itself when it has none. */
export function parentOfPath(path: string): string {
  const normal = normalizeProjectPath(path);
  const cut = normal.lastIndexOf("/");
  if (cut < 0) return normal;
  if (cut === 0) return "/";
  return normalizeProjectPath(normal.slice(0, cut));
}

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
