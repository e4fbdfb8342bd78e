// What the file-writing routes are given by the dispatcher, and the plain writer used when the
// router injects none.
import { readBytes, safeExists, writeBytes } from "$features/project-context";
import { resolveToolPath } from "$features/agent-loop";

/** The guarded writer: overwrite policy and backup; answers its report lines. */
export type GuardedWriter = (
  absPath: string,
  givenPath: string,
  data: Uint8Array,
  overwrite: boolean,
  projectPath: string | null,
  convId: string | null,
  sourcePath?: string | null,
) => Promise<string[]>;

export interface OutputToolContext {
  /** The open project's folder; empty or null without one. */
  projectPath: string | null;
  /** The folder relative paths start from. */
  root: string;
  convId: string | null;
  runBashCwd?: string | null;
  /** The main-checkout guard: its refusal text, or null. */
  guard?: (path: string) => string | null | Promise<string | null>;
  writeGuarded?: GuardedWriter;
}

export interface ToolResult {
  output: string;
  isError: boolean;
}

export const toolFailure = (message: string): ToolResult => ({ output: `write_file : ${message}`, isError: true });
export const errorMessage = (err: unknown): string => (err instanceof Error ? err.message : String(err));

export const isAbsolutePath = (p: string): boolean => p.startsWith("/") || p.startsWith("~") || /^[A-Za-z]:[\\/]/.test(p);

export const existsText = (path: string, isSource: boolean): string =>
  `${path} existe déjà. Autre nom, ou overwrite:true (une copie de sauvegarde est faite avant)${
    isSource ? " (c'est la source : écris une copie, ou modifie-la en place avec `ops` sans `source`)" : ""
  }.`;

/** Refuses an existing file without `overwrite`; makes no backup (the router's writer does). */
export const plainGuardedWriter: GuardedWriter = async (absPath, givenPath, data, overwrite, projectPath, convId, sourcePath) => {
  const existed = await safeExists(projectPath ?? "", absPath);
  if (existed && !overwrite) throw new Error(existsText(givenPath, sourcePath === absPath));
  await writeBytes(projectPath ?? "", absPath, data, { convId });
  return overwrite && !existed ? ["aucun fichier à cette place : rien remplacé, aucune sauvegarde"] : [];
};

export const readForTool = (ctx: OutputToolContext, absPath: string): Promise<Uint8Array> =>
  readBytes(ctx.projectPath ?? "", absPath, { convId: ctx.convId });

const neverFound = async () => false;

/**
 * The absolute path a route works on. Only a file that must already exist is looked for in the
 * folders around the root; a new file goes exactly where it was asked, never onto a namesake.
 */
export const resolveForTool = (ctx: OutputToolContext, path: string, mustExist: boolean): Promise<string> =>
  resolveToolPath(path, ctx.root || ctx.projectPath || "", mustExist ? undefined : neverFound);

export async function guardRefusal(ctx: OutputToolContext, absPath: string): Promise<string | null> {
  return ctx.guard ? await ctx.guard(absPath) : null;
}
