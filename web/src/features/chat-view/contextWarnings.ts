// The context warnings of a view: after each round the pressure is compared with the last one
// shown for the conversation; a new or stronger one leaves a short notice in the transcript and
// its text for the model's next request.
import { DEFAULT_CONTEXT_STAGES, shouldShowPressure, type ContextPressure, type ContextStages } from "$features/agent-guards";

export const CONTEXT_NOTICE = "Contexte presque plein — /checkout disponible avant la passation.";
export const CONTEXT_NOTICE_FORCED = "Contexte presque plein — passation lancée, /checkout reste disponible ici.";

export interface ContextThresholds {
  pressureLimit: number;
  notice: number;
  request: number;
  force: number;
}

export interface ContextWarningPorts {
  appendSystemMessage(text: string): void;
  reportError(code: string, text: string): void;
  /** The force ratio the handover decision uses. */
  forceRatio(): number;
  stages?: ContextStages;
}

export function createContextWarnings(ports: ContextWarningPorts) {
  const stages = ports.stages ?? DEFAULT_CONTEXT_STAGES;
  const shown = new Map<string, ContextPressure>();
  const thresholds = new Map<string, ContextThresholds>();
  let pending: { convId: string; text: string } | null = null;

  function onRound(convId: string, modelId: string, pressure: ContextPressure): void {
    const p = pressure.pressureLimit;
    const forceRatio = ports.forceRatio();
    thresholds.set(convId, {
      pressureLimit: p,
      notice: Math.round(p * stages.noticeRatio),
      request: Math.round(p * stages.requestRatio),
      force: Math.round(p * forceRatio),
    });
    const previous = shown.get(convId) ?? null;
    if (shouldShowPressure(previous, pressure)) {
      if (!previous || pressure.tokens < p * Math.min(stages.requestRatio, forceRatio))
        ports.appendSystemMessage(pressure.rank === 3 ? CONTEXT_NOTICE_FORCED : CONTEXT_NOTICE);
      shown.set(convId, pressure);
      pending = { convId, text: pressure.text! };
    }
    const limit = pressure.limit;
    if (Number.isFinite(limit) && limit > 0 && pressure.tokens > limit)
      ports.reportError(
        "chat.context_over_100pct",
        `model=${modelId} tokens=${pressure.tokens} limit=${limit} pct=${Math.round((pressure.tokens / limit) * 100)}`,
      );
  }

  return {
    onRound,
    thresholdsOf: (convId: string): ContextThresholds | null => thresholds.get(convId) ?? null,
    /** The kept warning of the conversation, handed over once. */
    take(convId: string): string | null {
      if (pending?.convId !== convId) return null;
      const text = pending.text;
      pending = null;
      return text;
    },
    /** The kept warning whatever its conversation, handed over once (the next user send). */
    takePending(): { convId: string; text: string } | null {
      const kept = pending;
      pending = null;
      return kept;
    },
    isPending: (convId: string): boolean => pending?.convId === convId,
  };
}

export type ContextWarnings = ReturnType<typeof createContextWarnings>;
