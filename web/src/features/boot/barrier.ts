// The boot barrier: follows the boot's phases and, in the window "main" only, proves to the
// back end through `webview_heartbeat` boot offers that this page generation finished booting.
import { currentBootId } from "./bootId.ts";

export const REQUIRED_PHASES = ["settings", "restore", "hydration", "mount", "show"] as const;
export type StepState = "before" | "resolved" | "rejected";

type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export interface BarrierDeps {
  isMain: boolean;
  invoke: Invoke;
  /** Loads the window module and asks whether the window is visible. */
  windowVisible: () => Promise<boolean>;
}

const offer = (boot_offer: Record<string, unknown>) => ({ counters: { boot_offer } });

export class BootBarrier {
  readonly steps = new Map<string, StepState>();
  private readonly resolvedPhases = new Set<string>();
  private readonly generation: Promise<number> | null;
  private barrierDone = false;
  /** Settles when the acknowledgement round trip ended (successfully or not). */
  roundtrip: Promise<void> | null = null;
  visible: boolean | null = null;

  constructor(
    readonly bootId: string,
    private readonly deps: BarrierDeps,
  ) {
    if (!deps.isMain) {
      this.generation = null;
      return;
    }
    this.generation = deps.invoke<number>("webview_heartbeat", offer({ op: "begin", boot_id: bootId }));
    this.generation.catch(() => this.mark("native_generation", "rejected"));
  }

  mark(step: string, state: StepState): void {
    if (!this.deps.isMain) return;
    this.steps.set(step, state);
    if (state === "resolved") this.resolvedPhases.add(step);
    else if (state === "rejected") this.resolvedPhases.delete(step);
    if (!this.barrierDone && REQUIRED_PHASES.every((p) => this.resolvedPhases.has(p))) {
      this.barrierDone = true;
      this.steps.set("frontend_barrier", "resolved");
      this.roundtrip = this.nativeRoundtrip().catch(() => {});
    }
  }

  /** Follows a step to its end under its name; the step's own outcome is returned unchanged. */
  observe<T>(step: string, work: Promise<T>): Promise<T> {
    this.mark(step, "before");
    work.then(
      () => this.mark(step, "resolved"),
      () => this.mark(step, "rejected"),
    );
    return work;
  }

  configure(enabled: boolean): void {
    const generation = this.generation;
    if (!generation) return;
    generation
      .then((g) => this.deps.invoke("webview_heartbeat", offer({ op: "configure", boot_id: this.bootId, generation: g, enabled })))
      .catch(() => {});
  }

  private async nativeRoundtrip(): Promise<void> {
    try {
      this.visible = await this.deps.windowVisible();
    } catch {
      // Visibility is only observed; a window service that cannot answer must not hold the ack.
      this.visible = null;
    }
    if (currentBootId() !== this.bootId) throw new Error("obsolete boot generation");
    const generation = await this.generation!;
    const acked = await this.deps.invoke<number>("webview_heartbeat", offer({ op: "ack", boot_id: this.bootId, generation }));
    if (acked !== generation) throw new Error("obsolete native ACK");
    this.steps.set("native_roundtrip", "resolved");
  }
}
