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

// A host with too many connections waiting turns the oldest silent one away before reading
// anything of it: a 503 with Retry-After says nothing ran, so the call is sent again, a few times.
export const TURNED_AWAY_RETRIES = 4;
const TURNED_AWAY_MAX_WAIT_MS = 5_000;

/** The wait in milliseconds a 503 with a Retry-After in seconds asks for; null for any other answer. */
export function turnedAwayWaitMs(res: Response): number | null {
  if (res.status !== 503) return null;
  const after = res.headers.get("Retry-After")?.trim();
  if (!after || !/^\d{1,6}$/.test(after)) return null;
  return Math.min(Number(after) * 1000, TURNED_AWAY_MAX_WAIT_MS);
}

/** The back end's name for several calls sent in one request (each answered as if alone). */
export const BATCH_COMMAND = "__batch";
// Under the back end's bounds (64 calls, 4 MiB): lengths here count UTF-16 units, at most three
// bytes each once sent.
export const BATCH_MAX_CALLS = 32;
export const BATCH_MAX_CHARS = 1 << 20;
// A call this large gains nothing from company.
const BATCH_ALONE_CHARS = 256 << 10;

// Calls that may wait on the network, a child process or the user: always sent alone, so that a
// batch never holds a quick answer behind them.
const ALONE_PREFIXES = ["plugin:http|", "plugin:updater|", "plugin:dialog|", "plugin:opener|", "plugin:process|", "exec_", "bash_bg_", "oauth_", "db_", "lifecycle_", "stt_local_stream_", "win_update_", "flush_pending_"];
const ALONE_COMMANDS = new Set([
  "audio_input_probe",
  "checkout_is_git_repo",
  "connector_call",
  "connector_login",
  "conv_search",
  "image_generate",
  "kelvra_login",
  "kelvra_renew",
  "list_files_glob",
  "list_project_files",
  "ollama_get_usage",
  "pdf_extract_text",
  RAW_BODY_COMMAND,
  "peek_project",
  "request_no_sandbox_consent",
  "search_files_grep",
  "session_checkout_finalize",
  "stt_local_download",
  "stt_local_transcribe",
  "timing_flush_spans",
  "timing_scope_hist_host_load",
  "tts_play",
  "tts_voices",
  "ui_issue_capture_webview",
  "vs_create_worktrees",
  "vs_remove_worktrees",
]);
const waitsOutside = (command: string) => ALONE_COMMANDS.has(command) || ALONE_PREFIXES.some((p) => command.startsWith(p));

let coalescing = false;

/**
 * While on, the JSON calls issued in one turn of the page's script (before its microtasks run)
 * go to the back end as one request; each caller still gets its own outcome. The boot turns it
 * on for its burst of calls and off once done.
 */
export function setCallCoalescing(on: boolean): void {
  coalescing = on;
}

let held: Promise<void> | null = null;

/**
 * Calls issued until `release` settles wait and then leave in the order they were issued, as if
 * issued together at that moment (batched under the coalescing rules). The mount holds its calls
 * until the first frame has painted, so that no answer's work runs ahead of that frame.
 */
export function holdCallsUntil(release: Promise<unknown>): void {
  const hold = release.then(
    () => undefined,
    () => undefined,
  );
  held = hold;
  void hold.then(() => {
    if (held === hold) held = null;
  });
}

/** Whether `command` with a JSON body of `chars` may share a request with others. */
function mayBatch(command: string, chars: number, exactIntegers?: readonly string[]): boolean {
  return coalescing && !exactIntegers?.length && chars <= BATCH_ALONE_CHARS && !waitsOutside(command);
}

interface Queued {
  command: string;
  body: string;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

/** Settles one call from its entry of a batch's answer: {ok: true, value} or {ok: false, error}. */
function settle(call: Queued, entry: unknown): void {
  if (entry && typeof entry === "object" && !Array.isArray(entry)) {
    const { ok, value, error } = entry as Record<string, unknown>;
    if (ok === true && value !== undefined) return call.resolve(value);
    if (ok === false && error !== undefined) return call.reject(error);
  }
  call.reject(`IPC batch: no answer for ${call.command}`);
}

export function makeTransport(
  identity: IpcIdentity,
  protocol: string,
  fetchImpl: typeof fetch,
): Transport {
  const windowed = protocol === "zentrova:";
  const base = windowed ? "zentrova://localhost/__ipc/" : "/ipc/";
  const send = async (command: string, body: string | Uint8Array, exactIntegers?: readonly string[]) => {
    const raw = body instanceof Uint8Array;
    for (let attempt = 0; ; attempt++) {
      const res = await fetchImpl(base + encodeURIComponent(command), {
        method: "POST",
        headers: {
          "X-Zv-Key": identity.key,
          "X-Zv-Window": identity.label,
          "Content-Type": raw ? "application/octet-stream" : "application/json",
        },
        body: raw ? (body as Uint8Array<ArrayBuffer>) : body,
      });
      const wait = attempt < TURNED_AWAY_RETRIES ? turnedAwayWaitMs(res) : null;
      if (wait === null) return decodeAnswer(res, exactIntegers);
      void res.body?.cancel().catch(() => undefined);
      await new Promise((resolve) => setTimeout(resolve, wait));
    }
  };

  let queue: Queued[] = [];
  let queuedChars = 0;
  const flush = () => {
    const calls = queue;
    queue = [];
    queuedChars = 0;
    if (calls.length === 0) return;
    if (calls.length === 1) {
      const [call] = calls as [Queued];
      send(call.command, call.body).then(call.resolve, call.reject);
      return;
    }
    const body = `[${calls.map((c) => `{"cmd":${JSON.stringify(c.command)},"args":${c.body}}`).join(",")}]`;
    send(BATCH_COMMAND, body).then(
      (answer) => calls.forEach((call, i) => settle(call, Array.isArray(answer) ? answer[i] : undefined)),
      // The request as a whole was refused (or never arrived): every call fails with its reason.
      (err: unknown) => calls.forEach((call) => call.reject(err)),
    );
  };

  const post: Transport["post"] = async (command, args, exactIntegers) => {
    // The reactions of one settled hold run in the order they were added, before the batch's flush.
    if (held) return held.then(() => post(command, args, exactIntegers));
    // A call that goes alone leaves after the calls issued before it, never ahead of them.
    if (args instanceof Uint8Array) {
      flush();
      return send(command, args);
    }
    const body = JSON.stringify(args);
    if (!mayBatch(command, body.length, exactIntegers)) {
      flush();
      return send(command, body, exactIntegers);
    }
    const chars = body.length + command.length + 20;
    if (queue.length >= BATCH_MAX_CALLS || (queue.length > 0 && queuedChars + chars > BATCH_MAX_CHARS)) flush();
    return new Promise((resolve, reject) => {
      if (queue.length === 0) queueMicrotask(flush);
      queue.push({ command, body, resolve, reject });
      queuedChars += chars;
    });
  };
  return { kind: windowed ? "windowed" : "headless", label: identity.label, post };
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
