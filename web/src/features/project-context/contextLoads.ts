// Diagnostics of what the instruction-file scan found or failed to read, latest record per
// kind and path; the first turn reads them back to tell the model why the files are missing.
import { errorCodeOf, recordPageParkEvent, scrubPath } from "$lib/diagnostics";

export type ContextLoadKind = "context_dir" | "context_file" | "skills_dir" | "skill";
export type ContextLoadStatus = "loaded" | "empty" | "deduped" | "denied" | "missing" | "unreadable";

export interface ContextLoadRecord {
  kind: ContextLoadKind;
  path: string;
  status: ContextLoadStatus;
  matches?: number;
  chars?: number;
  error?: string;
  error_code?: string;
  at: number;
}

const MAX_RECORDS = 80;
const records = new Map<string, ContextLoadRecord>();

export const errorText = (err: unknown): string => {
  if (err instanceof Error) return err.message;
  if (typeof err === "string") return err;
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
};

export function recordContextLoad(record: Omit<ContextLoadRecord, "at">): void {
  const key = `${record.kind}\u0000${record.path}`;
  records.delete(key);
  records.set(key, { ...record, at: Date.now() });
  while (records.size > MAX_RECORDS) records.delete(records.keys().next().value!);
}

const DENIED_CODES = new Set(["forbidden", "needs_consent", "denied"]);

export function classifyLoadError(err: unknown): "denied" | "missing" | "unreadable" {
  const code = errorCodeOf(err);
  if (DENIED_CODES.has(code)) return "denied";
  if (code === "not_found") return "missing";
  const text = errText(err);
  if (/no such file|not found|cannot find|introuvable|os error [23]\b/i.test(text)) return "missing";
  if (/forbidden|denied|permission|not allowed|scope|needs_consent/i.test(text)) return "denied";
  if (/ENOENT|ENOTDIR|os error [23]\b|no such file|cannot find the (file|path)|not_found|not found/i.test(text)) return "missing";
  return "unreadable";
}

const errText = errorText;

const warned = new Set<string>();

/**
 * A context source that could not be read: recorded, and, unless it is merely missing, one
 * console warning and one "context_source_failed" park event per kind, path and status.
 */
export function recordContextLoadError(kind: ContextLoadKind, path: string, err: unknown): void {
  const code = errorCodeOf(err);
  const status = classifyLoadError(err);
  recordContextLoad({ kind, path, status, error: errText(err), error_code: code });
  if (status === "missing") return;
  const key = `${kind}\u0000${path}\u0000${status}`;
  if (warned.has(key)) return;
  warned.add(key);
  console.warn(`[context] ${kind} ${status} (${code}) ${path}`);
  recordPageParkEvent("context_source_failed", { kind, status, error_code: code });
}

/** The records for a report, paths told relative to the project without their names. */
export function contextSourcesForReport(projectPath: string | null): Array<Omit<ContextLoadRecord, "error">> {
  return contextLoadRecords().map(({ error: _error, ...r }) => ({ ...r, path: scrubPath(r.path, { project: projectPath }) }));
}

export function contextLoadRecords(): ContextLoadRecord[] {
  return [...records.values()];
}

const samePath = (a: string, b: string) => a.replace(/[\\/]+$/, "").toLowerCase() === b.replace(/[\\/]+$/, "").toLowerCase();

/**
 * Why the project's own instruction files could not be read: "scope" when the shell refused
 * the folder for lying outside the personal folder, "denied" or "unreadable" otherwise.
 */
export function instructionFilesDenial(projectPath: string): "scope" | "denied" | "unreadable" | null {
  if (!projectPath) return null;
  const mine = contextLoadRecords().filter(
    (r) => samePath(r.path, projectPath) || samePath(r.path.replace(/[\\/][^\\/]*$/, ""), projectPath),
  );
  const failed = mine.filter((r) => r.status === "denied" || r.status === "unreadable");
  if (!failed.length || mine.some((r) => r.kind === "context_file" && r.status === "loaded")) return null;
  if (failed.some((r) => /forbidden path/i.test(r.error ?? ""))) return "scope";
  return failed.some((r) => r.status === "denied") ? "denied" : "unreadable";
}

export function resetContextLoadsForTests(): void {
  records.clear();
  warned.clear();
}
