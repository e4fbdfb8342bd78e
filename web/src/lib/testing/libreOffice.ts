// LibreOffice as a reference program in tests: files converted headless, in a profile of their own.
import { execFileSync } from "node:child_process";
import { tempDir } from "./tempDir";

/** Converts `files` into `outDir` with `--convert-to target` (and `--infilter` when given); one start for all. */
export function convertWithLibreOffice(files: readonly string[], target: string, outDir: string, infilter?: string): void {
  const profile = `file://${tempDir("zv-lo-profile-")}`;
  const args = [`-env:UserInstallation=${profile}`, "--headless", ...(infilter ? [`--infilter=${infilter}`] : []), "--convert-to", target, "--outdir", outDir, ...files];
  execFileSync("soffice", args, { stdio: "ignore", timeout: 240_000 });
}
