// The app black box: clicks, visibility, connectivity and page-hide events go to the park-events
// journal, and every pointer input that reaches the page is traced (the last 60 kept in memory),
// so that a report of an unresponsive window shows whether the input arrived at all.
import { recordPageParkEvent } from "./parkEvents.ts";

export interface InputObservation {
  sequence: number;
  observed_at_ms: number;
  stage: string;
  trusted: boolean;
  gap_ms: number | null;
  visibility: string;
  document_focused: boolean;
  target_tag: string | null;
}

export const INPUT_TRACE_LIMIT = 60;
const INPUT_STAGES = ["pointerdown", "pointerup", "pointercancel", "click"] as const;
// The black box and the trace speak of the page, not of a conversation.
const NO_CONVERSATION = { conv_id: null, title: null };

const trace = {
  installed: false,
  sequence: 0,
  lastInputAt: null as number | null,
  recent: [] as InputObservation[],
};

const visibility = (): string => globalThis.document?.visibilityState ?? "unknown";
const documentFocused = (): boolean => {
  try {
    return globalThis.document?.hasFocus() ?? false;
  } catch {
    return false;
  }
};
const tagOf = (target: EventTarget | null): string | null =>
  target && typeof (target as Element).tagName === "string" ? (target as Element).tagName.toLowerCase() : null;

function observe(event: Event): void {
  try {
    const now = Date.now();
    trace.sequence += 1;
    const observation: InputObservation = {
      sequence: trace.sequence,
      observed_at_ms: now,
      stage: event.type,
      trusted: event.isTrusted,
      gap_ms: trace.lastInputAt === null ? null : Math.max(0, now - trace.lastInputAt),
      visibility: visibility(),
      document_focused: documentFocused(),
      target_tag: tagOf(event.target),
    };
    trace.lastInputAt = now;
    trace.recent.push(observation);
    if (trace.recent.length > INPUT_TRACE_LIMIT) trace.recent.splice(0, trace.recent.length - INPUT_TRACE_LIMIT);
    recordPageParkEvent("input_dom_received", { ...observation, ...NO_CONVERSATION });
  } catch {
    /* the trace never delays input */
  }
}

function onFocusChange(event: Event): void {
  recordPageParkEvent("app_lifecycle", {
    action: event.type === "focus" ? "focus" : "blur",
    observed_at_ms: Date.now(),
    last_input_at_ms: trace.lastInputAt,
    visibility: visibility(),
    document_focused: documentFocused(),
    ...NO_CONVERSATION,
  });
}

/** Installs the input routing trace once; a second call answers a remover that does nothing. */
export function installInputRoutingTrace(): () => void {
  const doc = globalThis.document;
  if (trace.installed || !doc) return () => {};
  trace.installed = true;
  for (const stage of INPUT_STAGES) doc.addEventListener(stage, observe, true);
  globalThis.addEventListener("focus", onFocusChange);
  globalThis.addEventListener("blur", onFocusChange);
  return () => {
    for (const stage of INPUT_STAGES) doc.removeEventListener(stage, observe, true);
    globalThis.removeEventListener("focus", onFocusChange);
    globalThis.removeEventListener("blur", onFocusChange);
    trace.installed = false;
  };
}

export function inputRoutingSnapshot(): Record<string, unknown> {
  const doc = globalThis.document;
  let bodyPointerEvents: string | null = null;
  try {
    bodyPointerEvents = doc?.body ? getComputedStyle(doc.body).pointerEvents : null;
  } catch {
    bodyPointerEvents = null;
  }
  return {
    installed: trace.installed,
    captured_at_ms: Date.now(),
    sequence: trace.sequence,
    last_input_at_ms: trace.lastInputAt,
    visibility: visibility(),
    document_focused: documentFocused(),
    body_pointer_events: bodyPointerEvents,
    active_tag: tagOf(doc?.activeElement ?? null),
    recent: trace.recent.map((o) => ({ ...o })),
    limit: INPUT_TRACE_LIMIT,
    native_correlation: "temporal_only",
  };
}

const ACTIONABLE = 'button, a, [role="button"], [role="tab"], [data-testid]';

function onClick(event: Event): void {
  try {
    const target = event.target as Element | null;
    if (!target || typeof target.closest !== "function") {
      recordPageParkEvent("ui_action", { action: "click", ...NO_CONVERSATION });
      return;
    }
    const el = target.closest(ACTIONABLE) ?? target;
    recordPageParkEvent("ui_action", {
      action: "click",
      tag: el.tagName.toLowerCase(),
      id: el.id || null,
      role: el.getAttribute("role"),
      test_id: el.getAttribute("data-testid"),
      ...NO_CONVERSATION,
    });
  } catch {
    /* the black box never breaks a click */
  }
}

const lifecycle = (detail: Record<string, unknown>) => recordPageParkEvent("app_lifecycle", { ...detail, ...NO_CONVERSATION });
const onVisibility = () => lifecycle({ action: "visibility", state: visibility() });
const onOnline = () => lifecycle({ action: "online" });
const onOffline = () => lifecycle({ action: "offline" });
const onPageHide = (event: Event) => lifecycle({ action: "pagehide", persisted: (event as PageTransitionEvent).persisted === true });

/** Installs the black box with its input trace; answers the function that removes them. */
export function installAppBlackBox(): () => void {
  const doc = globalThis.document;
  if (!doc) return () => {};
  const removeTrace = installInputRoutingTrace();
  doc.addEventListener("click", onClick, true);
  doc.addEventListener("visibilitychange", onVisibility);
  globalThis.addEventListener("online", onOnline);
  globalThis.addEventListener("offline", onOffline);
  globalThis.addEventListener("pagehide", onPageHide);
  return () => {
    removeTrace();
    doc.removeEventListener("click", onClick, true);
    doc.removeEventListener("visibilitychange", onVisibility);
    globalThis.removeEventListener("online", onOnline);
    globalThis.removeEventListener("offline", onOffline);
    globalThis.removeEventListener("pagehide", onPageHide);
  };
}

/** Test kit: a fresh page's trace. */
export function resetInputTraceForTests(): void {
  trace.sequence = 0;
  trace.lastInputAt = null;
  trace.recent = [];
}
