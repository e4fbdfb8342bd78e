// The file-writing tool's route for ".pdf": fill a copy of a form, write it, read it back.
import { fillForm, type FillValue } from "./fill";

export interface FillFormArgs {
  path?: unknown;
  source?: unknown;
  fields?: unknown;
  overwrite?: unknown;
}

/** What the route stands on: the project, path resolution, the source read and the guarded writer. */
export interface FillFormContext {
  projectPath: string | null;
  resolve(path: string): string;
  readBytes(path: string): Promise<Uint8Array>;
  /** Writes through the guarded writer; answers its report lines. */
  writeBytes(path: string, bytes: Uint8Array, overwrite: boolean): Promise<string[]>;
  /** The worktree guard: a refusal text, or null. */
  guard?(path: string): string | null;
}

export interface ToolResult {
  output: string;
  isError: boolean;
}

const isAbsolute = (p: string) => p.startsWith("/") || /^[A-Za-z]:[\\/]/.test(p) || p.startsWith("~/");

export async function fillFormTool(args: FillFormArgs, ctx: FillFormContext): Promise<ToolResult> {
  const fail = (m: string): ToolResult => ({ output: `write_file : ${m}`, isError: true });
  const path = typeof args.path === "string" ? args.path.trim() : "";
  const source = typeof args.source === "string" ? args.source.trim() : "";
  if (!source) return fail(".pdf : `source` (formulaire à remplir) + `fields` ; un PDF de texte s'écrit avec create_file");
  const fields = args.fields;
  if (!fields || typeof fields !== "object" || Array.isArray(fields) || !Object.keys(fields).length)
    return fail("`fields` : {champ: valeur}, noms rendus par le profil du PDF (« Champs du formulaire »)");
  if (!ctx.projectPath && (!isAbsolute(path) || !isAbsolute(source))) return fail("aucun projet ouvert : chemins absolus requis");
  const target = ctx.resolve(path);
  const from = ctx.resolve(source);
  if (target === from) return fail("`path` = `source` : le formulaire d'origine n'est jamais modifié");
  const refusal = ctx.guard?.(target);
  if (refusal) return fail(refusal);
  try {
    const result = await fillForm(await ctx.readBytes(from), fields as Record<string, FillValue>);
    const lines = await ctx.writeBytes(target, result.bytes, args.overwrite === true);
    const back = await ctx.readBytes(target);
    if (back.length !== result.bytes.length || back.some((b, i) => b !== result.bytes[i])) throw new Error(`relecture de ${path} différente de ce qui a été écrit`);
    const out = [`${path} écrit (${back.length} octets), copie de ${source} ; relu :`];
    for (const [short, value] of result.set) out.push(`- ${short} = ${value ?? "(vide)"}`);
    for (const e of result.errors) out.push(`⚠ non écrit : ${e}`);
    out.push(...result.notes, ...lines);
    return { output: out.join("\n"), isError: false };
  } catch (err) {
    return fail(err instanceof Error ? err.message : String(err));
  }
}
