// write_file: the real folder behind a localised "Bureau" or "Téléchargements", the work copy of a
// document the user set to copy mode, then the writer chosen by the file's extension.
import { failure, probeExists, resolveToolPath, toolHome, type ToolOutcome } from "$features/agent-loop";
import { readBytes } from "$features/project-context";
import type { WriterContext } from "$features/office-writers";
import {
  mainCheckoutWriteGuard,
  resolveWorkCopy,
  resolvedPaths,
  writePdfFormTool,
  writeWithOverwritePolicy,
  type WriteToolContext,
} from "$features/write-guards";
import { writeMailDraft } from "./mailDraft";
import { isNonEmptyArray, isOfficeEditCall, sameFile, text } from "./officeEdit";
import type { GuardedWriter } from "$features/table-writer";

// The writers load at their first use.
const officeWriters = () => import("$features/office-writers");

/** What the spreadsheet and in-place edit routes get: the tool context with the main-checkout guard and the guarded writer. */
export interface WriteRouteContext extends WriteToolContext {
  guard(path: string): Promise<string | null>;
  writeGuarded: GuardedWriter;
}

export type WriteRoute = (args: Record<string, unknown>, ctx: WriteRouteContext) => Promise<ToolOutcome>;

export function writeRouteContext(ctx: WriteToolContext): WriteRouteContext {
  return {
    ...ctx,
    guard: async (p) => mainCheckoutWriteGuard({ toolName: "write_file", resolvedPath: await resolveToolPath(p, ctx.root), runBashCwd: ctx.runBashCwd }),
    writeGuarded: (abs, given, data, overwrite, projectPath, convId, sourcePath) =>
      writeWithOverwritePolicy({ abs, path: given, data, overwrite, projectPath: projectPath ?? "", convId, sourceAbs: sourcePath ?? null }),
  };
}

// The spreadsheet writer and the in-place Office edits; tests put stand-ins in their place.
let tableWriterRoute: WriteRoute = async (args, ctx) => (await import("$features/table-writer")).writeTableFileTool(args, ctx);
let officeEditRoute: WriteRoute = async (args, ctx) => (await import("$features/office-edits")).editOfficeFileTool(args, ctx);

export function setWriteRoutes(routes: { table?: WriteRoute; officeEdit?: WriteRoute }): void {
  if (routes.table) tableWriterRoute = routes.table;
  if (routes.officeEdit) officeEditRoute = routes.officeEdit;
}

const LOCALISED = /^((?:~|\/Users\/[^/\\]+|\/home\/[^/\\]+|[A-Za-z]:[\\/]Users[\\/][^/\\]+)[\\/])(Téléchargements|Bureau)(?=[\\/].)/;
const REAL_NAME: Record<string, string> = { Téléchargements: "Downloads", Bureau: "Desktop" };

/** "~/Bureau/x" becomes "~/Desktop/x" when the home has no "Bureau" folder. */
export async function realFolderPath(path: string): Promise<string> {
  const m = LOCALISED.exec(path);
  if (!m) return path;
  let folder = m[1]! + m[2]!;
  if (folder.startsWith("~")) {
    const home = await toolHome();
    if (!home) return path;
    folder = home + folder.slice(1);
  }
  if (await probeExists(folder)) return path;
  return m[1]! + REAL_NAME[m[2]!]! + path.slice(m[0].length);
}


async function writerContext(args: Record<string, unknown>, ctx: WriteToolContext): Promise<WriterContext> {
  const resolve = await resolvedPaths([args.path, args.source], ctx.root);
  const convId = ctx.convId || null;
  return {
    projectPath: ctx.projectPath || null,
    guard: (p) => mainCheckoutWriteGuard({ toolName: "write_file", resolvedPath: resolve(p), runBashCwd: ctx.runBashCwd }),
    readBytes: (p) => readBytes(ctx.projectPath, resolve(p), { convId }),
    writeBytes: (p, bytes, overwrite) =>
      writeWithOverwritePolicy({ abs: resolve(p), path: p, data: bytes, overwrite, projectPath: ctx.projectPath, convId }),
  };
}

/** Picks the writer by extension; the arguments are those of the call after the folder and copy steps. */

export async function routeWrite(args: Record<string, unknown>, ctx: WriteToolContext): Promise<ToolOutcome> {
  const path = text(args.path).trim();
  const ext = /\.(xlsx|csv|docx|pptx|pdf|eml)$/i.exec(path)?.[1]?.toLowerCase();
  const source = text(args.source).trim();
  const markdown = text(args.markdown);
  const hasSource = !!source || Array.isArray(args.sheets);
  if (isOfficeEditCall(args)) return officeEditRoute(args, writeRouteContext(ctx));
  switch (ext) {
    case "xlsx":
    case "csv":
      if (markdown && !hasSource) return failure(`.${ext} = tableaux : \`sheets\` ou \`source\`, pas \`markdown\` (le Markdown s'écrit en .docx ou .pptx)`);
      return tableWriterRoute(args, writeRouteContext(ctx));
    case "docx":
    case "pptx":
      if (ext === "docx" && Array.isArray(args.ops) && !markdown)
        return failure("un .docx existant se modifie en place : `path` = le fichier, `ops` sans `source`");
      if (hasSource && !markdown) return failure(`.${ext} s'écrit depuis \`markdown\` ; des tableaux de données s'écrivent en .xlsx ou .csv`);
      const writers = await officeWriters();
      return (ext === "docx" ? writers.writeDocxTool : writers.writePptxTool)(args, await writerContext(args, ctx));
    case "pdf":
      return writePdfFormTool(args, ctx);
    case "eml":
      return writeMailDraft(args, ctx);
    default:
      return failure("`path` doit finir par .xlsx, .csv, .docx, .pptx, .pdf ou .eml");
  }
}

export async function writeFileTool(args: Record<string, unknown>, ctx: WriteToolContext): Promise<ToolOutcome> {
  const given = text(args.path).trim();
  const real = await realFolderPath(given);
  const prefix: string[] = [];
  if (real !== given) prefix.push(`${given} → ${real} (dossier réel)`);
  let adjusted: Record<string, unknown> = { ...args, path: real };
  try {
    const target = real ? await resolveWorkCopy(await resolveToolPath(real, ctx.root), ctx.convId) : { path: real };
    if (target.original) {
      const source = text(args.source).trim();
      const sourceIsOriginal = !!source && (sameFile(source, given) || sameFile(source, real));
      adjusted = { ...adjusted, path: target.path, ...(sourceIsOriginal ? { source: target.path } : {}) };
      prefix.push(
        `écrit dans la copie de travail ${target.path} ; original intact : ${target.original}. Mode réglé sur la puce du fichier : ne pas réessayer l'original, le dire à l'utilisateur (il bascule la puce s'il veut l'original).`,
      );
    }
  } catch (err) {
    return failure(`copie de travail impossible : ${err instanceof Error ? err.message : String(err)}`);
  }
  const outcome = await routeWrite(adjusted, ctx);
  return prefix.length ? { ...outcome, output: [...prefix, outcome.output].join("\n") } : outcome;
}
