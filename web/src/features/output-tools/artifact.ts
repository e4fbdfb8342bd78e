// deliver_artifact: an HTML page or a ZIP archive checked before it is handed to the user.
import { invoke } from "$lib/bridge";
import { failure, normalizeToolPath, resolveToolPath, type ToolOutcome } from "$features/agent-loop";
import { baseName, readBytes } from "$features/project-context";
import type { WriteToolContext } from "$features/write-guards";

const errText = (err: unknown): string => (err instanceof Error ? err.message : String(err));
const DRIVE = /^[A-Za-z]:/;

/** The project folder itself or below it, component by component; a drive letter compares without case. */
export function isInProject(path: string, projectPath: string): boolean {
  if (!projectPath) return false;
  let p = normalizeToolPath(path);
  let root = normalizeToolPath(projectPath).replace(/\/+$/, "");
  if (DRIVE.test(p) || DRIVE.test(root)) [p, root] = [p.toLowerCase(), root.toLowerCase()];
  return !!root && (p === root || p.startsWith(`${root}/`));
}

const ZIP_SIGNATURES = [[3, 4], [5, 6], [7, 8]];
const latin1 = new TextDecoder("latin1");

export async function deliverArtifactTool(args: Record<string, unknown>, ctx: WriteToolContext): Promise<ToolOutcome> {
  const path = typeof args.path === "string" ? args.path.trim() : "";
  if (!path) return failure("path requis");
  const ext = /\.([^./\\]+)$/.exec(path)?.[1]?.toLowerCase() ?? "";
  if (!["html", "htm", "zip"].includes(ext)) return failure("deliver_artifact supporte uniquement : .html, .htm, .zip");
  const abs = await resolveToolPath(path, ctx.root);
  if (!isInProject(abs, ctx.projectPath)) return failure(`Artefact refusé hors du projet ouvert : ${abs}`);
  try {
    await invoke("artifact_path_validate", { projectPath: ctx.projectPath, targetPath: abs });
  } catch (err) {
    return failure(errText(err));
  }
  let bytes: Uint8Array;
  try {
    bytes = await readBytes(ctx.projectPath, abs, { convId: ctx.convId || null });
  } catch (err) {
    return failure(`Livraison de l’artefact échouée : ${errText(err)}`);
  }
  if (!bytes.length) return failure(`Artefact vide refusé : ${abs}`);
  if (ext === "zip") {
    const signed = bytes[0] === 0x50 && bytes[1] === 0x4b && ZIP_SIGNATURES.some(([a, b]) => bytes[2] === a && bytes[3] === b);
    if (!signed) return failure(`Archive ZIP invalide (signature PK absente) : ${abs}`);
  } else {
    const head = latin1.decode(bytes.subarray(0, 4096)).toLowerCase();
    if (!head.includes("<!doctype html") && !head.includes("<html")) return failure(`Document HTML invalide (balise html ou doctype absent) : ${abs}`);
  }
  return {
    output: `Artefact vérifié : ${baseName(abs)} · ${bytes.length} octets · prêt à ouvrir ou afficher dans son dossier\nChemin vérifié : ${abs}`,
    isError: false,
  };
}
