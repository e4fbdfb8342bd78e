// The dictation section's pure parts: the glossary chips, the local model's download progress
// and sizes, the microphone probe's verdict and the error code of a failed install.

// The glossary reads through the dictation settings' one parser.
import { DICTATION_BIAS_MAX_TERMS, DICTATION_PICK_GLOSSARY_KEY, addBiasTerms, parseBiasTerms, serializeBiasTerms } from "$features/dictation-door";

export const GLOSSARY_KEY = DICTATION_PICK_GLOSSARY_KEY;
export const GLOSSARY_MAX = DICTATION_BIAS_MAX_TERMS;
export const addGlossaryTerms = addBiasTerms;
export const parseGlossary = (stored: string | null): string[] => parseBiasTerms(stored);
export const glossaryText = serializeBiasTerms;

export interface DownloadProgress {
  file: string;
  fileIndex: number;
  fileCount: number;
  fileReceived: number;
  fileTotal: number | null;
  overallReceived: number;
  overallTotal: number | null;
  attempt: number;
}

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

/** One `stt-local://download-progress` payload; null when a required number is missing. */
export function readDownloadProgress(payload: unknown): DownloadProgress | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  const fileIndex = num(p.file_index);
  const fileCount = num(p.file_count);
  const fileReceived = num(p.file_received);
  const overallReceived = num(p.overall_received);
  if (fileIndex === null || fileCount === null || fileReceived === null || overallReceived === null) return null;
  const total = (v: unknown) => {
    const n = num(v);
    return n !== null && n > 0 ? n : null;
  };
  return {
    file: typeof p.file === "string" ? p.file : "",
    fileIndex,
    fileCount,
    fileReceived,
    fileTotal: total(p.file_total),
    overallReceived,
    overallTotal: total(p.overall_total),
    attempt: num(p.attempt) ?? 1,
  };
}

/** Overall when its total is known, else the current file's; null leaves the bar indeterminate. */
export function progressFraction(p: DownloadProgress): number | null {
  if (p.overallTotal) return Math.min(1, p.overallReceived / p.overallTotal);
  if (p.fileTotal) return Math.min(1, p.fileReceived / p.fileTotal);
  return null;
}

const MIB = 1024 * 1024;

/** "—", "<MiB, one decimal> Mo", or from 1024 MiB "<GiB, two decimals> Go". */
export function formatModelSize(bytes: number): string {
  if (!(bytes > 0)) return "—";
  const mib = bytes / MIB;
  return mib >= 1024 ? `${(mib / 1024).toFixed(2)} Go` : `${mib.toFixed(1)} Mo`;
}

/** The line under the bar; "Préparation…" before the first event. The file index counts from 0. */
export function progressText(p: DownloadProgress | null): string {
  if (!p) return "Préparation…";
  const parts: string[] = [];
  const [received, total] = p.overallTotal ? [p.overallReceived, p.overallTotal] : [p.fileReceived, p.fileTotal];
  parts.push(total ? `${formatModelSize(received)} / ${formatModelSize(total)}` : formatModelSize(received));
  if (p.fileCount > 1) parts.push(`fichier ${p.fileIndex + 1}/${p.fileCount}`);
  if (p.attempt > 1) parts.push(`nouvelle tentative (${p.attempt})`);
  const fraction = progressFraction(p);
  if (fraction !== null) parts.push(`${Math.round(fraction * 100)} %`);
  return parts.join(" · ");
}

export interface SttLocalFile {
  name: string;
  present: boolean;
  size: number;
}

export const installedSize = (files: readonly SttLocalFile[]): number => files.filter((f) => f.present).reduce((sum, f) => sum + (f.size > 0 ? f.size : 0), 0);

const ENGINE_MISSING_TEXTS = [
  "helper unavailable",
  "helper not found",
  "helper stdin",
  "helper stdout",
  "zentrova_stt_local_bin",
  "install zentrova-stt-local",
  "closed stdout",
];
const PREFIX_CODES: [string, string][] = [
  ["download_disk:", "stt_local_install_disk"],
  ["download_http:", "stt_local_install_http"],
  ["download_network:", "stt_local_install_network"],
  ["download_truncated:", "stt_local_install_network"],
];
const DISK_TEXTS = ["no space left", "espace insuffisant", "permission denied", "read-only file system", "mkdir ", "os error 28"];
const NETWORK_TEXTS = ["connect", "connexion", "dns", "timed out", "timeout", "network", "unreachable", "reset by peer", "tls", "certificate"];

/** The code of a failed local engine call, read from its error text: a missing helper first, then the
 *  helper's own download codes, then the common words of disk, HTTP and network failures. */
export function sttLocalErrorCode(text: string): string {
  const lower = text.toLowerCase();
  const has = (parts: readonly string[]) => parts.some((part) => lower.includes(part));
  if (has(ENGINE_MISSING_TEXTS) || /\bspawn\b.*zentrova-stt-local/.test(lower) || /\bcommand\b.*\bnot found\b/.test(lower))
    return "stt_local_engine_missing";
  for (const [prefix, code] of PREFIX_CODES) if (lower.includes(prefix)) return code;
  if (has(DISK_TEXTS)) return "stt_local_install_disk";
  if (/\bhttp(?:\/[\d.]+)?\b\D*?\b[45]\d\d\b/.test(lower) || /status code:\s*[45]\d\d\b/.test(lower)) return "stt_local_install_http";
  if (has(NETWORK_TEXTS)) return "stt_local_install_network";
  return "stt_local_install_failed";
}

/** The probe meter: the square root of the level, scaled and capped at 100 %. */
export const meterPercent = (level: number): number => Math.min(100, Math.round(Math.sqrt(Math.max(0, level)) * 140));

export interface ProbeReport {
  ok: boolean;
  peak: number;
  device?: string;
  sample_rate?: number;
  channels?: number;
}

export function probeVerdict(report: ProbeReport): { verdict: string; device: string | null } {
  const verdict = !report.ok
    ? "Aucun flux audio : micro occupé, muet ou indisponible."
    : report.peak < 0.01
      ? "Capture OK, mais silence — parle pendant le test pour vérifier le son."
      : "Micro OK — son capté sur ce périphérique.";
  const device = report.device ? `Périphérique : ${report.device} · ${report.sample_rate ?? "?"} Hz · ${report.channels ?? "?"} canal(aux)` : null;
  return { verdict, device };
}
