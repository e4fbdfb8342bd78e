// Whether a project already has a Velmora memory, and the documentation section of the
// project context that tells the agent how to use and keep that memory.
import { errorText } from "./contextLoads";
import { collectDocs, docsForbiddenUnder, docsReadFailedUnder, isNotFoundError } from "./docsCatalog";
import type { DocEntry } from "./docFormat";
import { isInside, loadInstructionFiles } from "./instructionFiles";
import { joinPath, listProjectDir, readText } from "./fileBridge";
import type { DetailMark } from "./marks";

export type MemoryStatus = "fresh" | "existing" | "unavailable";

const MEMORY_PROBE_LIMIT = 40;
const TAGGED = /^(vlm_ref@|vlm_log@|velmora@)/;

export async function memoryStatus(projectPath: string): Promise<MemoryStatus> {
  if (!projectPath.trim()) return "fresh";
  let budget = MEMORY_PROBE_LIMIT;
  let failed = false;
  const noteError = (err: unknown) => {
    if (!isNotFoundError(err)) failed = true;
  };
  const doc = joinPath(projectPath, "doc");
  for (const [folder, needsTag] of [
    [joinPath(doc, "ref"), false],
    [joinPath(doc, "log"), false],
    [doc, true],
  ] as const) {
    if (budget <= 0) break;
    let entries;
    try {
      entries = await listProjectDir(projectPath, folder);
    } catch (err) {
      noteError(err);
      continue;
    }
    for (const e of entries) {
      if (budget <= 0) break;
      if (e.isDirectory || !e.name.toLowerCase().endsWith(".md")) continue;
      budget -= 1;
      if (!needsTag) return "existing";
      try {
        const first = (await readText(projectPath, joinPath(folder, e.name))).split(/\r?\n/, 1)[0] ?? "";
        if (TAGGED.test(first)) return "existing";
      } catch (err) {
        noteError(err);
      }
    }
  }
  return failed ? "unavailable" : "fresh";
}

export interface DocRef {
  filename: string;
  subject: string;
}

export interface MemoryBlockResult {
  block: string;
  /** The catalog could not be read at all: the model is told its content is unknown. */
  unavailable: boolean;
  empty: boolean;
  refs: DocRef[];
  recentLogs: DocRef[];
  totalLogs: number;
  /** The refs, as the tab's injected documents. */
  injectedDocs: DocEntry[];
}

const SHARED_RULE =
  "Retenir une information est une action sur les fichiers : appelle create_file ou edit_file pour écrire la ref sous doc/ref/ et son entrée dans doc/_INDEX.md avant de conclure. Une annonce d'écriture ne réalise pas cette action. Ne crée pas la ref à la racine. Si l'écriture échoue, dis ce qui bloque sans prétendre avoir mémorisé. À une question sur Velmora, réponds en deux phrases simples : c'est la mémoire du projet, conservée dans des fichiers et relue aux prochaines sessions. Explique son utilité sans justification de ton vocabulaire, excuses, tableau ni nuances non demandées. Réponds directement à la question, même formulée comme un reproche : ne commente pas qui a employé le nom, ne corrige pas ce présupposé et ne commence pas par « je ne l'ai pas nommé » ou une défense de ta réponse précédente.";
const POINTER_RULE =
  "Le fichier d'instructions (`CLAUDE.md`, `AGENTS.md`) ne porte qu'un pointeur vers `doc/_INDEX.md`, jamais le savoir lui-même.";

export function unreadableBlock(forbidden: boolean): string {
  return [
    "## Documentation du projet — lecture impossible",
    "",
    "La mémoire Velmora du projet n’a pas pu être lue. Son contenu est inconnu.",
    "Ne conclus pas que le projet est sans documentation et ne propose pas de la recréer.",
    forbidden ? "Cause : l’app ne lit que sous le dossier personnel de l’utilisateur. Dis-le-lui." : "Signale cette limite à l’utilisateur.",
  ].join("\n");
}

