// The conversation's shell folder: every shell result's cwd is written back here.
const folders = new Map<string, string>();

export const runBashCwdOf = (convId: string): string | null => folders.get(convId) ?? null;

export function setRunBashCwd(convId: string, cwd: string | null | undefined): void {
  if (convId && cwd) folders.set(convId, cwd);
}

export function resetShellFoldersForTests(): void {
  folders.clear();
}
