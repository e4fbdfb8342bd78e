// What a host of the step-diff view gives it, and the bench folder reached through the shell's
// file service.
import { invoke } from "$lib/bridge";
import { homeDir } from "$shell/path";
import type { DiffRole, DiffSource } from "$features/variant-diff";
import type { BenchIo } from "./bench";

export interface StepDiffHost {
  load(): Promise<DiffSource[]>;
  convIds(): string[];
  activeIndex(): number;
  onSelectRef?(index: number): void;
  onClose(): void;
  openRoles?: readonly DiffRole[];
  /** The variant panels' request hold, when the host has one. */
  hold?: { panelCount(): number; heldCount(): number; active(): boolean; stepOnce(): void; resumeAll(): void };
}

export const shellBenchIo: BenchIo = {
  listDir: async (path) =>
    ((await invoke<Array<{ name?: unknown; isDirectory?: unknown }>>("plugin:fs|read_dir", { path })) ?? []).map((e) => ({
      name: String(e.name ?? ""),
      isDirectory: e.isDirectory === true,
    })),
  readText: (path) => invoke<string>("plugin:fs|read_text_file", { path }),
  writeText: (path, contents) => invoke<void>("plugin:fs|write_text_file", { path, contents }),
  exists: (path) => invoke<boolean>("plugin:fs|exists", { path }),
};

export async function benchRoot(): Promise<string> {
  return `${(await homeDir()).replace(/\/+$/, "")}/.kelvra/ke-fix-chirurgie`;
}
