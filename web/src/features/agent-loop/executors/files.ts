// read_file, edit_file, list_files, search_files and peek over the back end's scoped file
// commands; paths outside the project go through those commands' consent and deny-list.
import { invoke } from "$lib/bridge";
import { registerReadFile, toolResultBudget } from "$features/agent-guards";
import { failure, type ToolOutcome } from "../types";
import type { ExecutorArgs } from "../types";
import { planEdit } from "./editPlan";
import { readBytes, readText, safeExists, writeText } from "$features/project-context";
import { attachImageForModel } from "./imageGuard";
import { runBashCwdOf } from "./shellFolder";
import { heavyResultsFolder } from "../heavyResults";
import { probeExists, resolveToolCwd, resolveToolPath, toolHome } from "../toolPaths";
import { baseName, isDocPath, locateDocLevels } from "$features/project-context";
// The readers load at the first document or data file.
import { isDataPath, isDocumentPath, isPdfPath } from "$features/file-kinds";
const dataReaders = () => import("$features/data-tables");
const documentReaders = () => import("$features/documents");
import { autoOutline, markdownRead, MARKDOWN_ONLY_TEXT, wantsAutoOutline } from "./markdown";
import { chatPorts } from "$features/chat";
import { fileTreeText, overviewAlreadyRead, projectOverviewText, searchContextNote, searchListingText, type ProjectOverview } from "./projectTexts";
import { DATA_FILES_HINT, noHitText, noMatchText, notFoundText, recoverNearbyFile } from "./nearName";

