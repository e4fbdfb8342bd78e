// Which window this page runs in, the chat-window commands, and the registry in the web view's
// shared local storage of which conversation each window shows. Every window of the profile reads
// and writes the same storage; a stale entry is pruned at the next live lookup.
import { currentLabel, invoke } from "$lib/bridge";

export interface ChatWindowInfo {
  label: string;
  title: string;
  focused: boolean;
}

const PREFIX = "zentrova.window.";
const SUFFIX = ".convId";

let cachedLabel: string | null = null;

/** The label of the window running this page, read once; "main" when it cannot be read. */
export function currentWindowLabel(): string {
  if (cachedLabel !== null) return cachedLabel;
  try {
    cachedLabel = currentLabel();
  } catch {
    cachedLabel = "main";
  }
  return cachedLabel;
}

/** Test seam: forget the cached label. */
export function resetWindowLabelForTests(): void {
  cachedLabel = null;
}

export const openNewChatWindow = (): Promise<string> => invoke<string>("open_new_chat_window", {});
export const focusChatWindow = async (label: string): Promise<void> => void (await invoke("focus_chat_window", { label }));
export const listChatWindows = (): Promise<ChatWindowInfo[]> => invoke<ChatWindowInfo[]>("list_chat_windows", {});

const storage = (): Storage | null => {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
};
const keyOf = (label: string): string => PREFIX + label + SUFFIX;

function labelOfKey(key: string): string | null {
  if (!key.startsWith(PREFIX) || !key.endsWith(SUFFIX) || key.length < PREFIX.length + SUFFIX.length) return null;
  return key.slice(PREFIX.length, key.length - SUFFIX.length);
}

function removeEntry(label: string): void {
  try {
    storage()?.removeItem(keyOf(label));
  } catch {
    /* a failed removal does nothing */
  }
}

/** This window's entry, removed for an empty id. */
export function setWindowConversation(convId: string | null | undefined): void {
  if (!convId) return removeEntry(currentWindowLabel());
  try {
    storage()?.setItem(keyOf(currentWindowLabel()), convId);
  } catch {
    /* a failed write does nothing */
  }
}

export const clearWindowConversation = (): void => removeEntry(currentWindowLabel());
export const removeWindowRegistryEntry = (label: string): void => removeEntry(label);

// Registry entries in index order.
function entries(): Array<[label: string, convId: string | null]> {
  const out: Array<[string, string | null]> = [];
  try {
    const s = storage();
    if (!s) return out;
    for (let i = 0; i < s.length; i++) {
      const key = s.key(i);
      const label = key === null ? null : labelOfKey(key);
      if (label !== null) out.push([label, s.getItem(key!)]);
    }
  } catch {
    /* a failed read answers what was read so far */
  }
  return out;
}

function lookup(convId: string, live?: ReadonlySet<string>): string | null {
  const own = currentWindowLabel();
  for (const [label, value] of entries()) {
    if (label === own || (live && !live.has(label))) continue;
    if (value === convId) return label;
  }
  return null;
}

/** The other window whose entry shows `convId`, without checking that it is still open. */
export const findWindowOwningConversation = (convId: string): string | null => lookup(convId);

/** The open window that shows `convId`; entries of closed windows are removed on the way. */
export async function findLiveWindowOwningConversation(convId: string): Promise<string | null> {
  let live: Set<string>;
  try {
    live = new Set((await listChatWindows()).map((w) => w.label));
  } catch (err) {
    console.warn("[multi-window] list windows failed, falling back to raw registry:", err);
    return lookup(convId);
  }
  const stale = entries()
    .map(([label]) => label)
    .filter((label) => !live.has(label));
  for (const label of stale) removeEntry(label);
  return lookup(convId, live);
}

/** Which other window shows a conversation, how to bring it forward, and how to forget it. */
export interface WindowRouting {
  ownerOf(convId: string): Promise<string | null>;
  focus(label: string): Promise<void>;
  purge(label: string, convId: string): void;
}

/** The registry over the open windows. */
export const liveWindowRouting: WindowRouting = {
  ownerOf: findLiveWindowOwningConversation,
  focus: focusChatWindow,
  purge: (label) => removeWindowRegistryEntry(label),
};

/**
 * Brings forward the other window that shows `convId` and answers true; false when the caller
 * loads it itself (no owner, the owner could not be found, or it is gone: its entry is purged).
 * `onOwner` runs once an owner is known, before it is focused.
 */
export async function showInOwningWindow(convId: string, onOwner?: () => void, routing: WindowRouting = liveWindowRouting): Promise<boolean> {
  let owner: string | null;
  try {
    owner = await routing.ownerOf(convId);
  } catch (err) {
    console.warn("[multi-window] owner resolution failed, load locally:", err);
    return false;
  }
  if (!owner) return false;
  onOwner?.();
  try {
    await routing.focus(owner);
    return true;
  } catch (err) {
    console.warn("[multi-window] focus failed, purge stale entry + load locally:", err);
    routing.purge(owner, convId);
    return false;
  }
}

/** The key binding's action: a new chat window, its failure only logged. */
export async function openNewChatWindowFromKey(): Promise<void> {
  try {
    await openNewChatWindow();
  } catch (err) {
    console.warn("[multi-window] open failed:", err);
  }
}
