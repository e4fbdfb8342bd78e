// The edit of a file planned in memory, step by step: the approval card's dry run and the edit
// itself use the same plan, so the card shows exactly what will be written.
import { readText, safeExists, type ConsentContext } from "$features/project-context";
import { applyEdit, type EditSpec } from "./editLadder";
import { resolveToolPath } from "../toolPaths";

const existsForTool = (projectPath: string, path: string): Promise<boolean> => safeExists(projectPath, path).catch(() => false);

function editSpecs(input: Record<string, unknown>): EditSpec[] | string {
  const has = (k: string) => input[k] !== undefined;
  if (has("edits")) {
    const edits = input.edits;
    if (!Array.isArray(edits)) return "edits doit être un tableau [{old_str, new_str}]";
    if (has("old_str") || has("new_str")) return "edits[] et old_str/new_str sont exclusifs — mets TOUTES les éditions dans edits[].";
    if (!edits.length) return "edits[] vide — au moins une édition requise";
    const specs: EditSpec[] = [];
    for (const [i, e] of edits.entries()) {
      if (!e || typeof e !== "object" || Array.isArray(e)) return `edits[${i}] doit être un objet {old_str, new_str}`;
      const entry = e as Record<string, unknown>;
      if (typeof entry.old_str !== "string" || !entry.old_str) return `old_str requis (édition ${i + 1}/${edits.length})`;
      specs.push({
        oldStr: entry.old_str,
        newStr: typeof entry.new_str === "string" ? entry.new_str : "",
        replaceAll: entry.replace_all === true,
        description: typeof entry.description === "string" ? entry.description : undefined,
      });
    }
    return specs;
  }
  const oldStr = typeof input.old_str === "string" ? input.old_str : "";
  const replaceAll = input.replace_all === true;
  if (!oldStr && !replaceAll) return "old_str requis (ou replace_all=true pour overwrite)";
  return [{ oldStr, newStr: typeof input.new_str === "string" ? input.new_str : "", replaceAll }];
}

export interface EditStep {
  before: string;
  after: string;
  description?: string;
}

type EditPlan = { ok: true; path: string; steps: EditStep[]; firstLine: number; total: number; text: string } | { ok: false; error: string };

/** Applies the call's edits in memory, step by step: the approval card's dry run and the edit itself. */
export async function planEdit(input: Record<string, unknown>, projectPath: string, root: string, consent?: ConsentContext): Promise<EditPlan> {
  const raw = typeof input.path === "string" ? input.path.trim() : "";
  if (!raw) return { ok: false, error: "path requis" };
  const specs = editSpecs(input);
  if (typeof specs === "string") return { ok: false, error: specs };
  const path = await resolveToolPath(raw, root);
  if (!(await existsForTool(projectPath, path))) return { ok: false, error: `fichier introuvable : ${path}` };
  let text = await readText(projectPath, path, consent);
  let firstLine = 1;
  let total = 0;
  const steps: EditStep[] = [];
  for (const [i, spec] of specs.entries()) {
    const suffix = specs.length > 1 ? ` (édition ${i + 1}/${specs.length})` : "";
    const applied = applyEdit(text, spec, path, suffix);
    if (!applied.ok) return { ok: false, error: applied.error };
    if (i === 0) firstLine = applied.line;
    total += applied.count;
    steps.push({ before: text, after: applied.text, description: spec.description });
    text = applied.text;
  }
  return { ok: true, path, steps, firstLine, total, text };
}

