// write_file with `ops` on an existing .docx or .xlsx: the file edited as XML inside its package,
// written back through the guarded writer (which backs it up first) and read again.
import { OfficePackage } from "$features/containers";
import {
  errorMessage,
  guardRefusal,
  isAbsolutePath,
  plainGuardedWriter,
  readForTool,
  resolveForTool,
  toolFailure,
  type OutputToolContext,
  type ToolResult,
} from "$features/table-writer";
import { applyDocxOps } from "./docxOps";
import { applyXlsxOps } from "./xlsxOps";

export interface OfficeEditArgs {
  path?: unknown;
  ops?: unknown;
  overwrite?: unknown;
  source?: unknown;
  sheets?: unknown;
}

const FILE_LIMIT = 50 * 1024 * 1024;

interface Edited {
  path: string;
  absPath: string;
  bytes: Uint8Array;
  lines: string[];
}

const officeKind = (path: string) => (/\.docx$/i.test(path) ? "DOCX" : "XLSX");

/** Reads the file and applies the operations in memory; throws the refusal text. */
async function edit(args: OfficeEditArgs, ctx: OutputToolContext): Promise<Edited> {
  const path = typeof args.path === "string" ? args.path.trim() : "";
  if (!ctx.projectPath && !isAbsolutePath(path)) throw new Error(`aucun projet ouvert : chemin absolu requis (${path})`);
  const absPath = await resolveForTool(ctx, path, true);
  let original: Uint8Array;
  try {
    original = await readForTool(ctx, absPath);
  } catch (err) {
    throw new Error(`${path} illisible (${errorMessage(err)}) : les ops sans \`source\` modifient un fichier EXISTANT`);
  }
  if (original.length > FILE_LIMIT) throw new Error(`${path} > 50 Mo`);
  const pkg = await OfficePackage.open(original, officeKind(path));
  const ops = Array.isArray(args.ops) ? args.ops : [];
  const lines = /\.docx$/i.test(path) ? applyDocxOps(pkg, ops) : applyXlsxOps(pkg, ops);
  return { path, absPath, bytes: await pkg.save(), lines };
}

export async function editOfficeFileTool(args: OfficeEditArgs, ctx: OutputToolContext): Promise<ToolResult> {
  try {
    const edited = await edit(args, ctx);
    const refusal = await guardRefusal(ctx, edited.absPath);
    if (refusal) return toolFailure(refusal);
    const writer = ctx.writeGuarded ?? plainGuardedWriter;
    const writerLines = await writer(edited.absPath, edited.path, edited.bytes, true, ctx.projectPath || null, ctx.convId, null);
    const back = await readForTool(ctx, edited.absPath);
    await OfficePackage.open(back, officeKind(edited.path));
    return { output: [`${edited.path} modifié en place (${back.length} octets, relu)`, ...edited.lines, ...writerLines].join("\n"), isError: false };
  } catch (err) {
    return toolFailure(errorMessage(err));
  }
}

/** The same operations on the file as it is now, nothing written: what the approval card shows. */
export async function previewOfficeEdits(args: OfficeEditArgs, ctx: OutputToolContext): Promise<ToolResult> {
  try {
    const edited = await edit(args, ctx);
    return { output: edited.lines.join("\n"), isError: false };
  } catch (err) {
    return toolFailure(errorMessage(err));
  }
}
