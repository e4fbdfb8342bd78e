// The texts that turn a background job's output into conversation text: the status answer,
// the injection before the next message, the frozen reference, and the summaries of big outputs.

export interface BgJobRecord {
  id: string;
  command: string;
  conv_id: string | null;
  sandbox: boolean;
  started_at: number;
  finished_at: number | null;
  status: "running" | "done" | "killed" | "error" | string;
  exit_code: number | null;
  stdout: string;
  stderr: string;
  bytes_truncated: boolean;
  promoted_mid_exec: boolean;
  injected: boolean;
  cpu_sample?: unknown;
}

/** A job time in milliseconds; the back end may give seconds (any value below 10¹²). */
export const jobTimeMs = (t: unknown): number | null =>
  typeof t === "number" && Number.isFinite(t) && t > 0 ? (t < 1e12 ? t * 1000 : t) : null;

/** Standard output and standard error joined by a line feed, the empty ones left out. */
export const jobStreams = (job: Pick<BgJobRecord, "stdout" | "stderr">): string => [job.stdout, job.stderr].filter(Boolean).join("\n");

const PREVIEW_MAX = 4000;
const PREVIEW_HEAD = 1600;
const PREVIEW_TAIL = 2400;
const GROUP_MAX = 12;
const LONG_LINE = 240;
const TOKEN_WARNING = 10_000;

/** French digit grouping with a narrow no-break space. */
export const frenchNumber = (n: number): string => String(Math.trunc(n)).replace(/\B(?=(\d{3})+(?!\d))/g, "\u202f");

export function boundedPreview(label: string, text: string): string {
  if (text.length <= PREVIEW_MAX) return `--- ${label} ---\n${text}`;
  return [
    `--- ${label} (aperçu borné) ---`,
    text.slice(0, PREVIEW_HEAD).trimEnd(),
    "",
    `… (${text.length - PREVIEW_MAX} caractères omis ; sortie complète disponible dans le panneau BG) …`,
    "",
    text.slice(-PREVIEW_TAIL).trimStart(),
  ].join("\n");
}

const cutLine = (line: string): string =>
  line.length > LONG_LINE ? `${line.slice(0, 160)} … (${frenchNumber(line.length - 220)} caractères omis) … ${line.slice(-60)}` : line;

const lastMatching = (lines: readonly string[], test: (l: string) => boolean, n: number): string[] => lines.filter(test).slice(-n);

const PROGRESS_FLAVOR = /\[dev-flavor\]\s+⏳ build\s+:\s+(\d+)\/(\d+) crates ·\s*([^\n]+)/;
const PROGRESS_CARGO = /(?:Building|Checking)\s+\[[^\]]+\]\s+(\d+)\/(\d+):\s*(.*)/;
const PHASE_STEP = /^▶ \[[0-9]+\/[0-9]+\]|^🏗️|^✅ (?:Validation du code|Build visible)|^♻️ cache/;
const RESULT = /\bFinished\b|\bTest Files\b|\bTests\b/;
const RESULT_OK = /(?:Validation du code|Build visible) OK/;
const ALERT = /❌|🛑|\berreur\b|\béchec\b|\bwarning\b|\berror\b|failed|panicked|exit=/i;
const CONTEXT = /^> |^\$ |^\[dev-flavor\]/;
const CONTEXT_SLOT = /^worktree :|^slot\s+:/;
const TYPE_CHECKER_SUMMARY = "svelte-check found";
const LAUNCHER_BANNER = "Zentrova dev launcher";

