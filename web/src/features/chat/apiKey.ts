// The maker API key as the page holds it: in memory only, primed from the back end's key file
// and written back through it.
import { invoke } from "$lib/bridge";

/** The key commands and the old page-storage entry of one build flavour. */
export interface KeyFlavour {
  read: string;
  write: string;
  clear: string;
  legacyEntry: string;
}

const NORMAL: KeyFlavour = {
  read: "shared_api_key_read",
  write: "shared_api_key_write",
  clear: "shared_api_key_clear",
  legacyEntry: "zentrova_api_key",
};
const PREPROD: KeyFlavour = {
  read: "preprod_api_key_read",
  write: "preprod_api_key_write",
  clear: "preprod_api_key_clear",
  legacyEntry: "zentrova_api_key.preprod",
};

// Off in shipped builds; a pre-production build keeps its key apart from the normal one.
const preprodBuild = (import.meta.env?.VITE_ZENTROVA_PREPROD as string | undefined) === "1";
let flavour: KeyFlavour = preprodBuild ? PREPROD : NORMAL;

let key: string | null = null;
// Readers that start with the page (the quota gauges) wait for the key file's first answer.
let priming: Promise<void> | null = null;

export const getApiKey = (): string | null => key;

const nonEmpty = (value: unknown): string | null =>
  typeof value === "string" && value.trim() ? value.trim() : null;

function readLegacy(): string | null {
  try {
    return nonEmpty(globalThis.localStorage?.getItem(flavour.legacyEntry));
  } catch {
    return null;
  }
}

function dropLegacy(): void {
  try {
    globalThis.localStorage?.removeItem(flavour.legacyEntry);
  } catch {
    /* storage unavailable */
  }
}

export function setApiKey(next: string): void {
  key = next;
  const command = flavour.write;
  invoke(command, { key: next }).catch((err) => console.warn(`[chat] ${command} failed:`, err));
}

/** Signs the page out of the key: forgets its copy and empties the key file. */
export function clearApiKey(): void {
  key = null;
  const command = flavour.clear;
  invoke(command).catch((err) => console.warn(`[chat] ${command} failed:`, err));
}

async function prime(): Promise<void> {
  const legacy = key === null ? readLegacy() : null;
  const local = nonEmpty(key) ?? legacy;
  try {
    const file = nonEmpty(await invoke<string | null>(flavour.read));
    if (file !== null && file !== local) {
      key = file;
      console.log(`[chat] API key (re)synchronisée via ${flavour.read}`);
    } else if (local !== null && file === null) {
      await invoke(flavour.write, { key: local });
      key = local;
      console.log(`[chat] API key exportée via ${flavour.write}`);
    } else {
      key = file;
    }
    // The key file now holds a key (its own, or the carried one), so the old copy goes.
    if (readLegacy() !== null) dropLegacy();
  } catch (err) {
    console.warn("[chat] primeSharedApiKey failed:", err);
  }
}

/** Brings the page's copy in line with the key file; never throws. */
export function primeSharedApiKey(): Promise<void> {
  priming = prime();
  return priming;
}

/** The key once the key file has answered; the first reader starts the reading. */
export async function primedApiKey(): Promise<string | null> {
  await (priming ??= primeSharedApiKey());
  return key;
}

/** Test seam: forgets the copy and the priming, and picks a flavour. */
export function resetApiKeyForTests(preprod = false): void {
  key = null;
  priming = null;
  flavour = preprod ? PREPROD : NORMAL;
}
