// The handover plan's review as the chat view holds it from its mount: the review's code loads when
// a turn of the tab starts, or at the first call, and every call waits for it.
import { lazyPart, loadPart } from "$lib/ui";
import type { PendingVerdict, ValidationDeps, ValidationPorts, ValidationStore } from "./handoverValidationTypes";

export { VALIDATION_ORIGIN } from "./handoverValidationTypes";

const reviewPart = lazyPart("Validation du plan", () => import("./handoverValidation"));

type Review = ReturnType<typeof import("./handoverValidation").createHandoverValidation>;

export function createHandoverValidation(store: ValidationStore, deps: ValidationDeps, ports: ValidationPorts) {
  let review: Review | null = null;
  const made = (m: typeof import("./handoverValidation")) => (review ??= m.createHandoverValidation(store, deps, ports));
  // Once loaded, a call runs at once, as the review itself would.
  function run(work: (r: Review) => Promise<void>, shown: boolean): Promise<void> {
    if (reviewPart.loaded) return work(made(reviewPart.loaded));
    return loadPart(reviewPart).then(
      (m) => work(made(m)),
      (err: unknown) => {
        const text = err instanceof Error ? err.message : String(err);
        console.warn(`[handover] ${text}`);
        if (shown) store.appendSystemMessage(`⚠️ ${text}`);
      },
    );
  }
  return {
    /** Starts fetching the review's code without waiting for it. */
    prepare(): void {
      void reviewPart.load().catch(() => {});
    },
    onTurnComplete: () => run((r) => r.onTurnComplete(), false),
    runDeferred: () => run((r) => r.runDeferred(), false),
    applyVerdict: (v: PendingVerdict) => run((r) => r.applyVerdict(v), false),
    resumeBlockedHandover: () => run((r) => r.resumeBlockedHandover(), true),
    cancelBlockedHandover: () => run((r) => r.cancelBlockedHandover(), true),
  };
}

export type HandoverValidation = ReturnType<typeof createHandoverValidation>;
