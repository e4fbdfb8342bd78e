// The user context of the first user message of an agent conversation: product help, the
// project's instruction files, its documentation catalog, saved databases, the skills
// catalogue, or a block that says no project is open.
import { isPerfToggleOn } from "$lib/tuning";
import { DEFAULT_SYSTEM } from "$features/agent";
import { createSystemMessage, joinParts, type TranscriptMessage } from "$features/chat";
import {
  DOCS_DENIED_TEXT,
  DOCS_FORBIDDEN_TEXT,
  buildMemoryBlock,
  docsForbiddenUnder,
  errorText,
  instructionFilesDenial,
  loadInstructionFiles,
} from "$features/project-context";
import { projectFolderName } from "$features/projects";
import { services } from "./services";
import { launchBindings, launchFor, unbindLaunch } from "./launches";
import { SHARED_LAUNCH_BUSY, SHARED_LAUNCH_EXPIRED } from "./texts";
import type { FirstTurnMarks, FirstTurnOptions, SharedLaunchOptions, TurnSendContext } from "./types";

const SKILLS_WAIT_MS = 3000;
const RECENT_PROJECTS = 8;
const CATALOG_LOGS = 5;

const frenchNumber = (n: number): string => new Intl.NumberFormat("fr-FR").format(n);
const plural = (n: number) => (n > 1 ? "s" : "");

export function userFoldersLine(folders: readonly string[]): string {
  return folders.length ? `Bureau, Documents et Téléchargements de l'utilisateur, chemins exacts : ${folders.join(", ")} — n'en devine pas d'autre.` : "";
}

export function noProjectBlock(documentFolders: readonly string[], recentProjects: readonly string[]): string {
  const recent = recentProjects.slice(0, RECENT_PROJECTS);
  const folders = userFoldersLine(documentFolders);
  return [
    "<no_project>",
    "Aucun projet ouvert : outils fichier et terminal indisponibles,",
    "instructions du projet non chargées. Exception, SANS projet : un document",
    "(pdf, docx, xlsx…) sous Bureau, Documents ou Téléchargements, par son chemin",
    "absolu, se lit avec read_file et se modifie en place avec write_file, avec",
    "l’accord de l’utilisateur. N’ouvre pas de projet pour ça.",
    ...(folders ? [folders] : []),
    "Projets récents de l'utilisateur :",
    ...(recent.length ? recent.map((p) => `- ${projectFolderName(p)} : ${p}`) : ["Aucun projet récent."]),
    "Si la demande concerne un de ces projets, ouvre-le avec open_project",
    "(l’utilisateur valide) avant de conclure quoi que ce soit.",
    "</no_project>",
  ].join("\n");
}

/** The skills catalogue when the toggle is on and it loads in time, else null. */
export async function skillsCatalogueWithin(projectPath: string, ms = SKILLS_WAIT_MS): Promise<string | null> {
  if (!isPerfToggleOn("perf_model_skills_catalog")) return null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<null>((resolve) => (timer = setTimeout(() => resolve(null), ms)));
  try {
    return await Promise.race([services.skillsCatalogueBlock(projectPath).catch(() => null), late]);
  } finally {
    clearTimeout(timer);
  }
}

const withExtra = (system: string, extra: string) => `${system}\n\n${extra}`;

export async function buildFirstTurnContext(ctx: TurnSendContext, options: FirstTurnOptions): Promise<FirstTurnMarks> {
  const store = ctx.store;
  const extra = options.autoSystemExtra?.trim() ? options.autoSystemExtra : null;
  const marks: FirstTurnMarks = {};
  if (!options.isFirstUserMessage || store.executionMode !== "agent") {
    if (extra) store.systemPrompt = withExtra(store.systemPrompt || DEFAULT_SYSTEM, extra);
    return marks;
  }
  const notice = (text: string, opts: Parameters<typeof createSystemMessage>[1] = {}) => {
    store.messages = [...store.messages, createSystemMessage(text, opts)];
    marks.firstSystemNoticeAt ??= Date.now();
  };
  const projectPath = ctx.projectPath;
  const parts: string[] = [services.productHelpBlock()];

  await services.isWelcomeProject(projectPath).catch(() => false);
  marks.welcomeProbeDoneAt = Date.now();

  if (projectPath) {
    try {
      const files = await loadInstructionFiles(projectPath, null, options.detailMarks);
      if (files) {
        parts.push(files.block);
        const tokens = files.files.reduce((sum, f) => sum + f.estimatedTokens, 0);
        const d = files.dedupedFiles.length;
        const dedup = d ? ` · ${d} dédupliqué${plural(d)} (non injecté${plural(d)})` : "";
        notice(`🧠 Contexte injecté : ${files.files.length} fichier${plural(files.files.length)} · ~${frenchNumber(tokens)} tokens${dedup}`, {
          contextFiles: [
            ...files.files.map((f) => ({ path: f.path, chars: f.chars, estimatedTokens: f.estimatedTokens })),
            ...files.dedupedFiles.map((f) => ({
              path: f.path,
              chars: f.chars,
              estimatedTokens: f.estimatedTokens,
              skipped: true,
              skippedReason: f.reason,
              keptPath: f.keptPath,
            })),
          ],
        });
      }
    } catch (err) {
      console.warn("[chat] claude.md injection failed:", err);
    }
  }
  marks.claudeMdDoneAt = Date.now();

  const denial = projectPath ? instructionFilesDenial(projectPath) : null;
  if (denial) {
    const reason =
      denial === "scope" ? "CLAUDE.md et AGENTS.md du projet non lus (hors dossier personnel)." : "CLAUDE.md et AGENTS.md du projet non lus (lecture refusée).";
    parts.push(`## Mémoire projet non lue\n\n${reason}`);
    notice(reason);
  }

  if (ctx.docFolder) {
    try {
      const memory = await buildMemoryBlock(ctx.docFolder, projectPath, CATALOG_LOGS, options.detailMarks);
      parts.push(memory.block);
      store.injectedDocs = memory.injectedDocs;
      if (memory.unavailable) notice(docsForbiddenUnder(ctx.docFolder) ? DOCS_FORBIDDEN_TEXT : DOCS_DENIED_TEXT);
      else if (!memory.empty) {
        const r = memory.refs.length;
        const l = memory.recentLogs.length;
        const tokens = Math.ceil(memory.block.length / 4);
        notice(`📚 Catalogue doc listé : ${r} ref${plural(r)} + ${l} log${plural(l)} récent${plural(l)} · ~${frenchNumber(tokens)} tokens (lecture à la demande via read_file)`);
      }
    } catch (err) {
      console.warn("[chat] docs catalog build failed:", err);
    }
    marks.docsCatalogDoneAt = Date.now();
  }

  const databases = await services.savedDatabasesBlock().catch(() => "");
  if (databases.trim()) parts.push(databases);

  if (!projectPath) {
    const folders = await services.userDocumentFolders().catch(() => []);
    parts.push(noProjectBlock(folders, services.recentProjects()));
  }

  const skills = await skillsCatalogueWithin(projectPath);
  if (skills) parts.push(skills);

  if (extra) store.systemPrompt = withExtra(DEFAULT_SYSTEM, extra);
  store.userContext = joinParts(...parts);
  return marks;
}

