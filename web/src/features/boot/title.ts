const VERSION_MARKER = " — zvd_";

/** The window title with the running version: only the part from the version marker on changes. */
export function runtimeTitle(current: string, version: string): string {
  const cut = current.indexOf(VERSION_MARKER);
  const base = cut >= 0 ? current.slice(0, cut) : current;
  return `${base} — ${version}`;
}