/** The summary of one stream, or null when it is empty. */
export function summarizeStream(label: string, raw: string | null | undefined): string | null {
  const text = raw ?? "";
  if (!text) return null;
  // eslint-disable-next-line no-control-regex
  const clean = text.replace(/\x1b\[[0-9;]*[A-Za-z]/g, "").replace(/\r/g, "\n");
  const lines = clean.split("\n").map((l) => l.trim()).filter((l) => l !== "");
  if (!lines.length) return null;
  const progress = [...lastMatching(lines, (l) => PROGRESS_FLAVOR.test(l), 1), ...lastMatching(lines, (l) => PROGRESS_CARGO.test(l), 1)];
  const phases = [
    ...lines.filter((l) => (l.startsWith("::ke-build::") || l.startsWith("::ke-bench::")) && !l.startsWith("::ke-build:: cargo_unit")),
    ...lastMatching(lines, (l) => PHASE_STEP.test(l), GROUP_MAX),
  ];
  const result = lastMatching(
    lines,
    (l) => RESULT.test(l) || l.includes("cache hit Cargo") || l.includes("COLD") || RESULT_OK.test(l) || l.includes(TYPE_CHECKER_SUMMARY),
    GROUP_MAX,
  );
  const alerts = lastMatching(lines, (l) => ALERT.test(l), GROUP_MAX);
  const context = lastMatching(lines, (l) => CONTEXT.test(l) || CONTEXT_SLOT.test(l) || l.startsWith(LAUNCHER_BANNER), GROUP_MAX);
  const groups: Array<[string, string[]]> = [
    ["commande/contexte:", context],
    ["phases:", phases],
    ["progression récente:", progress],
    ["résultat:", result],
    ["alertes récentes:", alerts],
  ];
  if (groups.every(([, g]) => !g.length)) return boundedPreview(label, text);
  const tokens = Math.ceil(text.length / 3.5);
  const out = [`--- ${label} (résumé programmatique) ---`];
  if (tokens >= TOKEN_WARNING) out.push(`⚠️ sortie brute estimée ~${frenchNumber(tokens)} tokens — contenu résumé, pas recopié.`);
  out.push(`taille brute: ${frenchNumber(text.length)} caractères · ${frenchNumber(lines.length)} lignes`);
  for (const [heading, group] of groups) if (group.length) out.push(`${heading}\n${group.map((l) => `- ${cutLine(l)}`).join("\n")}`);
  return out.join("\n");
}

export function summarizeJobOutput(job: BgJobRecord, header: string): string {
  const parts = [header];
  const out = summarizeStream("stdout", job.stdout);
  const err = summarizeStream("stderr", job.stderr);
  if (out) parts.push(out);
  if (err) parts.push(err);
  if (!out && !err) parts.push("(aucune sortie)");
  if (job.bytes_truncated) parts.push("(output tronqué côté registry — limite 1 MB par flux)");
  return parts.join("\n\n");
}

const exitText = (job: BgJobRecord): string => (job.exit_code == null ? "?" : String(job.exit_code));

export const jobStatusText = (job: BgJobRecord): string =>
  summarizeJobOutput(
    job,
    `${job.sandbox ? "[sandbox-exec]" : "[no sandbox]"} bg_id=${job.id} status=${job.status} exit_code=${exitText(job)} cmd=\`${job.command}\``,
  );

export const jobInjectionText = (job: BgJobRecord): string =>
  summarizeJobOutput(job, `[Background command \`${job.id}\` (${job.command}) — ${job.status}, exit=${exitText(job)}, sandbox=${job.sandbox}]`);

export function jobReferenceText(job: BgJobRecord, withoutRereadHint = false): string {
  const command = job.command.length > 120 ? `${job.command.slice(0, 120)}…` : job.command;
  const lines = [
    `[Background command \`${job.id}\` (${command}) — ${job.status}, exit=${exitText(job)}]`,
    `sortie figée dans le résultat de l'appel run_bash \`${job.id.replace(/^bg-/, "")}\` de cet historique ;`,
  ];
  if (!withoutRereadHint) lines.push(`relisible via bash_bg_status({ id: "${job.id}" }).`);
  return lines.join("\n");
}

export function nextFixStepCommand(job: BgJobRecord): string | null {
  if (job.status !== "done" || job.exit_code !== 0 || job.bytes_truncated) return null;
  if (!/(?:^|[\s/])scripts\/ke-fix-runtime-decision\.py\s+--apply\s+/.test(job.command)) return null;
  for (const line of job.stdout.split("\n")) {
    const m = /^status=ready\s*→\s*(python3 scripts\/ke-fix-step\.py next)\s*$/.exec(line);
    if (m) return m[1]!;
  }
  return null;
}
