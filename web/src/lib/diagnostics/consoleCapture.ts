// The page's own console, kept as text for issue reports: the last 1000 calls of the five
// levels and every uncaught error. Warnings and errors also feed the console breadcrumbs.
import { recordConsoleCrumb } from "./breadcrumbs.ts";

export type ConsoleLevel = "log" | "warn" | "error" | "info" | "debug";

export interface ConsoleEntry {
  ts: number;
  level: ConsoleLevel;
  args: string[];
}

export const CONSOLE_RING_CAP = 1000;
const TEXT_MAX = 4000;
const LEVELS: readonly ConsoleLevel[] = ["log", "warn", "error", "info", "debug"];

let ring: ConsoleEntry[] = [];

function jsonWithRepeats(value: object): string | undefined {
  // An object met a second time (a cycle or a shared reference) is written once.
  const seen = new WeakSet<object>();
  return JSON.stringify(value, (_key, v: unknown) => {
    if (typeof v === "bigint") return v.toString();
    if (v && typeof v === "object") {
      if (seen.has(v)) return "[circular]";
      seen.add(v);
    }
    return v;
  });
}

/** One console argument as text. */
export function consoleArgumentText(value: unknown): string {
  if (value === null) return "null";
  if (value === undefined) return "undefined";
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean" || typeof value === "bigint") return String(value);
  if (value instanceof Error) return `${value.name}: ${value.message}${value.stack ? `\n${value.stack}` : ""}`;
  try {
    const json = typeof value === "object" ? jsonWithRepeats(value) : undefined;
    if (json !== undefined) return json.slice(0, TEXT_MAX);
  } catch {
    /* its plain text form below */
  }
  try {
    return String(value).slice(0, TEXT_MAX);
  } catch {
    return "[unserializable]";
  }
}

function store(level: ConsoleLevel, args: string[]): void {
  ring.push({ ts: Date.now(), level, args });
  if (ring.length > CONSOLE_RING_CAP) ring.splice(0, ring.length - CONSOLE_RING_CAP);
  if (level === "warn" || level === "error") recordConsoleCrumb(level, args);
}

function onWindowError(event: Event): void {
  try {
    const e = event as ErrorEvent;
    const where = e.filename ? `${e.filename}:${e.lineno ?? 0}:${e.colno ?? 0}` : "";
    store("error", [`[window.onerror] ${e.message ?? ""}`, where, e.error === undefined || e.error === null ? "" : consoleArgumentText(e.error)]);
  } catch {
    /* capture never breaks the page */
  }
}

function onRejection(event: Event): void {
  try {
    store("error", ["[unhandledrejection]", consoleArgumentText((event as PromiseRejectionEvent).reason)]);
  } catch {
    /* capture never breaks the page */
  }
}

let installed = false;

export function installConsoleCapture(target: Console = console, events: EventTarget | undefined = globalThis): void {
  if (installed) return;
  installed = true;
  for (const level of LEVELS) {
    const original = target[level];
    if (typeof original !== "function") continue;
    target[level] = (...args: unknown[]) => {
      try {
        store(level, args.map(consoleArgumentText));
      } catch {
        /* capture never breaks logging */
      }
      original.apply(target, args);
    };
  }
  events?.addEventListener?.("error", onWindowError);
  events?.addEventListener?.("unhandledrejection", onRejection);
}

/** A copy of the ring, oldest first. */
export function consoleEntries(): ConsoleEntry[] {
  return ring.map((e) => ({ ...e, args: [...e.args] }));
}

/** Test kit: a fresh page's capture. */
export function resetConsoleCaptureForTests(): void {
  ring = [];
  installed = false;
}
