// Page storage reached through one seam so every guard module survives a missing or failing
// local storage (tests run without one; the page may refuse it).
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

let override: KeyValueStorage | null = null;

export function setGuardStorage(storage: KeyValueStorage | null): void {
  override = storage;
}

function current(): KeyValueStorage | null {
  if (override) return override;
  try {
    return (globalThis as { localStorage?: KeyValueStorage }).localStorage ?? null;
  } catch {
    return null;
  }
}

export function readKey(key: string): string | null {
  try {
    return current()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Writes or removes; returns false when storage refused the write. */
export function writeKey(key: string, value: string | null): boolean {
  try {
    const s = current();
    if (!s) return false;
    if (value == null) s.removeItem(key);
    else s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function memoryStorage(initial: Record<string, string> = {}): KeyValueStorage & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
  };
}
