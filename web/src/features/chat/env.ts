// What the chat modules take from their surroundings, each with a plain default, so that the
// owners of the settings, diagnostics and chat store can plug their real pieces in at boot.
import { invoke } from "$lib/bridge";

/** The maker's API endpoint, fixed in the build. */
export let chatApiBase: string = (
  (import.meta.env?.VITE_ZENTROVA_API_BASE as string | undefined) ?? "http://127.0.0.1:8001"
).replace(/\/+$/, "");
/** Tests aim the chat at their own stand-in. */
export function setChatApiBaseForTests(base: string): void {
  chatApiBase = base.replace(/\/+$/, "");
}

/** The bearer of the dictation pre-warm requests: it authenticates nothing and is never the user's key. */
export const PREWARM_BEARER = "prewarm-no-auth";

export const chatUrl = (): string => chatApiBase + "/ai/proxy";
export const dictationSocketUrl = (): string => chatApiBase.replace(/^http/, "ws") + "/ai/transcribe/ws";

type PerfReader = (key: string) => boolean;
let perfReader: PerfReader = () => true;
// With `perf_stream_reactivity` on, flags read while streaming are cached until the tuning
// registry announces a change.
const perfCache = new Map<string, boolean>();
try {
  globalThis.addEventListener?.("zentrova:cfg-changed", () => perfCache.clear());
} catch {
  /* no event target */
}
const readPerf = (key: string): boolean => {
  try {
    return perfReader(key);
  } catch {
    return true;
  }
};
/** Performance toggles are on unless switched off; the tuning registry installs its reader. */
export const isPerfOn = (key: string): boolean => {
  const hit = perfCache.get(key);
  if (hit !== undefined) return hit;
  const value = readPerf(key);
  if (key !== "perf_stream_reactivity" && readPerf("perf_stream_reactivity")) perfCache.set(key, value);
  return value;
};
export function setPerfToggleReader(reader: PerfReader): void {
  perfReader = reader;
  perfCache.clear();
}

export interface ChatClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const systemClock: ChatClock = {
  now: () => performance.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
};
let clock: ChatClock = systemClock;
export const chatClock = (): ChatClock => clock;
/** Tests drive the chat's time-outs with a clock of their own. */
export function setChatClock(next: ChatClock | null): void {
  clock = next ?? systemClock;
}

type ParkRecorder = (event: string, detail: Record<string, unknown>) => void;
let parkRecorder: ParkRecorder = (event, detail) => {
  invoke("append_park_event", { entry: { event, flavor: "public", slot: 0, ...detail } }).catch(() => {});
};
export function recordParkEvent(event: string, detail: Record<string, unknown>): void {
  try {
    parkRecorder(event, detail);
  } catch {
    /* never throws */
  }
}
export function setParkEventRecorder(recorder: ParkRecorder): void {
  parkRecorder = recorder;
}

/** Page storage read that never throws; malformed or missing reads as null. */
export function storageGet(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}
export function storageSet(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    /* storage full or absent */
  }
}
export function storageJson<T = unknown>(key: string): T | null {
  const raw = storageGet(key);
  if (raw == null) return null;
  try {
    return JSON.parse(raw) as T;
  } catch {
    return null;
  }
}
