// The telemetry install identifier: one random UUID in page storage, created on first need and
// carried by every error report; the boot error buffer only reads it.
export const INSTALL_ID_KEY = "telemetry_install_id";

let fallback: string | null = null;

function newId(): string {
  try {
    return crypto.randomUUID();
  } catch {
    const b = new Uint8Array(16);
    crypto.getRandomValues(b);
    b[6] = (b[6]! & 0x0f) | 0x40;
    b[8] = (b[8]! & 0x3f) | 0x80;
    const h = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
    return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
  }
}

function store(id: string): void {
  try {
    globalThis.localStorage?.setItem(INSTALL_ID_KEY, id);
    fallback = null;
  } catch {
    // Without page storage the identifier holds for this page only.
    fallback = id;
  }
}

export function getTelemetryInstallId(): string {
  try {
    const stored = globalThis.localStorage?.getItem(INSTALL_ID_KEY);
    if (stored) return stored;
  } catch {
    if (fallback) return fallback;
  }
  if (fallback) return fallback;
  const id = newId();
  store(id);
  return id;
}

/** Forgets the identifier and answers the new one. */
export function resetTelemetryInstallId(): string {
  try {
    globalThis.localStorage?.removeItem(INSTALL_ID_KEY);
  } catch {
    /* replaced below */
  }
  fallback = null;
  const id = newId();
  store(id);
  return id;
}
