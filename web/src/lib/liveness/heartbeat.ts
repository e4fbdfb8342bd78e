// The main window's heartbeat: every 5 s, and on every visibility change, the page tells the back
// end's web-view watch that it is alive, with a few health counters; each beat also drives one
// tick of the wake families. The tick counter restarts at 0 with every page load, which is how
// the watch tells a reloaded page from one that lived on.
import { invoke } from "$lib/bridge";
import { heartbeatCounters } from "$lib/diagnostics";
import { perfToggleSignature } from "$lib/tuning";
import { stallCount } from "./stallDetector.ts";
import { runWakeTick, stopWakeInterval, WAKE_TICK_MS } from "./wakeFamilies.ts";

export const HEARTBEAT_MS = WAKE_TICK_MS;
/** The DOM is counted on ticks 0, 6, 12, …: counting every element is not free. */
export const DOM_COUNT_EVERY = 6;

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

const state = {
  started: false,
  tick: 0,
  domNodes: undefined as number | undefined,
  timer: null as ReturnType<typeof setInterval> | null,
  send: invoke as Invoke,
};

const beatOnVisibility = () => {
  if (state.started) beat(state.send);
};

function countDomNodes(): number | undefined {
  try {
    const n = globalThis.document?.getElementsByTagName("*").length;
    return typeof n === "number" ? n : undefined;
  } catch {
    return undefined;
  }
}

function heapMb(): number | undefined {
  try {
    const used = (globalThis.performance as { memory?: { usedJSHeapSize?: unknown } } | undefined)?.memory?.usedJSHeapSize;
    return typeof used === "number" && used > 0 ? Math.round(used / 1_048_576) : undefined;
  } catch {
    return undefined;
  }
}

/** The counters of the beat with running number `tick`; the provider's keys come last and win. */
export function buildHeartbeatCounters(tick: number): Record<string, unknown> {
  if (tick % DOM_COUNT_EVERY === 0) state.domNodes = countDomNodes() ?? state.domNodes;
  const counters: Record<string, unknown> = {
    tick,
    stalls: stallCount(),
    hidden: globalThis.document?.visibilityState === "hidden",
  };
  if (state.domNodes !== undefined) counters.dom_nodes = state.domNodes;
  const heap = heapMb();
  if (heap !== undefined) counters.js_heap_mb = heap;
  try {
    counters.perf_flags = perfToggleSignature();
  } catch {
    /* no fingerprint this time */
  }
  return { ...counters, ...heartbeatCounters() };
}

/** An error the command itself answered, as opposed to a request that never got there. */
function reachedBackEnd(err: unknown): boolean {
  if (err instanceof Error) return false;
  return !(typeof err === "string" && /^IPC (HTTP|batch)/.test(err));
}

// The first beat is the one that tells the watch this page started anew: until one reaches the
// back end it is sent again as tick 0, since a tick 1 arriving first would read as the old page
// having lived on through a reload.
function beat(send: Invoke): void {
  const tick = state.tick;
  if (tick > 0) state.tick++;
  try {
    const landed = () => {
      if (tick === 0 && state.tick === 0) state.tick = 1;
    };
    void send("webview_heartbeat", { counters: buildHeartbeatCounters(tick) }).then(landed, (err: unknown) => {
      if (reachedBackEnd(err)) landed();
    });
  } catch {
    /* a refused heartbeat is the watch's business */
  }
  runWakeTick();
}

/** Starts the heartbeat once, in the window "main"; later calls do nothing. */
export function startWebviewHeartbeat(send: Invoke = invoke): void {
  if (state.started) return;
  state.started = true;
  state.send = send;
  stopWakeInterval();
  beat(send);
  state.timer = setInterval(() => beat(send), HEARTBEAT_MS);
  globalThis.document?.addEventListener?.("visibilitychange", beatOnVisibility);
}

/** True once after the back end recovered the page; false on any other answer or error. */
export async function takeRecoveryFlag(send: Invoke = invoke): Promise<boolean> {
  try {
    return (await send("webview_take_recovery_flag")) === true;
  } catch {
    return false;
  }
}

/** Test seam: a heartbeat that never started. */
export function resetHeartbeatForTests(): void {
  if (state.timer !== null) clearInterval(state.timer);
  globalThis.document?.removeEventListener?.("visibilitychange", beatOnVisibility);
  state.timer = null;
  state.started = false;
  state.tick = 0;
  state.domNodes = undefined;
}
