// Diagnostics of what the instruction-file scan found or failed to read, latest record per
// kind and path; the first turn reads them back to tell the model why the files are missing.
export type ContextLoadKind = "context_dir" | "context_file" | "skills_dir" | "skill";
export type ContextLoadStatus = "loaded" | "empty" | "deduped" | "denied" | "missing" | "unreadable";

export interface ContextLoadRecord {
  kind: ContextLoadKind;
  path: string;
  status: ContextLoadStatus;
  matches?: number;
  chars?: number;
  error?: string;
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

export function classifyLoadError(err: unknown): "denied" | "missing" | "unreadable" {
  const text = errText(err);
  if (/forbidden|denied|permission|not allowed|scope|needs_consent/i.test(text)) return "denied";
  if (/ENOENT|ENOTDIR|os error [23]\b|no such file|cannot find the (file|path)|not_found|not found/i.test(text)) return "missing";
  return "unreadable";
}

const errText = errorText;

export function recordContextLoadError(kind: ContextLoadKind, path: string, err: unknown): void {
  recordContextLoad({ kind, path, status: classifyLoadError(err), error: errText(err) });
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
}
