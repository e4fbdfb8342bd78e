// Why this page booted: the first boot of the process, a reload someone asked for, or a
// spontaneous one (then the open tabs are armed for restoring).
import { RELOAD_INTENT_KEY } from "$lib/reloadIntent";

export type ReloadKind = "first_boot" | "intentional" | "spontaneous";

export { RELOAD_INTENT_KEY };
export const RESTORE_ON_RELOAD_KEY = "zentrova.restoreOnReload";
export const OPEN_TABS_SESSION_KEY = "zentrova.openTabsSession";

export interface ReloadKindResult {
  kind: ReloadKind;
  restoreArmed: boolean;
}

type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

function take(storage: Storage, key: string): string | null {
  try {
    const value = storage.getItem(key);
    storage.removeItem(key);
    return value;
  } catch {
    return null;
  }
}

function has(storage: Storage, key: string): boolean {
  try {
    return storage.getItem(key) !== null;
  } catch {
    return false;
  }
}

function tabsSessionToRestore(local: Storage): string | null {
  try {
    const text = local.getItem(OPEN_TABS_SESSION_KEY);
    if (!text) return null;
    const parsed = JSON.parse(text) as { convIds?: unknown };
    const ids = parsed && Array.isArray(parsed.convIds) ? parsed.convIds : [];
    return ids.some((id) => typeof id === "string" && id !== "") ? text : null;
  } catch {
    return null;
  }
}

export async function computeReloadKind(opts: {
  isMain: boolean;
  invoke: Invoke;
  session: Storage;
  local: Storage;
}): Promise<ReloadKindResult> {
  const intent = take(opts.session, RELOAD_INTENT_KEY);
  let earlier = 0;
  try {
    const n = await opts.invoke<unknown>("js_boot_probe");
    earlier = typeof n === "number" && Number.isFinite(n) && n >= 0 ? n : 0;
  } catch {
    earlier = 0;
  }
  if (earlier === 0) return { kind: "first_boot", restoreArmed: false };
  if (intent !== null || has(opts.local, RESTORE_ON_RELOAD_KEY)) return { kind: "intentional", restoreArmed: false };
  if (!opts.isMain) return { kind: "spontaneous", restoreArmed: false };
  const session = tabsSessionToRestore(opts.local);
  if (session === null) return { kind: "spontaneous", restoreArmed: false };
  try {
    opts.local.setItem(RESTORE_ON_RELOAD_KEY, session);
  } catch {
    return { kind: "spontaneous", restoreArmed: false };
  }
  return { kind: "spontaneous", restoreArmed: true };
}
