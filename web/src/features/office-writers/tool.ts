// The file-writing tool's route for a new Word document from Markdown.
import { readDocx, readPptx } from "$features/office-readers";
import { buildPptx, markdownToSlides } from "./pptx";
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

export const PPTX_MARKDOWN_LIMIT = 500_000;
const MAX_SLIDES = 200;

export async function writePptxTool(args: { path?: unknown; markdown?: unknown; title?: unknown; overwrite?: unknown }, ctx: WriterContext): Promise<ToolResult> {
  const fail = (m: string): ToolResult => ({ output: `write_file : ${m}`, isError: true });
  const path = typeof args.path === "string" ? args.path.trim() : "";
  const markdown = typeof args.markdown === "string" ? args.markdown : "";
  if (!/\.pptx$/i.test(path)) return fail("`path` doit finir par .pptx");
  if (!markdown.trim()) return fail("`markdown` vide : rien à écrire");
  if (markdown.length > PPTX_MARKDOWN_LIMIT) return fail("markdown > 500000 caractères");
  if (!ctx.projectPath && !isAbsolute(path)) return fail(`aucun projet ouvert : chemin absolu requis (${path})`);
  const refusal = ctx.guard?.(path);
  if (refusal) return fail(refusal);
  try {
    const title = typeof args.title === "string" && args.title.trim() ? args.title.trim() : null;
    const slides = markdownToSlides(parseMarkdownBlocks(markdown), title);
    if (slides.length > MAX_SLIDES) return fail(`${slides.length} diapos : au-delà de 200`);
    const { bytes, warnings } = await buildPptx(slides);
    const lines = await ctx.writeBytes(path, bytes, args.overwrite === true);
    await readPptx(await ctx.readBytes(path));
    const n = slides.length;
    const titles = slides.filter((s) => s.layout === "title").length;
    const tables = slides.filter((s) => s.table).length;
    const notes = slides.filter((s) => s.notes.length).length;
    let summary = `${n} ${n > 1 ? "diapos" : "diapo"}${titles ? ` (${titles} de titre)` : ""}`;
    if (tables) summary += `, ${tables} ${tables > 1 ? "tableaux" : "tableau"}`;
    if (notes) summary += `, notes sur ${notes}`;
    return { output: [`${path} écrit (${bytes.length} octets) · ${summary}`, ...warnings, ...lines].join("\n"), isError: false };
  } catch (err) {
    return fail(err instanceof Error ? err.message : String(err));
  }
}
