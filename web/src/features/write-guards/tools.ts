// The page bodies of create_file, create_zip and the filled-PDF branch of write_file.
import { invoke } from "$lib/bridge";
import { failure, mainCheckoutWriteGuard, resolveToolPath, type ToolOutcome } from "$features/agent-loop";
import { readBytes, writeText } from "$features/project-context";

// The PDF writer and form reader load at their first use.
const pdfWriter = () => import("$features/pdf-writer");
const pdfForms = () => import("$features/pdf-forms");
import { targetExists, writeWithOverwritePolicy } from "./overwrite";

const errText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

/** Where a write tool stands: the open project, the folder relative paths start from, the conversation, the shell's folder. */
export interface WriteToolContext {
  projectPath: string;
  root: string;
  convId: string;
  runBashCwd?: string | null;
}

export async function createFileTool(input: Record<string, unknown>, ctx: WriteToolContext): Promise<ToolOutcome> {
  const path = input.path == null ? "" : String(input.path);
  if (!path) return failure("path requis");
  const abs = await resolveToolPath(path, ctx.root);
  const refusal = mainCheckoutWriteGuard({ toolName: "create_file", resolvedPath: abs, runBashCwd: ctx.runBashCwd });
  if (refusal) return failure(refusal);
  if (await targetExists(ctx.projectPath, abs)) return failure(`fichier déjà existant : ${path} — utilise edit_file pour modifier`);
  const { text, summary } = await (await pdfWriter()).renderFileContent(path, input.content == null ? "" : String(input.content));
  // A refused or failed write reaches the dispatcher, which reports it as the tool's error.
  await writeText(ctx.projectPath, abs, text, { convId: ctx.convId || null });
  if (/\.pdf$/i.test(path.trim())) {
    // A PDF is read back as a PDF: what could not be read is not reported as made.
    try {
      const { listPages, PdfDocument } = await pdfForms();
      const pages = (await listPages(await PdfDocument.open(await readBytes(ctx.projectPath, abs, { convId: ctx.convId || null })))).length;
      return { output: `${path} créé (${summary} ; relu : ${pages} page${pages > 1 ? "s" : ""})`, isError: false };
    } catch (err) {
      return failure(`${path} écrit mais illisible en relecture : ${errText(err)}`);
    }
  }
  return { output: `${path} créé (${summary})`, isError: false };
}

export async function createZipTool(input: Record<string, unknown>, ctx: WriteToolContext): Promise<ToolOutcome> {
  const path = typeof input.path === "string" ? input.path.trim() : "";
  if (!path) return failure("path requis");
  if (!/\.zip$/i.test(path)) return failure("La destination doit finir par .zip");
  const files = Array.isArray(input.files) ? input.files.map((f) => (f == null ? "" : String(f))).filter(Boolean) : [];
  if (!files.length) return failure("files requis");
  const targetPath = await resolveToolPath(path, ctx.root);
  const refusal = mainCheckoutWriteGuard({ toolName: "create_zip", resolvedPath: targetPath, runBashCwd: ctx.runBashCwd });
  if (refusal) return failure(refusal);
  const sourcePaths = await Promise.all(files.map((f) => resolveToolPath(f, ctx.root)));
  try {
    const bytes = await invoke<number>("artifact_zip_create", { projectPath: ctx.projectPath, targetPath, sourcePaths });
    return { output: `${path} créé (${bytes} octets, ${sourcePaths.length} fichier(s))`, isError: false };
  } catch (err) {
    return failure(`Création ZIP échouée : ${errText(err)}`);
  }
}

/** Resolves the given paths once, so that writers that resolve synchronously see the same answers. */
export async function resolvedPaths(paths: readonly unknown[], root: string): Promise<(p: string) => string> {
  const table = new Map<string, string>();
  for (const p of paths) if (typeof p === "string" && p.trim()) table.set(p.trim(), await resolveToolPath(p.trim(), root));
  return (p: string) => table.get(p.trim()) ?? p.trim();
}

export async function writePdfFormTool(input: Record<string, unknown>, ctx: WriteToolContext): Promise<ToolOutcome> {
  const resolve = await resolvedPaths([input.path, input.source], ctx.root);
  const convId = ctx.convId || null;
  return (await pdfForms()).fillFormTool(input, {
    projectPath: ctx.root ? ctx.projectPath || ctx.root : null,
    resolve,
    readBytes: (abs) => readBytes(ctx.projectPath, abs, { convId }),
    guard: (abs) => mainCheckoutWriteGuard({ toolName: "write_file", resolvedPath: abs, runBashCwd: ctx.runBashCwd }),
    writeBytes: (abs, bytes, overwrite) =>
      writeWithOverwritePolicy({
        abs,
        path: typeof input.path === "string" ? input.path.trim() : abs,
        data: bytes,
        overwrite,
        projectPath: ctx.projectPath,
        convId,
        sourceAbs: typeof input.source === "string" ? resolve(input.source) : null,
      }),
  });
}
