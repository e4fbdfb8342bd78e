// Self-wakes reach their conversation here: the page-wide listener parks each fired wake for its
// conversation, and the tab that shows the conversation sends it as a synthetic turn once its
// chat is free. A wake for a conversation whose tab is not mounted waits until the tab registers.
import { createSelfWakeDeliveries, SELF_WAKE_EVENT, wakeScheduler, type SelfWakeDeliveries, type SelfWakeDetail } from "$features/agent-guards";
import { recordPageParkEvent } from "$lib/diagnostics";
import { isAutoModeReason } from "./autoModeHost";

export type WakeKind = "bg" | "delay";

export interface ParkedWake {
  reason: string;
  kind: WakeKind;
  requestedAt: number;
}

export interface WakeViewPorts {
  convId(): string;
  /** Streaming, waiting for the user, a send in flight, or an approval or escalation pending. */
  isBusy(): boolean;
  /** The successor when the conversation handed over and is closed for writing, else null. */
  handedOver?(): { successor: string | null } | null;
  appendSystemMessage(text: string): void;
  sendSynthetic(text: string): Promise<void>;
  /** A sleeping body is woken first; true when the view can take the wake afterwards. */
  sleeping?(): boolean;
  rehydrate?(): Promise<boolean>;
  /** Whether the conversation's automatic mode is on, and its own sender of reminders. */
  autoModeOn?(): boolean;
  sendAutoMode?(text: string): Promise<void>;
  /** The trace of a wake dropped for a conversation that handed over. */
  traceDropped?(detail: Record<string, unknown>): void;
}

export interface WakeDelivery {
  deliver(reason: string, kind: WakeKind, convId: string, attempt?: number): void;
  drainParked(): void;
}

const DRAIN_DELAY_MS = 600;
const DELIVERED_IDS_KEPT = 256;

const parked = new Map<string, ParkedWake[]>();
const views = new Map<string, WakeDelivery>();
let deliveries: SelfWakeDeliveries | null = null;

/** The page's queue of wakes waiting for their tab to mount, read from storage on first use. */
export function selfWakeDeliveries(): SelfWakeDeliveries {
  deliveries ??= createSelfWakeDeliveries({ emitParkEvent: recordPageParkEvent });
  return deliveries;
}

function park(convId: string, wake: ParkedWake): void {
  const list = parked.get(convId) ?? [];
  list.push(wake);
  parked.set(convId, list);
}

function take(convId: string): ParkedWake | null {
  const list = parked.get(convId);
  const wake = list?.shift() ?? null;
  if (list && !list.length) parked.delete(convId);
  if (wake) selfWakeDeliveries().forget(convId);
  return wake;
}

export const hasParkedWake = (convId: string): boolean => (parked.get(convId)?.length ?? 0) > 0;

export function wakeNoticeOf(reason: string, kind: WakeKind): { notice: string; turn: string } {
  const r = reason.trim();
  if (kind === "bg")
    return {
      notice: "⏰ Réveil auto — tâche(s) de fond terminée(s)" + (r ? ` : ${r}` : ""),
      turn: `[réveil automatique] Les tâches de fond sont terminées. ${r}`.trim(),
    };
  return { notice: "⏰ Réveil planifié" + (r ? ` : ${r}` : ""), turn: `[réveil planifié] ${r}`.trim() };
}

function abandonedNotice(reason: string, successor: string | null): string {
  const head = "⏰ **Réveil abandonné**" + (reason.trim() ? ` — ${reason.trim()}` : "");
  const tail = successor
    ? `Cette conversation a passé la main : elle est close en écriture. Le travail se poursuit dans la conversation successeure \`${successor}\`.`
    : "Cette conversation a passé la main : elle est close en écriture. Le travail se poursuit dans la conversation suivante du groupe ♻️.";
  return `${head}\n\n${tail}`;
}