interface SharedContext {
  notices: TranscriptMessage[];
  systemPrompt: string;
  userContext: string;
  injectedDocs: unknown[];
}

// Variants of one launch build their first-turn context once. Bindings say which conversations
// still wait for it; only an entry no conversation waits for may be evicted, and its id never rebuilds.
const MAX_SHARED_LAUNCHES = 32;
const MAX_EXPIRED_LAUNCHES = 4_096;
const sharedLaunches = new Map<string, { launchId: string; ready: Promise<SharedContext> }>();
const expiredLaunches = new Set<string>();

const launchKey = (launchId: string, projectPath: string) => `${launchId}\u0000${projectPath.replace(/\\/g, "/").replace(/\/$/, "")}`;
const deepCopy = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

function makeRoomForLaunch(): void {
  if (sharedLaunches.size < MAX_SHARED_LAUNCHES) return;
  const bound = new Set(launchBindings.values());
  const evictable = [...sharedLaunches].find(([, entry]) => !bound.has(entry.launchId));
  if (!evictable || expiredLaunches.size >= MAX_EXPIRED_LAUNCHES) throw new Error(SHARED_LAUNCH_BUSY);
  sharedLaunches.delete(evictable[0]);
  expiredLaunches.add(evictable[1].launchId);
}

/** The first-turn context computed once per multi-variant launch and copied into each variant. */
export async function sharedLaunchContext(ctx: TurnSendContext, options: SharedLaunchOptions): Promise<FirstTurnMarks> {
  const store = ctx.store;
  const launchId = options.launchId || (store.convId ? launchFor(store.convId) : null);
  if (!launchId || !options.isFirstUserMessage || store.executionMode !== "agent") return buildFirstTurnContext(ctx, options);
  const key = launchKey(launchId, ctx.projectPath);
  const existing = sharedLaunches.get(key);
  try {
    if (existing) {
      const shared = deepCopy(await existing.ready);
      store.systemPrompt = shared.systemPrompt;
      store.userContext = shared.userContext;
      store.injectedDocs = shared.injectedDocs;
      const copies = shared.notices.map((n) =>
        createSystemMessage(n.content, {
          ephemeral: n.ephemeral === true,
          action: n.systemAction as string | undefined,
          tone: n.systemActionTone as string | undefined,
          actionLabel: n.systemActionLabel as string | undefined,
          contextFiles: n.contextFiles,
        }),
      );
      store.messages = [...store.messages, ...copies];
      return copies.length ? { firstSystemNoticeAt: Date.now() } : {};
    }
    if (expiredLaunches.has(launchId)) throw new Error(SHARED_LAUNCH_EXPIRED);
    makeRoomForLaunch();
    const before = store.messages.length;
    let marks: FirstTurnMarks = {};
    const ready = (async () => {
      marks = await buildFirstTurnContext(ctx, options);
      return deepCopy({
        notices: store.messages.slice(before).filter((m) => m.type === "system"),
        systemPrompt: store.systemPrompt,
        userContext: store.userContext,
        injectedDocs: store.injectedDocs,
      });
    })();
    const entry = { launchId, ready };
    sharedLaunches.set(key, entry);
    try {
      await ready;
    } catch (err) {
      if (sharedLaunches.get(key) === entry) sharedLaunches.delete(key);
      console.warn("[chat] shared launch context failed:", errorText(err));
      throw err;
    }
    return marks;
  } finally {
    if (store.convId) unbindLaunch(store.convId);
  }
}

export function resetSharedLaunchesForTests(): void {
  sharedLaunches.clear();
  launchBindings.clear();
  expiredLaunches.clear();
}
