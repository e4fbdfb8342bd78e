// One boot id per page load, kept with the load time as the global `__kelvraBoot`.
export interface BootIdentity {
  id: string;
  at: number;
}

declare global {
  interface Window {
    __kelvraBoot?: BootIdentity;
  }
}

export function makeBootId(
  cryptoImpl: { randomUUID?: () => string } | undefined = globalThis.crypto,
  random: () => number = Math.random,
  now: () => number = Date.now,
): string {
  try {
    if (cryptoImpl && typeof cryptoImpl.randomUUID === "function") return cryptoImpl.randomUUID();
  } catch {
    /* fall back below */
  }
  return `boot-${random().toString(36).slice(2)}-${now()}`;
}

export function installBootIdentity(id: string = makeBootId(), at: number = Date.now()): BootIdentity {
  const identity = { id, at };
  (globalThis as unknown as Window).__kelvraBoot = identity;
  return identity;
}

export function currentBootId(): string | undefined {
  return (globalThis as unknown as Window).__kelvraBoot?.id;
}