function refTemplate(doc: string): string {
  return [
    `Gabarit d'une ref (\`${doc}/ref/UPPER_SNAKE_CASE.md\`) :`,
    "- ligne 1 : `vlm_ref@0.7.0 · created: AAAA-MM-JJ du jour · updated: AAAA-MM-JJ du jour · doc_version: 1.0.0 · type: Reference · status: Active · category: <domaine> · keywords: [3 à 8 mots]` ;",
    "- L1 : une ligne vide, puis `- **subject:** <titre court>` et `- **doc_brief:** <1 ou 2 phrases>`, puis une ligne `---` ;",
    "- L2 : `# Summary` avec `## Objective` et `## Key points`, puis une ligne `---` ;",
    "- L3 : `# Details`, et en dernier `## Changelog` avec un tableau `| Date | Change |` dont la première ligne est la date de création et « Création initiale ».",
    `Gabarit d'un log (\`${doc}/log/AAAA-MM-JJ_<sujet>.md\`) : ligne 1 \`vlm_log@0.7.0 · date: AAAA-MM-JJ du jour · type: Doc · status: Done · category: <domaine> · keywords: [3 à 8 mots]\`, le même L1, puis L2 \`# Summary\` avec \`## Objective\`, \`## Problem\`, \`## Solution\`.`,
  ].join("\n");
}

const INDEX_FORMAT = "deux tableaux « | Document | Sujet | Statut | », les refs puis les logs, une ligne par document avec son chemin entre backticks, son sujet et son statut";

function noStructureBlock(doc: string): string {
  return [
    "## Documentation du projet — aucune structure Velmora détectée",
    "",
    `⚠️ Ce projet n'a pas encore de mémoire Velmora : ni refs (\`${doc}/ref/*.md\`, le savoir vivant du projet), ni logs (\`${doc}/log/AAAA-MM-JJ_*.md\`, ses sessions).`,
    "Velmora est la méthode de mémoire de projet de Zentrova : des fichiers Markdown sous doc/ que tu relis au début de chaque session et que tu tiens à jour en travaillant.",
    "",
    SHARED_RULE,
    "",
    `Quand l'utilisateur demande de retenir, noter, garder ou documenter quelque chose, écris-le toi-même dans Velmora sans attendre de commande : une ref \`${doc}/ref/UPPER_SNAKE_CASE.md\` par sujet et sa ligne dans \`${doc}/_INDEX.md\` (${INDEX_FORMAT}).`,
    POINTER_RULE,
    "Ta réponse dit en mots simples ce qui a été retenu et où (« la mémoire du projet, relue à chaque session ») ; quand tu nommes Velmora, explique-le par ce qu'il fait.",
    "",
    refTemplate(doc),
    "",
    "Une documentation existante ailleurs (`docs/`, `wiki/`, README) se lit et se met à jour sur place : ne la copie ni ne la déplace sans accord.",
    "Initialiser, organiser ou documenter tout le projet, ou migrer une documentation vers Velmora, ne s'improvise pas : propose « /memory ».",
    "La documentation produit de Zentrova se lit avec `read_product_docs`.",
    "Une demande dictée suit exactement les mêmes règles qu'une demande tapée.",
  ].join("\n");
}

function memoryBlock(doc: string, refs: string[], logs: string[], totalLogs: number): string {
  const older = totalLogs > logs.length;
  const lines = [
    "## Documentation du projet",
    "",
    SHARED_RULE,
    "",
    "Ce projet a une mémoire Velmora qui décrit son architecture, ses conventions, ses pièges connus et son activité récente.",
    "Repère les documents liés à la question et lis-les avec l'outil `read_file` AVANT d'explorer le code.",
    `Entretiens-la pendant le travail, sans attendre « /checkout » ni qu'on te le demande : quand le travail change un fait que décrit une ref, mets cette ref à jour DANS LE MÊME TOUR (relis-la en entier d'abord, incrémente \`updated\` et \`doc_version\`, ajoute une ligne au changelog) ou crée la ref manquante au format des refs existantes, indexée dans \`${doc}/_INDEX.md\`.`,
    `Une décision ou une session notable ajoute un log daté \`${doc}/log/AAAA-MM-JJ_<sujet>.md\` (ligne 1 \`vlm_log@0.7.0 · date: … · type: Doc · status: Done · category: … · keywords: […]\`, L1 subject et doc_brief, L2 \`# Summary\` avec \`## Objective\`, \`## Problem\`, \`## Solution\`) ; un log ne se réécrit jamais.`,
    POINTER_RULE,
    "",
    `### Refs disponibles (${refs.length} — mémoire stable)`,
    ...refs.map((p) => `- \`${p}\``),
    "",
    `### Logs récents (${older ? `${logs.length} derniers sur ${totalLogs}` : logs.length} — activité, décisions)`,
    ...logs.map((p) => `- \`${p}\``),
  ];
  if (older) lines.push("", `_Logs plus anciens : explorer \`${doc}/log/\` via \`list_files\` ou \`read_file\`._`);
  return lines.join("\n");
}

