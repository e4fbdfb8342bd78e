// The slow-interaction log. Its writer is installed by the page's diagnostics; until then a call
// does nothing.
export type SlowInteractionLogger = (name: string, durationMs: number, detail: Record<string, unknown>, thresholdMs?: number) => void;

let logger: SlowInteractionLogger | null = null;

export function setSlowInteractionLogger(next: SlowInteractionLogger | null): void {
  logger = next;
}

export function logSlowInteraction(name: string, durationMs: number, detail: Record<string, unknown>, thresholdMs = 1000): void {
  try {
    logger?.(name, durationMs, detail, thresholdMs);
  } catch {
    /* diagnostics never break the caller */
  }
}
