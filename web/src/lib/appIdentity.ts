// The running version, as the back end reports it, for the window title and the page.
import { writable, type Readable } from "svelte/store";
import { invoke } from "$lib/bridge";
import { setFlavor } from "$lib/flavor";

export interface RuntimeAppIdentity {
  version: string;
  git_sha: string;
  flavor?: string;
  /** The number of a numbered slot build; absent otherwise. */
  slot?: number;
  /** The application's process id. */
  pid?: number;
}

let slotNumber: number | null = null;
/** This build's slot number, once the identity has answered; null for the other builds. */
export const appSlot = (): number | null => slotNumber;

const versionStore = writable<string | null>(null);
export const appVersion: Readable<string | null> = { subscribe: versionStore.subscribe };

let pending: Promise<RuntimeAppIdentity> | null = null;

/** The application's process id, 0 when the identity cannot be read. */
export async function appProcessId(): Promise<number> {
  try {
    const pid = (await loadRuntimeAppIdentity()).pid;
    return Number.isInteger(pid) && (pid as number) > 0 ? (pid as number) : 0;
  } catch {
    return 0;
  }
}

export function loadRuntimeAppIdentity(): Promise<RuntimeAppIdentity> {
  pending ??= invoke<RuntimeAppIdentity>("runtime_app_identity").then(
    (identity) => {
      versionStore.set(identity.version);
      setFlavor(identity.flavor);
      slotNumber = Number.isInteger(identity.slot) ? (identity.slot as number) : null;
      return identity;
    },
    (err: unknown) => {
      pending = null;
      throw err;
    },
  );
  return pending;
}
