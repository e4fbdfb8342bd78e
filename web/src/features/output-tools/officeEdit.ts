// Whether a write_file call edits an Office file in place: the approval card asks it before the
// writers load.
import { normalizeApprovalPath } from "$features/agent-guards";

export const isNonEmptyArray = (v: unknown): v is unknown[] => Array.isArray(v) && v.length > 0;
export const text = (v: unknown): string => (typeof v === "string" ? v : "");
export const sameFile = (a: string, b: string) => normalizeApprovalPath(a) === normalizeApprovalPath(b);

/** `write_file` with `ops` on an existing .docx or .xlsx and nothing else to write from: an edit in place. */
export function isOfficeEditCall(args: Record<string, unknown>): boolean {
  const path = text(args.path).trim();
  const ext = /\.(xlsx|docx)$/i.exec(path)?.[1];
  const source = text(args.source).trim();
  return !!ext && isNonEmptyArray(args.ops) && (!source || sameFile(source, path)) && !Array.isArray(args.sheets) && !text(args.markdown);
}
