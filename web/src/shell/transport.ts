// How this page reaches the shell: the windowed host injects `window.__ZV_IPC__` before any
// script runs; the headless host hands the key and label over in the address fragment.

export interface IpcIdentity {
  key: string;
  label: string;
}

export type IpcArgs = Record<string, unknown> | Uint8Array;

export interface Transport {
  readonly kind: "windowed" | "headless";
  readonly label: string;
  post(command: string, args: IpcArgs, exactIntegers?: readonly string[]): Promise<unknown>;
}

interface InjectedIpc {
  key?: unknown;
  label?: unknown;
  dispatch?: (event: string, payload: unknown) => void;
}

declare global {
  interface Window {
    __ZV_IPC__?: InjectedIpc;
  }
}

const SESSION_KEY = "zv.ipc";
export const RAW_BODY_COMMAND = "pdf_extract_text_bytes";

/** Reads `zvk` and `zvl` from a fragment such as "#zvk=…&zvl=main". */
export function parseFragment(hash: string): IpcIdentity | null {
  const params = new URLSearchParams(hash.startsWith("#") ? hash.slice(1) : hash);
  const key = params.get("zvk");
  const label = params.get("zvl");
  return key && label ? { key, label } : null;
}

/**
 * The identity of this page. The fragment wins (a fresh key after a restart); it is kept in
 * session storage so a reload without the fragment still works, and removed from the address
 * bar so it does not linger in history or screenshots.
 */
export function readIdentity(win: Window = window): IpcIdentity | null {
  const injected = win.__ZV_IPC__;
  if (injected && typeof injected.key === "string" && typeof injected.label === "string") {
    return { key: injected.key, label: injected.label };
  }
  const fromHash = parseFragment(win.location.hash);
  if (fromHash) {
    try {
      win.sessionStorage.setItem(SESSION_KEY, JSON.stringify(fromHash));
    } catch {
      /* storage unavailable: the fragment is still in hand for this load */
    }
    try {
      win.history.replaceState(win.history.state, "", win.location.pathname + win.location.search);
    } catch {
      /* not fatal */
    }
    return fromHash;
  }
  try {
    const stored = JSON.parse(win.sessionStorage.getItem(SESSION_KEY) ?? "null") as unknown;
    if (stored && typeof stored === "object") {
      const { key, label } = stored as Record<string, unknown>;
      if (typeof key === "string" && typeof label === "string") return { key, label };
    }
  } catch {
    /* fall through */
  }
  return null;
}

/**
 * The answer's top-level integers named in `keys` as their exact decimal digits, also those a
 * number cannot hold (a 63-bit window id); every other value as parsed.
 */
export function keepExactIntegers(value: unknown, text: string, keys: readonly string[]): unknown {
  if (!keys.length || !value || typeof value !== "object" || Array.isArray(value)) return value;
  const out = value as Record<string, unknown>;
  for (const key of keys) {
    const v = out[key];
    if (typeof v !== "number" || !Number.isInteger(v)) continue;
    if (Number.isSafeInteger(v)) {
      out[key] = String(v);
      continue;
    }
    const name = JSON.stringify(key).replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    const digits = new RegExp(`${name}\\s*:\\s*(-?\\d+)(?![\\d.eE])`).exec(text)?.[1];
    if (digits !== undefined && Number(digits) === v) out[key] = digits;
  }
  return out;
}

/** Decodes one answer: 200 carries the JSON result, 400 the error text as a JSON string. */
export async function decodeAnswer(res: Response, exactIntegers: readonly string[] = []): Promise<unknown> {
  const text = await res.text();
  if (res.status === 200) return text === "" ? null : keepExactIntegers(JSON.parse(text) as unknown, text, exactIntegers);
  if (res.status === 400) {
    let message: unknown = text;
    try {
      message = JSON.parse(text) as unknown;
    } catch {
      /* plain text body */
    }
    throw message;
  }
  throw `IPC HTTP ${res.status}`;
}

export function makeTransport(
  identity: IpcIdentity,
  protocol: string,
  fetchImpl: typeof fetch,
): Transport {
  const windowed = protocol === "zentrova:";
  const base = windowed ? "zentrova://localhost/__ipc/" : "/ipc/";
  return {
    kind: windowed ? "windowed" : "headless",
    label: identity.label,
    async post(command, args, exactIntegers) {
      const raw = args instanceof Uint8Array;
      const res = await fetchImpl(base + encodeURIComponent(command), {
        method: "POST",
        headers: {
          "X-Zv-Key": identity.key,
          "X-Zv-Window": identity.label,
          "Content-Type": raw ? "application/octet-stream" : "application/json",
        },
        body: raw ? (args as Uint8Array<ArrayBuffer>) : JSON.stringify(args),
      });
      return decodeAnswer(res, exactIntegers);
    },
  };
}

let current: Transport | null = null;

export function transport(): Transport {
  if (!current) {
    const identity = readIdentity();
    if (!identity) throw "shell IPC unavailable: no invoke key for this page";
    current = makeTransport(identity, location.protocol, (input, init) => fetch(input, init));
  }
  return current;
}

/** Replaces the transport (tests, or a host that sets itself up late). */
export function setTransport(next: Transport | null): void {
  current = next;
}

export function currentIdentity(): IpcIdentity | null {
  return readIdentity();
}
