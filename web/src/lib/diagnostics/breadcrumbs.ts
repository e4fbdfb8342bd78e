// The last back-end calls and console warnings of the page, in two bounded rings, for issue
// reports; repeated command failures also become rate-limited "ipc_error" park events.
import { shortHash } from "$lib/sha256";
import { recordPageParkEvent } from "./parkEvents.ts";
import { redactText } from "./redact.ts";

export interface Crumb {
  ts: number;
  level: "info" | "error" | "warn";
  name: string;
  data: Record<string, unknown>;
}

export const CRUMB_CAPS = { ipc: 300, console: 150 } as const;
const IPC_ERROR_INTERVAL_MS = 60_000;
const SELF_REPORTING = new Set(["append_park_event", "network_audit_append_batch"]);

const rings: { ipc: Crumb[]; console: Crumb[] } = { ipc: [], console: [] };
const dropped = { ipc: 0, console: 0 };
const lastIpcError = new Map<string, number>();

function push(ring: "ipc" | "console", crumb: Crumb): void {
  const list = rings[ring];
  list.push(crumb);
  const excess = list.length - CRUMB_CAPS[ring];
  if (excess > 0) {
    list.splice(0, excess);
    dropped[ring] += excess;
  }
}

// A code is a short word: past 24 characters or 4 digits the first word is more likely a key or
// an id than a kind of failure, and reads "error".
const CODE_RE = /^\s*([a-z][a-z0-9_]{2,23})\b/;
const CODE_MAX_DIGITS = 4;
// The distinct codes the breadcrumbs hand out; past them every new one reads "error", so a flood
// of varied failures grows neither the memory nor the park journal.
const CODE_KINDS_MAX = 64;
const seenCodes = new Set<string>();

function codeIn(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const m = CODE_RE.exec(value);
  if (!m) return null;
  const code = m[1]!;
  if (code.replace(/[^0-9]/g, "").length > CODE_MAX_DIGITS) return null;
  // A first word may be a key from the message: such a code is never kept.
  return redactText(code) === code ? code : null;
}

function boundedCode(code: string): string {
  if (seenCodes.has(code)) return code;
  if (seenCodes.size >= CODE_KINDS_MAX) return "error";
  seenCodes.add(code);
  return code;
}

/** A short code for an error: its `kind` or `code` member, else the first word of its message. */
export function errorCodeOf(error: unknown): string {
  if (error && typeof error === "object" && !(error instanceof Error)) {
    const obj = error as Record<string, unknown>;
    const member = codeIn(obj.kind) ?? codeIn(obj.code);
    if (member) return member;
  }
  const message =
    typeof error === "string"
      ? error
      : error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string"
        ? (error as { message: string }).message
        : null;
  return codeIn(message) ?? "error";
}

export function recordIpcCrumb(name: string, durationMs: number, startMs: number, error?: unknown): void {
  const failed = error !== undefined;
  const dur_ms = Math.round(durationMs);
  const code = failed ? boundedCode(errorCodeOf(error)) : null;
  push("ipc", {
    ts: startMs,
    level: failed ? "error" : "info",
    name,
    data: failed ? { dur_ms, error_code: code } : { dur_ms },
  });
  if (!failed || SELF_REPORTING.has(name)) return;
  const key = `${name}:${code}`;
  const last = lastIpcError.get(key);
  if (last !== undefined && startMs - last < IPC_ERROR_INTERVAL_MS) return;
  lastIpcError.set(key, startMs);
  recordPageParkEvent("ipc_error", { cmd: name, error_code: code, dur_ms });
}

let installed = false;

export function installIpcBreadcrumbs(): void {
  if (installed) return;
  installed = true;
  (globalThis as unknown as Window).__keIpcCrumb = recordIpcCrumb;
}

const TAG_RE = /^\[([A-Za-z0-9_.:/ \-]{1,40})\]/;
const ERROR_CLASS_RE = /^[A-Z]\w*(?:Error|Exception)$/;

// A console crumb's text until the crumb is first read: hashing every warning as it is logged
// would put a cold SHA-256 on the start's path, and most crumbs are never read.
const unread = new WeakMap<Crumb, readonly string[]>();

export function recordConsoleCrumb(level: "warn" | "error", args: readonly string[]): void {
  const tag = TAG_RE.exec(args[0] ?? "");
  const crumb: Crumb = { ts: Date.now(), level, name: tag ? tag[1]! : "untagged", data: {} };
  unread.set(crumb, args);
  push("console", crumb);
}

function consoleData(crumb: Crumb): Record<string, unknown> {
  const args = unread.get(crumb);
  if (args) {
    unread.delete(crumb);
    const joined = args.join(" ");
    const errorClass = joined.split(/[^\w]+/).find((word) => ERROR_CLASS_RE.test(word)) ?? null;
    crumb.data = { error_class: errorClass, hash: shortHash(joined), length: joined.length };
  }
  return crumb.data;
}

export interface BreadcrumbSnapshot {
  caps: { ipc: number; console: number };
  dropped: { ipc: number; console: number };
  ipc: Crumb[];
  console: Crumb[];
}

export function breadcrumbSnapshot(): BreadcrumbSnapshot {
  return {
    caps: { ...CRUMB_CAPS },
    dropped: { ...dropped },
    ipc: rings.ipc.map((c) => ({ ...c, data: { ...c.data } })),
    console: rings.console.map((c) => ({ ...c, data: { ...consoleData(c) } })),
  };
}

/** Test kit: a fresh page's rings. */
export function resetBreadcrumbsForTests(): void {
  rings.ipc = [];
  rings.console = [];
  dropped.ipc = 0;
  dropped.console = 0;
  lastIpcError.clear();
  seenCodes.clear();
  installed = false;
}
