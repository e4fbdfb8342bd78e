// Timing marks of the boot, in milliseconds since navigation, to 0.1 ms.
export const BOOT_MARK_LABELS = {
  navigation: "Navigation webview",
  main_module: "main exécuté",
  settings_ready: "Réglages hydratés",
  runtime_reinit: "États runtime rechargés",
  theme_ready: "Thème appliqué",
  css_ready: "Variables CSS appliquées",
  appearance_ready: "Apparence appliquée",
  zoom_requested: "Zoom demandé",
  conversations_ready: "Conversations hydratées",
  app_mounted: "App montée",
  first_frame: "1re frame demandée",
  display_callback: "Callback rAF",
} as const;

export type BootMarkKey = keyof typeof BOOT_MARK_LABELS;

export interface BootMark {
  key: BootMarkKey;
  label: string;
  ms: number;
}

export class BootMarks {
  readonly marks: BootMark[] = [{ key: "navigation", label: BOOT_MARK_LABELS.navigation, ms: 0 }];
  constructor(private readonly now: () => number = () => performance.now()) {}

  elapsed(): number {
    return Math.round(this.now() * 10) / 10;
  }

  mark(key: BootMarkKey, label: string = BOOT_MARK_LABELS[key]): number {
    const ms = this.elapsed();
    this.marks.push({ key, label, ms });
    return ms;
  }
}

/** How long each boot step took, in the order the steps started, for the boot log. */
export class BootSteps {
  readonly steps: Array<{ name: string; ms: number }> = [];
  constructor(private readonly now: () => number = () => performance.now()) {}

  /** Times `work` (a promise or a synchronous call) under `name`; failures are timed too. */
  time<T>(name: string, work: Promise<T> | (() => T)): Promise<T> | T {
    const start = this.now();
    const entry = { name, ms: 0 };
    this.steps.push(entry);
    const done = () => void (entry.ms = Math.round((this.now() - start) * 10) / 10);
    if (typeof work === "function") {
      try {
        return work();
      } finally {
        done();
      }
    }
    return work.finally(done);
  }

  /** "reload_kind 2.1 ms · settings 8.3 ms · …" */
  summary(): string {
    return this.steps.map((s) => `${s.name} ${s.ms} ms`).join(" · ");
  }
}