const IMAGE_TYPES: Record<string, string> = { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp" };
const CODE_EXT = new Set(
  "ts tsx js jsx svelte rs py go java kt swift cpp c h hpp cs php rb scala vue css scss html json yaml yml toml sql".split(" "),
);
const MAX_RANGE_LINES = 2000;
const MAX_LINES = 2000;

const extOf = (path: string): string => /\.([^./\\]+)$/.exec(path)?.[1]?.toLowerCase() ?? "";
const errText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

/** The conversation's shell folder as the listing tools see it. */
const shellFolderOf = (context: ExecutorArgs["context"]): string | null => context.runBashCwd ?? runBashCwdOf(context.convId);

async function listingRoot({ input, projectPath, context }: ExecutorArgs, extraRoot?: string | null): Promise<string> {
  const requested = typeof input.path === "string" ? input.path : null;
  if (requested?.trim().startsWith("~")) await toolHome();
  return resolveToolCwd(requested, shellFolderOf(context), projectPath, extraRoot);
}

/** Existence as the file tools see it: a failed probe counts as absent. */
const existsForTool = (projectPath: string, path: string): Promise<boolean> => safeExists(projectPath, path).catch(() => false);

export function numberLines(lines: readonly string[], offset: number): string {
  return lines.map((l, i) => `${String(offset + i + 1).padStart(5)}\t${l}`).join("\n");
}

/** What a document reader adds around the text it extracted. */
interface ReadFrame {
  header: string;
  hint: string;
}
const PLAIN: ReadFrame = { header: "", hint: "" };

/** `ranges` ("a_b;c_d"): whole lines from 1, bounds included, in the order given, none twice. */
export function readFileRanges(path: string, lines: readonly string[], ranges: unknown, frame: ReadFrame = PLAIN): ToolOutcome {
  const text = typeof ranges === "string" ? ranges.trim() : "";
  if (!/^\d+_\d+(?:;\d+_\d+)*$/.test(text)) return failure('ranges attendu : "a_b;c_d" ; lignes entières à partir de 1, bornes incluses.');
  const pairs = text.split(";").map((p) => p.split("_").map(Number) as [number, number]);
  let total = 0;
  for (const [i, [a, b]] of pairs.entries()) {
    if (a < 1 || a > b || b > lines.length) return failure(`Plage ${a}_${b} invalide : fichier de ${lines.length} lignes, bornes incluses.`);
    if (pairs.slice(0, i).some(([c, d]) => a <= d && c <= b)) return failure("ranges : plages chevauchantes ou dupliquées ; sélectionner chaque ligne une seule fois.");
    total += b - a + 1;
  }
  if (total > MAX_RANGE_LINES) return failure(`ranges : maximum ${MAX_RANGE_LINES} lignes au total par appel ; découper les plages.`);
  const blocks = pairs.map(([a, b]) => numberLines(lines.slice(a - 1, b), a - 1));
  return { output: `${frame.header}${path} · ranges ${text} (sur ${lines.length} lignes)\n${blocks.join("\n\n")}${frame.hint}`, isError: false };
}

export async function readImageOutcome(
  projectPath: string,
  path: string,
  options: { convId?: string | null; allowOversize?: boolean } = {},
): Promise<ToolOutcome> {
  const mediaType = IMAGE_TYPES[extOf(path)];
  if (!mediaType) return failure("read_image supporte uniquement les images : .png, .jpg, .jpeg, .gif, .webp");
  let bytes: Uint8Array;
  try {
    bytes = await readBytes(projectPath, path, { convId: options.convId ?? null });
  } catch (err) {
    return failure(`Lecture de l'image échouée : ${errText(err)}`);
  }
  const name = path.replace(/\\/g, "/").split("/").pop() ?? path;
  return attachImageForModel(bytes, mediaType, name, options.convId ?? null, options.allowOversize === true, "read_image");
}

export async function readImageTool({ input, projectPath, root, context }: ExecutorArgs): Promise<ToolOutcome> {
  const raw = typeof input.path === "string" ? input.path.trim() : "";
  if (!raw) return failure("path requis");
  return readImageOutcome(projectPath, await resolveToolPath(raw, root), { convId: context.convId, allowOversize: input.allow_oversize_image === true });
}

/** Velmora documents read whole show their first two layers, with the way to the rest. */
function layeredWindow(path: string, text: string): { limit: number | null; header: string; footer: string } | null {
  if (!isDocPath(path)) return null;
  const levels = locateDocLevels(text);
  if (levels.format === "none")
    return { limit: null, header: "[lazy-read velmora · format=none · doc sans balises L1/L2/L3 — lecture complète]\n", footer: "" };
  const end = levels.l2End ?? levels.l1End;
  if (!end || end <= 0) return null;
  const total = levels.totalLines;
  const parts: string[] = [];
  if (levels.l3End && levels.l3End > end)
    parts.push(`L3 disponible : lignes ${end + 1}-${levels.l3End}. Pour lire L3 : read_file({path, offset: ${end}, limit: ${levels.l3End - end}}).`);
  parts.push(`Doc complet : read_file({path, offset: 0, limit: ${total}}).`);
  return {
    limit: end,
    header: `[lazy-read velmora · format=${levels.format} · L1+L2 affichés (lignes 1-${end} sur ${total})]\n`,
    footer: `\n\n[lazy-read · ${parts.join(" ")}]`,
  };
}

/** The existence test of the bridge, then the probe that falls back to the back end. */
async function fileExists(projectPath: string, path: string): Promise<boolean> {
  if (await existsForTool(projectPath, path)) return true;
  return probeExists(path);
}

export async function readFileTool(args: ExecutorArgs): Promise<ToolOutcome> {
  const { input, projectPath, root, context } = args;
  const raw = typeof input.path === "string" ? input.path.trim() : "";
  if (!raw) return failure("path requis");
  const has = (k: string) => input[k] !== undefined;
  if (has("ranges") && ["offset", "limit", "sections", "heading_depth", "vision"].some(has))
    return failure("ranges ne se combine pas avec offset, limit, sections, heading_depth ou vision.");
  let path = await resolveToolPath(raw, root);
  if (!(await fileExists(projectPath, path))) {
    const { nearbyFiles, recovered } = await recoverNearbyFile(path, root);
    if (!recovered || !(await fileExists(projectPath, recovered))) return failure(notFoundText(raw, nearbyFiles, root, path));
    path = recovered;
  }

  const consent = { convId: context.convId };
  const bytesOf = (p: string) => readBytes(projectPath, p, consent);
  const ext = extOf(path);
  if (IMAGE_TYPES[ext]) return readImageOutcome(projectPath, path, { convId: context.convId, allowOversize: input.allow_oversize_image === true });
  // A csv asked by lines is read as the text it is.
  if (isDataPath(path) && !((ext === "csv" || ext === "tsv") && (has("offset") || has("limit") || has("ranges")))) {
    const readers = await dataReaders();
    let text: string;
    try {
      const file = await readers.readDataFile(projectPath, path, "profile", consent);
      text = (await readers.profileDataFileOffThread(path, file.bytes, { sidecars: file.sidecars, fileSize: file.size })).text;
    } catch (err) {
      return failure(errText(err));
    }
    registerReadFile(context.convId, path);
    return { output: text, isError: false };
  }
  // The reader's texts are answers to read, not failures: they tell how to read the file otherwise.
  if (isPdfPath(path) && input.vision === true)
    return { output: (await (await documentReaders()).visionReadingText(path, baseName(path), context.apiKey ?? null, bytesOf)).output, isError: false };

  let text: string;
  let frame = PLAIN;
  const isDocument = isDocumentPath(path);
  if (isDocument) {
    const reading = await (await documentReaders()).readDocumentForTool(path, bytesOf);
    if (reading.failed !== undefined) return { output: reading.failed, isError: false };
    text = reading.content;
    frame = { header: reading.header, hint: reading.hint };
  } else {
    text = await readText(projectPath, path, consent);
  }
  // What the conversation has read it may later attach to a mail draft.
  registerReadFile(context.convId, path);

  const lines = text.split(/\r?\n/);
  if (has("ranges")) return readFileRanges(path, lines, input.ranges, frame);
  if (has("heading_depth") || has("sections")) {
    if (!isDocument && extOf(path) !== "md") return failure(MARKDOWN_ONLY_TEXT);
    return markdownRead(path, text, input);
  }
  if (wantsAutoOutline(path, text, input)) return { output: autoOutline(path, text), isError: false };
  const hasOffset = has("offset");
  const hasLimit = has("limit");
  if (!hasOffset && !hasLimit && CODE_EXT.has(ext) && text.length > 50_000 && text.length > toolResultBudget(input).chars)
    return {
      output: [
        `[read_file refusé · gros fichier code] ${path} : ${lines.length} lignes, ${text.length} caractères.`,
        "",
        "DENIAL — lecture intégrale non envoyée pour éviter de saturer le contexte.",
        "Utilise search_files (pattern/glob) pour localiser les symboles, puis read_file({path, offset, limit}) sur la plage utile.",
        "",
        "read_file({path, max_output_tokens: N}) reste possible, N clampé à 25000 — au-delà, seules les plages montrent tout.",
      ].join("\n"),
      isError: false,
    };
  const layered = !hasOffset && !hasLimit ? layeredWindow(path, text) : null;
  const offset = Math.max(0, Math.floor(Number(input.offset) || 0));
  const limit = Math.min(MAX_LINES, Math.max(1, Math.floor(layered?.limit ?? (Number(input.limit) || MAX_LINES))));
  const shown = lines.slice(offset, offset + limit);
  return {
    output:
      `${frame.header}${layered?.header ?? ""}${path} (${shown.length} lignes affichées sur ${lines.length})\n${numberLines(shown, offset)}` +
      `${layered?.footer ?? ""}${frame.hint}`,
    isError: false,
  };
}

export async function editFileTool({ input, projectPath, root, context }: ExecutorArgs): Promise<ToolOutcome> {
  const consent = { convId: context.convId };
  const plan = await planEdit(input, projectPath, root, consent);
  if (!plan.ok) return failure(plan.error);
  const { path, firstLine, total, text } = plan;
  const specs = plan.steps;
  await writeText(projectPath, path, text, consent);
  if (specs.length > 1) return { output: `${path} édité L${firstLine} (${specs.length} éditions groupées, ${total} remplacement(s))`, isError: false };
  return { output: `${path} édité L${firstLine}${total > 1 ? `+${total}` : ""} (${total} remplacement(s))`, isError: false };
}

interface ListEntry {
  path: string;
  is_dir?: boolean;
  /** On the last entry of a listing the back end cut at its limit, when more entries matched. */
  truncated?: boolean;
}

const IMAGE_HINT =
  "Astuce : pour lire/analyser une image (.png/.jpg/.jpeg/.gif/.webp), appelle directement read_file dessus — l'analyse vision est intégrée.";

// The back end's cap on a listing: `limit` up to 500.
const LISTING_MAX = 500;

export function cappedListingText(shown: number): string {
  return `Liste coupée à ${shown} entrées (les plus récentes d’abord) : d’autres fichiers correspondent. Affiner \`pattern\` ou \`path\`${shown < LISTING_MAX ? `, ou passer \`limit\` (au plus ${LISTING_MAX})` : ""}.`;
}

export async function listFilesTool(args: ExecutorArgs): Promise<ToolOutcome> {
  const input = args.input;
  const searchRoot = await listingRoot(args);
  const pattern = typeof input.pattern === "string" ? input.pattern : "**/*";
  const query = (p: string, limit: unknown) =>
    invoke<ListEntry[]>("list_files_glob", {
      args: { project_path: searchRoot, pattern: p, limit: limit ?? null, include_dirs: input.include_dirs === true, case_sensitive: input.case_sensitive === true },
    });
  const entries = (await query(pattern, input.limit)) ?? [];
  const hasImage = (list: readonly ListEntry[]) => list.some((e) => !e.is_dir && IMAGE_TYPES[extOf(e.path)]);
  const hasData = entries.some((e) => !e.is_dir && isDataPath(e.path));
  if (entries.length)
    return {
      output:
        `${entries.length} fichier(s) — recherche dans : ${searchRoot}.\n${fileTreeText(entries)}` +
        (entries.at(-1)?.truncated === true ? `\n\n${cappedListingText(entries.length)}` : "") +
        (hasImage(entries) ? `\n\n${IMAGE_HINT}` : "") +
        (hasData ? `\n\n${DATA_FILES_HINT}` : ""),
      isError: false,
    };
  const last = pattern.split("/").pop() ?? "";
  const stem = last.replace(/\.[^.]*$/, "");
  if (stem && last !== "*" && last !== "**" && !/[*?[\]{}]/.test(stem)) {
    const near = (await query(`**/${stem}*`, 25)) ?? [];
    if (near.length)
      return {
        output:
          `Aucun fichier ne correspond exactement au motif "${pattern}".\nFichier(s) au nom proche (extension et casse ignorées) :\n${fileTreeText(near)}` +
          (hasImage(near) ? `\n\n${IMAGE_HINT}` : ""),
        isError: false,
      };
  }
  return { output: noMatchText(typeof input.pattern === "string" ? input.pattern : "", searchRoot), isError: false };
}

// One `search_files_grep` hit: `line` 0 marks a hit without a line (file-name mode, the skipped-files note).
interface GrepHit {
  path: string;
  line: number;
  content: string;
}

export async function searchFilesTool(args: ExecutorArgs): Promise<ToolOutcome> {
  const { input, projectPath } = args;
  const pattern = typeof input.pattern === "string" ? input.pattern : "";
  const searchRoot = await listingRoot(args, heavyResultsFolder() || null);
  const ctx = Number(input.context_chars);
  const contextChars = Number.isFinite(ctx) ? Math.min(100, Math.max(0, Math.round(ctx))) : 100;
  const answer = await invoke<{ hits: GrepHit[]; totalMatches: number; truncated: boolean; timedOut: boolean }>("search_files_grep", {
    args: {
      project_path: searchRoot,
      jail_path: projectPath,
      heavy_tool_results_path: heavyResultsFolder() || null,
      pattern,
      glob: input.glob ?? null,
      max_results: input.max_results ?? null,
      context_chars: contextChars,
      max_file_bytes: input.max_file_bytes ?? null,
      case_sensitive: input.case_sensitive === true,
    },
  });
  const hits = answer?.hits ?? [];
  if (!hits.length) return { output: noHitText(pattern, searchRoot), isError: false };
  const total = Number.isFinite(answer.totalMatches) ? answer.totalMatches : hits.length;
  return { output: searchListingText({ hits, totalMatches: total, timedOut: answer.timedOut === true }, searchRoot, searchContextNote(contextChars)), isError: false };
}

export async function peekTool(args: ExecutorArgs): Promise<ToolOutcome> {
  const overview = await invoke<ProjectOverview>("peek_project", { args: { project_path: await listingRoot(args) } });
  const convId = args.context.convId;
  const messages = (convId ? chatPorts.tabs.getStoreByConvId(convId)?.messages : null) ?? [];
  const seen = overviewAlreadyRead(messages, overview.memory_file?.path ?? null);
  return { output: projectOverviewText(overview, { ...seen, forceRead: args.input.force_read === true }), isError: false };
}
