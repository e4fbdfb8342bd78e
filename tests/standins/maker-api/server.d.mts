export declare const OFFLINE_REPLY: string;

export interface ScriptedChunk {
  data: string;
  delayMs?: number;
  waitFor?: Promise<unknown>;
}

export interface ScriptedAnswer {
  status?: number;
  headers?: Record<string, string>;
  /** A plain body (no stream). */
  body?: string;
  chunks?: Array<string | ScriptedChunk>;
  /** Awaited after the last chunk, before the stream is closed. */
  hold?: Promise<unknown>;
  /** "destroy" cuts the connection without ending the body. */
  close?: "end" | "destroy";
  /** Destroys the connection before answering. */
  drop?: boolean;
  /** Timing routes only: never answered. */
  stall?: boolean;
  /** Reads the request and never answers. */
  hang?: boolean;
  /** Identity `/auth`: refuse, alter the state, or never redirect. */
  mode?: "deny" | "alter-state" | "stay";
  /** Identity `/token`: the access token's claims, no refresh token, the lifetime. */
  claims?: Record<string, unknown>;
  refresh?: false;
  expires_in?: number;
  /** `POST /api-keys`: answer without the key's id. */
  mint?: "no-id";
}

export interface RecordedRequest {
  method: string;
  path: string;
  /** The request target as sent (path and query, slashes untouched). */
  target: string;
  headers: Record<string, string | string[] | undefined>;
  raw: Uint8Array;
  body: string | null;
  json: any;
  /** Token requests: the form fields in their order. */
  form?: Array<[string, string]>;
  /** The request with its history delta resolved against the stored base. */
  full: any;
}

export interface MakerApiStandIn {
  url: string;
  port: number;
  requests: RecordedRequest[];
  preflights: Array<{ path: string; headers: Record<string, string | string[] | undefined> }>;
  queue(path: string, answer: ScriptedAnswer): void;
  setGzip(mode: "accept" | "refuse" | "off"): void;
  setBatch(options: { text?: string; delayMs?: number }): void;
  forgetHistories(): void;
  /** The requests posted to one path, in arrival order. */
  posted(path: string): RecordedRequest[];
  chatRequests(): RecordedRequest[];
  dictationRequests(): RecordedRequest[];
  transcribe: TranscribeSocket;
  /** The desktop keys alive at the stand-in, by id. */
  liveKeys(): Map<number, { user: string; key: string; name: string | null }>;
  close(): Promise<void>;
}

export declare function sseChunks(events: Array<object | string>, options?: { done?: boolean }): string[];
export declare function textReplyEvents(
  pieces: string | string[],
  options?: { model?: string; usage?: Record<string, unknown>; srvMarks?: Array<[string, number]> },
): object[];
export declare const FIXLOG_PATH: string;
export declare function fixLogPage(items: unknown[], total?: number, options?: { status?: number; raw?: string }): { status: number; headers: Record<string, string>; body: string };
export declare function toolUseEvents(id: string, name: string, argPieces: string[], index?: number): object[];
export declare function startMakerApi(options?: {
  port?: number;
  host?: string;
  gzip?: "accept" | "refuse" | "off";
  offline?: boolean;
  /** Routes that answer first (the update storage stand-in under /releases). */
  releases?: { handle(req: unknown, res: unknown): boolean } | null;
}): Promise<MakerApiStandIn>;

export interface TranscribeScript {
  /** Answers the upgrade with this HTTP status. */
  refuse?: number;
  /** Cuts the connection before the upgrade. */
  cut?: boolean;
  /** Sends this close code together with the upgrade. */
  closeAtOnce?: number;
  /** Drops the connection when the session record arrives. */
  dropAfterOpen?: boolean;
  /** Never answers the end record. */
  noFinal?: boolean;
  onSession?: Array<object | { delayMs: number }>;
  onFirstAppend?: Array<object | { delayMs: number }>;
  /** Sent after the integrity result, before "transcription.done". */
  onEnd?: Array<object | { delayMs: number }>;
  closeAfterDone?: boolean;
  /** The `srv_marks` of "transcription.done". */
  srvMarks?: Record<string, number>;
}

export interface TranscribeSession {
  query: Array<[string, string]>;
  records: any[];
  appends: number;
  bytes: number;
  missingSeq: number[];
  duplicateSeq: number[];
  mismatches: number[];
  /** Whether the end record's manifest matched the audio received; null before it. */
  manifestOk: boolean | null;
  closed: boolean;
  closeCode: number | null;
  send(message: object): void;
  drop(): void;
}

export interface TranscribeSocket {
  sessions: TranscribeSession[];
  script(next: TranscribeScript): void;
  receivedSha256(session: TranscribeSession): string;
  reset(): void;
}
