// The file-writing tool's route for a new Word document from Markdown.
import { readDocx } from "$features/office-readers";
import { applyTitle, parseMarkdownBlocks } from "./markdownBlocks";
import { buildDocx, docxSummary } from "./docx";

export const DOCX_MARKDOWN_LIMIT = 2_000_000;

export interface WriterContext {
  projectPath: string | null;
  /** The worktree guard: a refusal text, or null. */
  guard?(path: string): string | null;
  /** Writes through the guarded writer; answers its report lines. */
  writeBytes(path: string, bytes: Uint8Array, overwrite: boolean): Promise<string[]>;
  readBytes(path: string): Promise<Uint8Array>;
}

export interface ToolResult {
  output: string;
  isError: boolean;
}

const isAbsolute = (p: string) => p.startsWith("/") || /^[A-Za-z]:[\\/]/.test(p) || p.startsWith("~/");

export async function writeDocxTool(args: { path?: unknown; markdown?: unknown; title?: unknown; overwrite?: unknown }, ctx: WriterContext): Promise<ToolResult> {
  const fail = (m: string): ToolResult => ({ output: `write_file : ${m}`, isError: true });
  const path = typeof args.path === "string" ? args.path.trim() : "";
  const markdown = typeof args.markdown === "string" ? args.markdown : "";
  if (!/\.docx$/i.test(path)) return fail("`path` doit finir par .docx");
  if (!markdown.trim()) return fail("`markdown` vide : rien à écrire");
  if (markdown.length > DOCX_MARKDOWN_LIMIT) return fail("markdown > 2000000 caractères");
  if (!ctx.projectPath && !isAbsolute(path)) return fail(`aucun projet ouvert : chemin absolu requis (${path})`);
  const refusal = ctx.guard?.(path);
  if (refusal) return fail(refusal);
  try {
    const titled = applyTitle(parseMarkdownBlocks(markdown), typeof args.title === "string" && args.title.trim() ? args.title.trim() : null);
    const bytes = await buildDocx(titled.blocks, titled.title);
    const lines = await ctx.writeBytes(path, bytes, args.overwrite === true);
    // What the file holds is what is reported: it is read back through the Word reader.
    await readDocx(await ctx.readBytes(path));
    return { output: [`${path} écrit (${bytes.length} octets) · ${docxSummary(titled.blocks)}`, ...lines].join("\n"), isError: false };
  } catch (err) {
    return fail(err instanceof Error ? err.message : String(err));
  }
}
