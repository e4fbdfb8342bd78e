// The native glass behind the popup: sent at start, at each dictation and when one of its tuning
// values changed since the last call.
import type { TuningConfig } from "$lib/tuning";

export interface GlassArgs {
  on: boolean;
  radius: number;
  material: string;
  alpha: number;
}

export function glassArgsOf(cfg: TuningConfig, radiusCss: string | null): GlassArgs {
  const blur = Number(cfg.dictation_glass_blur ?? 99);
  const radius = Number.parseFloat(radiusCss ?? "");
  const material = cfg.dictation_glass_material;
  return {
    on: blur !== 0,
    radius: Number.isFinite(radius) ? radius : 14,
    material: typeof material === "string" && material ? material : "fullScreenUI",
    alpha: (Number.isFinite(blur) ? blur : 99) / 100,
  };
}

export function createGlass(invoke: (cmd: string, args: Record<string, unknown>) => Promise<unknown>, read: () => GlassArgs, now: () => number = () => performance.now()) {
  let last: string | null = null;
  let refusedLogged = false;
  return {
    send(force: boolean): void {
      const args = read();
      const key = JSON.stringify(args);
      if (!force && key === last) return;
      last = key;
      const at = now();
      invoke("dictation_glass_set", { ...args }).then(
        () => console.info("[dictation-glass]", args.on ? "pose" : "retire", `${Math.round(now() - at)} ms`),
        (err) => {
          if (refusedLogged) return;
          refusedLogged = true;
          console.warn("[dictation-glass] effet refusé", err);
        },
      );
    },
  };
}
