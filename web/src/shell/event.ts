// Back-end events reaching this page, and events the page sends to itself.
// Windowed host: the host calls `window.__ZV_IPC__.dispatch(event, payload)`.
// Headless host: `GET /events?label=<label>` (header X-Zv-Key), a text/event-stream of
// `data: {"event": name, "payload": json}` frames, read with fetch and reopened after a drop.
import { currentIdentity } from "./transport";

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}
export type EventCallback<T = unknown> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => void;

const listeners = new Map<string, Set<EventCallback>>();

/** Hands one event to every listener of its name; a throwing listener does not stop the others. */
export function dispatchShellEvent(event: string, payload: unknown): void {
  const set = listeners.get(event);
  if (!set) return;
  for (const cb of [...set]) {
    try {
      cb({ event, payload });
    } catch (err) {
      console.error("[shell-event] listener failed", event, err);
    }
  }
}

export async function listen<T = unknown>(event: string, cb: EventCallback<T>): Promise<UnlistenFn> {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(cb as EventCallback);
  ensureStream();
  return () => {
    set.delete(cb as EventCallback);
  };
}

export async function once<T = unknown>(event: string, cb: EventCallback<T>): Promise<UnlistenFn> {
  const off = await listen<T>(event, (e) => {
    off();
    cb(e);
  });
  return off;
}

/** Delivers an event to this page's own listeners only; the back end never receives it. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  dispatchShellEvent(event, payload ?? null);
}

/** Splits an event-stream buffer into complete frames; returns the data lines' events and the rest. */
export function parseEventFrames(buffer: string): { events: ShellEvent[]; rest: string } {
  const events: ShellEvent[] = [];
  const normalized = buffer.replace(/\r\n/g, "\n");
  const frames = normalized.split("\n\n");
  const rest = frames.pop() ?? "";
  for (const frame of frames) {
    const data = frame
      .split("\n")
      .filter((line) => line.startsWith("data:"))
      .map((line) => line.slice(5).replace(/^ /, ""))
      .join("\n");
    if (!data) continue;
    try {
      const parsed = JSON.parse(data) as { event?: unknown; payload?: unknown };
      if (typeof parsed.event === "string") events.push({ event: parsed.event, payload: parsed.payload ?? null });
    } catch {
      /* a malformed frame is skipped */
    }
  }
  return { events, rest };
}

let started = false;

function installDispatcher(): void {
  const injected = (window.__ZV_IPC__ ??= {});
  injected.dispatch = dispatchShellEvent;
}

function ensureStream(): void {
  if (started || typeof window === "undefined") return;
  started = true;
  if (location.protocol === "zentrova:") {
    installDispatcher();
    return;
  }
  const identity = currentIdentity();
  if (!identity) return;
  void readStream(identity.key, identity.label);
}

const RECONNECT_MS = 1000;
const RELOAD_EVENT = "shell://reload";

async function readStream(key: string, label: string): Promise<void> {
  for (;;) {
    try {
      const res = await fetch(`/events?label=${encodeURIComponent(label)}`, {
        headers: { "X-Zv-Key": key },
        cache: "no-store",
      });
      if (res.ok && res.body) {
        const reader = res.body.pipeThrough(new TextDecoderStream()).getReader();
        let buffer = "";
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          const parsed = parseEventFrames(buffer + value);
          buffer = parsed.rest;
          for (const e of parsed.events) {
            // The host's watch found this page dead: it asks for a fresh load.
            if (e.event === RELOAD_EVENT) location.reload();
            else dispatchShellEvent(e.event, e.payload);
          }
        }
      }
    } catch {
      /* dropped: reconnect below */
    }
    await new Promise((r) => setTimeout(r, RECONNECT_MS));
  }
}

// The windowed host may deliver events before anyone listens: the dispatcher exists from load.
if (typeof window !== "undefined" && location.protocol === "zentrova:") installDispatcher();
