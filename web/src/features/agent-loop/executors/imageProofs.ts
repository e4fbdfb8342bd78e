// Which images the agent read in each conversation, kept 900 s (in memory and mirrored in local
// storage): the repair gates check a visual claim against them.
export const READ_PROOFS_KEY = "kelvra.keFixReadProofs.v1";
export const READ_PROOF_TTL_MS = 900_000;
const seen = new Map<string, Map<string, number>>();
const HEX64 = /^[0-9a-f]{64}$/;

function readMirror(): Record<string, Record<string, number>> {
  try {
    const parsed: unknown = JSON.parse(globalThis.localStorage?.getItem(READ_PROOFS_KEY) ?? "{}");
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, Record<string, number>>) : {};
  } catch {
    return {};
  }
}

function writeMirror(all: Record<string, Record<string, number>>): void {
  try {
    globalThis.localStorage?.setItem(READ_PROOFS_KEY, JSON.stringify(all));
  } catch {
    /* memory alone then */
  }
}

export function recordImageSeen(convId: string | null, digest: string, now = Date.now()): void {
  const d = digest.toLowerCase();
  if (!convId || !HEX64.test(d)) return;
  const map = seen.get(convId) ?? new Map<string, number>();
  map.set(d, now);
  seen.set(convId, map);
  const all = readMirror();
  all[convId] = { ...(typeof all[convId] === "object" && all[convId] ? all[convId] : {}), [d]: now };
  writeMirror(all);
}

/** Whether the agent read this image in this conversation within the last 900 s. */
export function imageSeen(convId: string, digest: string, now = Date.now()): boolean {
  const d = digest.toLowerCase();
  const fresh = (at: unknown) => typeof at === "number" && at <= now && now - at <= READ_PROOF_TTL_MS;
  const at = seen.get(convId)?.get(d);
  if (at !== undefined) {
    if (fresh(at)) return true;
    seen.get(convId)!.delete(d);
  }
  const all = readMirror();
  const stored = all[convId]?.[d];
  if (stored === undefined) return false;
  if (fresh(stored)) {
    const map = seen.get(convId) ?? new Map<string, number>();
    map.set(d, stored);
    seen.set(convId, map);
    return true;
  }
  delete all[convId]![d];
  if (!Object.keys(all[convId]!).length) delete all[convId];
  writeMirror(all);
  return false;
}

export function resetImageSeenForTests(): void {
  seen.clear();
}

