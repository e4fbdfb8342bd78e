// Which conversations wait for a shared launch's first-turn context; the launchers bind at start,
// so this stays light.
export const launchBindings = new Map<string, string>();

export const bindLaunch = (convId: string, launchId: string): void => {
  if (convId && launchId) launchBindings.set(convId, launchId);
};
export const launchFor = (convId: string): string | null => launchBindings.get(convId) ?? null;
export const unbindLaunch = (convId: string): void => void launchBindings.delete(convId);
