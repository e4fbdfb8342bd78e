// What the result view reads out of a tool call: a delivered artifact, the parsed shell output,
// the edit steps of an `edit_file` call.
import type { ToolEvent } from "./toolView";

export interface Artifact {
  path: string;
  name: string;
  kind: "zip" | "html";
  sizeBytes: number;
}

export const isDeliveredArtifactEvent = (ev: ToolEvent): boolean => ev.name === "deliver_artifact" && ev.status === "success" && ev.isError !== true;

/** The artifact card's facts, or null for a file kind that gets none. */
export function artifactOf(ev: ToolEvent): Artifact | null {
  if (!isDeliveredArtifactEvent(ev)) return null;
  const result = ev.result ?? "";
  const checked = /Chemin vérifié\s*:\s*(.+)$/m.exec(result)?.[1]?.trim();
  const path = checked || (typeof ev.input?.path === "string" ? ev.input.path : "");
  const lower = path.toLowerCase();
  const kind = lower.endsWith(".zip") ? "zip" : lower.endsWith(".html") || lower.endsWith(".htm") ? "html" : null;
  if (!kind) return null;
  const size = /·\s+(\d+)\s+octets/.exec(result)?.[1];
  return { path, name: path.replace(/\\/g, "/").split("/").pop() ?? path, kind, sizeBytes: size ? Number(size) : 0 };
}

/** A status line of a shell result: sandbox, exit code or warning, before the output itself. */
export const isShellStatusLine = (line: string): boolean => /^\[(sandbox-exec|no sandbox|⚠)/.test(line.trim());

const EXIT_LINE = /^\[(?:sandbox-exec|no sandbox)\] exit=(-?\d+)(?: cwd=.*)?$/;

/** The exit code and the output body of a `run_bash` result. */
export function parseShellOutput(result: string): { exit: number | null; body: string; statusLines: string[] } {
  let exit: number | null = null;
  const statusLines: string[] = [];
  const kept: string[] = [];
  for (const line of result.split("\n")) {
    const m = EXIT_LINE.exec(line.trim());
    if (m) {
      exit ??= Number(m[1]);
      statusLines.push(line);
      continue;
    }
    if (line.startsWith("[⚠️ exécuté SANS sandbox")) {
      statusLines.push(line);
      continue;
    }
    if (line === "--- stdout ---" || line === "--- stderr ---") continue;
    if (isShellStatusLine(line)) statusLines.push(line);
    kept.push(line);
  }
  return { exit, body: kept.join("\n").replace(/\n{3,}/g, "\n\n").trim(), statusLines };
}

/** The bare form of a shell result: its body (or "(aucune sortie)") and "(exit N)" for a failure. */
export function bareShellText(result: string): { text: string; statusLines: string[] } {
  const { exit, body, statusLines } = parseShellOutput(result);
  const text = body || "(aucune sortie)";
  return { text: exit !== null && exit !== 0 ? `${text}\n(exit ${exit})` : text, statusLines };
}

export interface ResultEditStep {
  before: string;
  after: string;
  description?: string;
}

/** The call's `edits`, or one step of `old_str`/`new_str`; steps without both texts, or both empty, dropped. */
export function resultEditSteps(input: Record<string, unknown> | undefined): ResultEditStep[] {
  const raw = Array.isArray(input?.edits) ? (input!.edits as unknown[]) : [{ old_str: input?.old_str, new_str: input?.new_str }];
  const steps: ResultEditStep[] = [];
  for (const e of raw) {
    const o = e as { old_str?: unknown; new_str?: unknown; description?: unknown } | null;
    if (!o || typeof o.old_str !== "string" || typeof o.new_str !== "string" || (o.old_str === "" && o.new_str === "")) continue;
    steps.push({ before: o.old_str, after: o.new_str, description: typeof o.description === "string" && o.description ? o.description : undefined });
  }
  return steps;
}

/** The first line the result names ("L42"), as the offset of the first step's numbers. */
export const editLineOffset = (result: string | undefined): number => {
  const n = /\bL(\d+)/.exec(result ?? "")?.[1];
  return n ? Math.max(0, Number(n) - 1) : 0;
};

export const lineCount = (n: number, sign: string) => `${sign}${n} ${n === 1 ? "ligne" : "lignes"}`;

export function uniqueSources(sources: unknown): Array<{ uri: string; title: string; domain: string }> {
  const seen = new Set<string>();
  const out: Array<{ uri: string; title: string; domain: string }> = [];
  for (const s of Array.isArray(sources) ? sources : []) {
    const web = (s as { web?: { uri?: unknown; title?: unknown; domain?: unknown } })?.web;
    const uri = typeof web?.uri === "string" ? web.uri : "";
    if (!uri || seen.has(uri)) continue;
    seen.add(uri);
    out.push({ uri, title: typeof web?.title === "string" ? web.title : "", domain: typeof web?.domain === "string" ? web.domain : "" });
  }
  return out;
}

export interface LiveShellSnapshot {
  body: string;
  running: boolean;
  exit: number | null;
}

/** The live view's status text. */
export function liveShellStatus(snapshot: LiveShellSnapshot, promoted: boolean): string {
  if (snapshot.running) return promoted ? "en arrière-plan" : "en cours…";
  return snapshot.exit !== null && snapshot.exit !== 0 ? `✗ exit ${snapshot.exit}` : "✓ terminé";
}

/** What the live view shows once its job has left the registry: the last snapshot, else the final output. */
export function liveShellAfterJob(remembered: LiveShellSnapshot | null, finalOutput: string, done: boolean): LiveShellSnapshot {
  const parsed = parseShellOutput(finalOutput);
  return {
    body: remembered?.body ?? finalOutput.split("\n").filter((l) => !isShellStatusLine(l)).join("\n").trim(),
    // A job that left the registry has ended; one never listed runs until the card is done.
    running: remembered ? false : !done,
    exit: remembered?.exit ?? parsed.exit,
  };
}