function relativeTo(path: string, projectPath: string): string {
  if (!projectPath || !isInside(path, projectPath)) return path;
  return path.replace(/\\/g, "/").slice(projectPath.replace(/\\/g, "/").replace(/\/+$/, "").length + 1);
}

const docRef = (e: DocEntry): DocRef => ({ filename: e.filename, subject: e.meta.subject || e.filename });

const RECENT_LOGS = 5;

/** The memory block from an already collected catalog (null: the collection itself failed). */
export function memoryBlockFromCatalog(catalog: DocEntry[] | null, docFolder: string, projectPath: string): MemoryBlockResult {
  const failed = docsReadFailedUnder(docFolder);
  const unreadable = unreadableBlock(docsForbiddenUnder(docFolder));
  const none = { refs: [], recentLogs: [], totalLogs: 0, injectedDocs: [] };
  if (catalog === null || (failed && !catalog.length)) return { block: unreadable, unavailable: true, empty: true, ...none };
  const refs = catalog.filter((e) => e.kind === "refdoc");
  const logs = catalog.filter((e) => e.kind === "log");
  const recent = logs.slice(0, RECENT_LOGS);
  const doc = relativeTo(docFolder, projectPath);
  if (!refs.length && !recent.length) return { block: noStructureBlock(doc), unavailable: false, empty: true, ...none };
  let block = memoryBlock(
    doc,
    refs.map((e) => relativeTo(e.filepath, projectPath)),
    recent.map((e) => relativeTo(e.filepath, projectPath)),
    logs.length,
  );
  if (failed) block += "\n\n" + unreadable;
  return { block, unavailable: false, empty: false, refs: refs.map(docRef), recentLogs: recent.map(docRef), totalLogs: logs.length, injectedDocs: refs };
}

export async function buildMemoryBlock(
  docFolder: string,
  projectPath: string,
  logLimit = RECENT_LOGS,
  marks?: DetailMark[],
): Promise<MemoryBlockResult> {
  let catalog: DocEntry[] | null;
  try {
    catalog = await collectDocs(docFolder, marks, "buildDocsCatalog", logLimit);
  } catch (err) {
    console.warn("[docs-catalog] collection failed:", errorText(err));
    catalog = null;
  }
  return memoryBlockFromCatalog(catalog, docFolder, projectPath);
}

export interface ProjectContext {
  docs: DocEntry[];
  userContext: string;
  injectedDocs: DocEntry[];
  contextFileCount: number;
}

export async function loadProjectContext(projectPath: string): Promise<ProjectContext> {
  const docFolder = joinPath(projectPath, "doc");
  const [files, catalog] = await Promise.all([
    loadInstructionFiles(projectPath).catch((err) => {
      console.warn("[context-files] load failed:", errorText(err));
      return null;
    }),
    collectDocs(docFolder, undefined, "recoverStaleProject").catch((err) => {
      console.warn("[docs-catalog] collection failed:", errorText(err));
      return null;
    }),
  ]);
  const memory = memoryBlockFromCatalog(catalog, docFolder, projectPath);
  const userContext = [files?.block ?? "", memory.block]
    .map((b) => b.trim())
    .filter(Boolean)
    .join("\n\n");
  return { docs: catalog ?? [], userContext, injectedDocs: memory.injectedDocs, contextFileCount: files?.files.length ?? 0 };
}

const worktreeParts = (path: string): { project: string; worktree: string | null } => {
  const parts = path.replace(/\\/g, "/").replace(/\/+$/, "").split("/");
  const i = parts.findIndex((p, k) => k > 0 && p === ".claude" && parts[k + 1] === "worktrees" && !!parts[k + 2]);
  if (i > 0) return { project: parts[i - 1]!, worktree: parts[i + 2]! };
  return { project: parts.at(-1) || path, worktree: null };
};

/** The project folder's name; a path inside project/.claude/worktrees/<name> is labelled by the project. */
export const projectLabel = (path: string): string => worktreeParts(path).project;

/** A worktree shown as "<project> · <worktree>"; other paths as their project label. */
export function worktreeLabel(path: string): string {
  const { project, worktree } = worktreeParts(path);
  return worktree ? `${project} · ${worktree}` : project;
}