/** One tab's delivery: sends the parked wakes of the conversation it shows. */
export function createWakeDelivery(ports: WakeViewPorts): WakeDelivery {
  let drainTimer: ReturnType<typeof setTimeout> | null = null;
  const delivery: WakeDelivery = {
    // The wake taken is the oldest parked one; the arguments name what triggered the delivery.
    deliver(_reason, _kind, convId) {
      if (convId !== ports.convId()) return;
      if (ports.sleeping?.() && ports.rehydrate) {
        void ports.rehydrate().then(
          (ok) => {
            if (ok && ports.convId() === convId) delivery.deliver(_reason, _kind, convId);
          },
          () => {},
        );
        return;
      }
      const handover = ports.handedOver?.() ?? null;
      if (handover) {
        const wake = take(convId);
        if (!wake) return;
        ports.appendSystemMessage(abandonedNotice(wake.reason, handover.successor));
        try {
          ports.traceDropped?.({ action: "self_wake_dropped_done", conv_id: convId, successor_conv: handover.successor, kind: wake.kind, reason: wake.reason });
        } catch {
          /* a trace never blocks the notice */
        }
        return;
      }
      // Busy: the wake stays parked until the chat is free (`drainParked`).
      if (ports.isBusy()) return;
      const wake = take(convId);
      if (!wake) return;
      const sent = (p: Promise<void>) => void p.catch((err: unknown) => console.warn("[self-wake] envoi échoué:", err));
      if (isAutoModeReason(wake.reason)) {
        // A reminder of an automatic mode switched off meanwhile has nothing left to remind.
        if (ports.autoModeOn && !ports.autoModeOn()) return;
        ports.appendSystemMessage(`🔁 ${wake.reason}`);
        sent((ports.sendAutoMode ?? ports.sendSynthetic)(wake.reason));
        return;
      }
      const { notice, turn } = wakeNoticeOf(wake.reason, wake.kind);
      ports.appendSystemMessage(notice);
      sent(ports.sendSynthetic(turn));
    },
    drainParked() {
      const convId = ports.convId();
      if (!hasParkedWake(convId) || drainTimer != null) return;
      drainTimer = setTimeout(() => {
        drainTimer = null;
        const next = parked.get(convId)?.[0];
        if (next) delivery.deliver(next.reason, next.kind, convId);
      }, DRAIN_DELAY_MS);
    },
  };
  return delivery;
}

/** A mounted tab offers its delivery for its conversation; a wake already waiting goes at once. */
export function registerWakeView(convId: string, delivery: WakeDelivery): () => void {
  if (!convId) return () => {};
  views.set(convId, delivery);
  const stored = selfWakeDeliveries().take(convId);
  if (stored && !hasParkedWake(convId)) park(convId, stored);
  const first = parked.get(convId)?.[0];
  if (first) delivery.deliver(first.reason, first.kind, convId);
  return () => {
    if (views.get(convId) === delivery) views.delete(convId);
  };
}

/** Parks a wake for its conversation and hands it to the tab that shows it, if any. */
export function requestWake(convId: string, reason: string, kind: WakeKind, at: number = Date.now()): void {
  if (!convId) return;
  park(convId, { reason, kind, requestedAt: at });
  const view = views.get(convId);
  // No tab shows the conversation: the wake is also kept in storage, for a reload or another window.
  if (!view) return selfWakeDeliveries().request(convId, { reason, kind, requestedAt: at });
  view.deliver(reason, kind, convId, 0);
}

let installed: (() => void) | null = null;

/** The page-wide listener of fired self-wakes, installed once at start. */
export function installSelfWakeListener(target: EventTarget = globalThis as unknown as EventTarget): () => void {
  if (installed) return installed;
  const seen: string[] = [];
  const onWake = (event: Event) => {
    const detail = (event as CustomEvent<Partial<SelfWakeDetail>>).detail ?? {};
    const convId = typeof detail.convId === "string" ? detail.convId : "";
    if (!convId) return;
    const id = typeof detail.wakeId === "string" ? detail.wakeId : "";
    if (id) {
      if (seen.includes(id)) return;
      seen.push(id);
      if (seen.length > DELIVERED_IDS_KEPT) seen.shift();
    }
    const kind: WakeKind = detail.kind === "bg" ? "bg" : "delay";
    const reason = typeof detail.reason === "string" ? detail.reason : "";
    setTimeout(() => requestWake(convId, reason, kind), 0);
  };
  target.addEventListener(SELF_WAKE_EVENT, onWake);
  installed = () => {
    target.removeEventListener(SELF_WAKE_EVENT, onWake);
    installed = null;
  };
  return installed;
}

/** The boot's step: the page's scheduler re-arms the stored wakes, and fired wakes are delivered. */
export function startSelfWakes(): void {
  wakeScheduler();
  installSelfWakeListener();
}

export function resetWakeDeliveryForTests(): void {
  parked.clear();
  views.clear();
  deliveries = null;
  installed?.();
}
