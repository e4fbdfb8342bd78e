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
}

export interface RecordedRequest {
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  raw: Uint8Array;
  body: string | null;
  json: any;
  /** The request with its history delta resolved against the stored base. */
  full: any;
}

export interface MakerApiStandIn {
  url: string;
  port: number;
  requests: RecordedRequest[];
  queue(path: string, answer: ScriptedAnswer): void;
  setGzip(mode: "accept" | "refuse" | "off"): void;
  forgetHistories(): void;
  chatRequests(): RecordedRequest[];
  close(): Promise<void>;
}

export declare function sseChunks(events: Array<object | string>, options?: { done?: boolean }): string[];
export declare function textReplyEvents(
  pieces: string | string[],
  options?: { model?: string; usage?: Record<string, unknown>; srvMarks?: Array<[string, number]> },
): object[];
export declare function toolUseEvents(id: string, name: string, argPieces: string[], index?: number): object[];
export declare function startMakerApi(options?: {
  port?: number;
  host?: string;
  gzip?: "accept" | "refuse" | "off";
  offline?: boolean;
}): Promise<MakerApiStandIn>;
