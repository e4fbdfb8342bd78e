// The loaded skill catalogue of the page: one load at a time per project, kept current by
// watching the skill folders, offered to the model as one block and read through `read_skill`.
import { isPerfToggleOn, CFG_CHANGED_EVENT, resetPerfToggleCache } from "$lib/tuning";
import { watch as shellWatch, type FsChange } from "$shell/fs";
import { clearSkillDirCache, resolvedSkillDirs, type ResolvedSkillDir } from "./dirs";
import { bridgeSkillFiles, loadSkillCatalog, readSkillBody, type SkillFiles } from "./catalogue";
import { SKILLS_WAIT_LIMIT_MS, isSkillCatalogLoaded, modelSkills, skillsStore } from "./state";

export { SKILLS_WAIT_LIMIT_MS, isSkillCatalogLoaded, skillsStore, modelSkills, buildAvailableSkillsBlock, type SkillsStore } from "./state";

export const SKILLS_POLL_MS = 5_000;
const WATCH_DELAY_MS = 300;

/** What the store stands on; tests swap in temporary folders and a fake watch. */
export interface SkillsEnvironment {
  dirs(projectPath: string): Promise<ResolvedSkillDir[]>;
  files(projectPath: string): SkillFiles;
  watch(paths: string[], onChange: (changes: FsChange[]) => void, delayMs: number): Promise<() => void>;
  hidden(): boolean;
}

const defaultEnvironment: SkillsEnvironment = {
  dirs: (projectPath) => resolvedSkillDirs(projectPath),
  files: bridgeSkillFiles,
  watch: (paths, onChange, delayMs) => shellWatch(paths, onChange, { recursive: true, delayMs }),
  hidden: () => globalThis.document?.visibilityState === "hidden",
};
let env: SkillsEnvironment = defaultEnvironment;

export function setSkillsEnvironmentForTests(next: Partial<SkillsEnvironment> | null): void {
  env = next ? { ...defaultEnvironment, ...next } : defaultEnvironment;
  Object.assign(skillsStore, { catalog: [], loaded: false, projectKey: null, signature: null, failedSignature: null, inFlight: null });
}

/** Logs the first of a run of identical failures, counts the rest, and says so once the run ends. */
function onceLogger(prefix: string) {
  let last: string | null = null;
  let silenced = 0;
  return {
    fail(err: unknown) {
      const message = err instanceof Error ? err.message : String(err);
      if (message === last) {
        silenced++;
        return;
      }
      last = message;
      silenced = 0;
      console.warn(`${prefix} (log-once : occurrences identiques suivantes silencieuses)`, err);
    },
    ok() {
      if (silenced) console.info(`${prefix.replace(/ échec.*$| hot reload.*$/, "")} ${silenced} erreur(s) identique(s) silencieuse(s)`);
      last = null;
      silenced = 0;
    },
  };
}
const loadLog = onceLogger("[skillsStore] échec chargement catalog:");
const checkLog = onceLogger("[skillsStore] hot reload check failed:");

export async function ensureSkillCatalog(projectPath: string, force = false): Promise<boolean> {
  for (;;) {
    if (!force && isSkillCatalogLoaded(projectPath)) return true;
    if (!skillsStore.inFlight) break;
    await skillsStore.inFlight.catch(() => false);
    // A forced load runs again after the one it waited for; an unforced one may now be served.
    if (!force) continue;
    if (!skillsStore.inFlight) break;
  }
  const load = (async () => {
    try {
      const [catalog, signature] = await Promise.all([loadSkillCatalog(projectPath, { dirs: await env.dirs(projectPath), files: env.files(projectPath) }), skillsSignature(projectPath)]);
      Object.assign(skillsStore, { catalog, projectKey: projectPath, signature, failedSignature: null });
      loadLog.ok();
      return true;
    } catch (err) {
      loadLog.fail(err);
      return false;
    } finally {
      skillsStore.loaded = true;
    }
  })();
  skillsStore.inFlight = load;
  try {
    return await load;
  } finally {
    if (skillsStore.inFlight === load) skillsStore.inFlight = null;
  }
}

export async function waitSkillCatalog(projectPath: string, limitMs = SKILLS_WAIT_LIMIT_MS): Promise<boolean> {
  if (isSkillCatalogLoaded(projectPath)) return true;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<false>((resolve) => (timer = setTimeout(() => resolve(false), limitMs)));
  const loading = (async () => {
    if (skillsStore.inFlight) await skillsStore.inFlight.catch(() => false);
    return ensureSkillCatalog(projectPath);
  })();
  try {
    return (await Promise.race([loading, late])) && isSkillCatalogLoaded(projectPath);
  } finally {
    clearTimeout(timer);
  }
}

/** One line per resolved folder telling its files' names, times and sizes. */
export async function skillsSignature(projectPath: string): Promise<string> {
  const dirs = await env.dirs(projectPath);
  const files = env.files(projectPath);
  const lines = await Promise.all(
    dirs.map(async (folder) => {
      const dir = folder.dir;
      try {
        if (!(await files.exists(dir))) return `${dir}:missing`;
        const listing = await files.list(dir);
        const items = await Promise.all(
          folder.commands
            ? listing
                .filter((e) => e.isFile && e.name.endsWith(".md"))
                .map(async (e) => {
                  const s = await files.stat(`${dir}/${e.name}`);
                  return `${e.name}:${s.mtime}:${s.size}`;
                })
            : listing
                .filter((e) => e.isDirectory)
                .map(async (e) => {
                  const path = `${dir}/${e.name}/SKILL.md`;
                  try {
                    if (!(await files.exists(path))) return `${e.name}:none`;
                    const s = await files.stat(path);
                    return `${e.name}:${s.mtime}:${s.size}`;
                  } catch {
                    return `${e.name}:err`;
                  }
                }),
        );
        return `${dir}:${items.sort().join("|")}`;
      } catch {
        return `${dir}:err`;
      }
    }),
  );
  return lines.join("\n");
}

interface Watcher {
  projectPath: string;
  pollMs: number;
  stop(): void;
}
let current: Watcher | null = null;
// Setups run one after another so two starts never leave two sets of watchers.
let setupChain: Promise<void> = Promise.resolve();

export function startSkillsWatcher(projectPath: string, pollMs = SKILLS_POLL_MS): () => void {
  current?.stop();
  let stopped = false;
  let checking = false;
  let debounce: ReturnType<typeof setTimeout> | undefined;
  let poll: ReturnType<typeof setInterval> | undefined;
  const unwatchers: Array<() => void> = [];

  async function check(): Promise<void> {
    if (checking || stopped) return;
    checking = true;
    try {
      const signature = await skillsSignature(projectPath);
      checkLog.ok();
      if (stopped) return;
      if (skillsStore.signature === null || skillsStore.projectKey !== projectPath) {
        if (skillsStore.projectKey === projectPath) skillsStore.signature = signature;
        return;
      }
      if (signature === skillsStore.signature || signature === skillsStore.failedSignature) return;
      const ok = await ensureSkillCatalog(projectPath, true);
      if (!ok) skillsStore.failedSignature = signature;
    } catch (err) {
      checkLog.fail(err);
    } finally {
      checking = false;
    }
  }
  const schedule = () => {
    clearTimeout(debounce);
    debounce = setTimeout(() => void check(), WATCH_DELAY_MS);
  };
  const startPolling = () => {
    void check();
    poll = setInterval(() => {
      if (!env.hidden()) void check();
    }, pollMs);
  };

  async function setup(): Promise<void> {
    if (!isPerfToggleOn("perf_skills_fs_watcher")) return startPolling();
    const dirs = await env.dirs(projectPath).catch(() => []);
    const files = env.files(projectPath);
    const existing: string[] = [];
    for (const d of dirs) if (await files.exists(d.dir).catch(() => false)) existing.push(d.dir);
    for (const dir of existing) {
      try {
        const unwatch = await env.watch([dir], schedule, WATCH_DELAY_MS);
        // A stop that came during the setup also ends what the setup made.
        if (stopped) unwatch();
        else unwatchers.push(unwatch);
      } catch (err) {
        console.warn("[skillsStore] watch failed, polling instead:", err);
      }
    }
    if (stopped) return;
    if (!unwatchers.length) startPolling();
  }

  const serial = isPerfToggleOn("perf_skills_watcher_lifecycle");
  const run = () => setup().catch((err) => console.warn("[skillsStore] watcher setup failed:", err));
  if (serial) setupChain = setupChain.then(run);
  else void run();

  const onCfgChanged = (event: Event) => {
    const key = (event as CustomEvent<{ key?: string }>).detail?.key;
    if (key !== "perf_skills_fs_watcher" && key !== "perf_skills_watcher_lifecycle") return;
    resetPerfToggleCache();
    startSkillsWatcher(projectPath, pollMs);
  };
  globalThis.addEventListener?.(CFG_CHANGED_EVENT, onCfgChanged);

  const watcher: Watcher = {
    projectPath,
    pollMs,
    stop() {
      if (stopped) return;
      stopped = true;
      clearTimeout(debounce);
      clearInterval(poll);
      for (const unwatch of unwatchers.splice(0)) unwatch();
      globalThis.removeEventListener?.(CFG_CHANGED_EVENT, onCfgChanged);
      if (current === watcher) current = null;
    },
  };
  current = watcher;
  return () => watcher.stop();
}

/** Settles once every pending watcher setup has run (tests and the settings panel). */
export const skillsWatcherSettled = (): Promise<void> => setupChain;

const SKILL_SEGMENT = /[\\/](skills|commands)(?=[\\/\s"'`]|$)/;

/** After a tool wrote into a skill folder, the catalogue is reloaded and the watcher restarted. */
export async function reloadSkillsAfterTool(input: Record<string, unknown>): Promise<void> {
  if (!current) return;
  const text = ["path", "file_path", "command"]
    .map((k) => input[k])
    .filter((v): v is string => typeof v === "string")
    .join(" ");
  if (!SKILL_SEGMENT.test(text)) return;
  const { projectPath, pollMs } = current;
  clearSkillDirCache();
  await ensureSkillCatalog(projectPath, true);
  startSkillsWatcher(projectPath, pollMs);
}

export const READ_SKILL_TEXTS = {
  disabled: "Catalogue modèle désactivé : active le réglage Performance ou utilise /nom.",
  noName: "Indique le name du skill dans le catalogue.",
  unavailable: "Catalogue skills non disponible : réessaie après son chargement.",
  absent: (name: string) => `Skill absent du catalogue courant : ${name}.`,
  userOnly: (name: string) => `Skill réservé à l’utilisateur : utilise /${name}.`,
} as const;

export class ReadSkillFailure extends Error {
  override name = "ReadSkillFailure";
}

export async function readSkillTool(input: Record<string, unknown>, projectPath: string): Promise<string> {
  if (!isPerfToggleOn("perf_model_skills_catalog")) throw new ReadSkillFailure(READ_SKILL_TEXTS.disabled);
  const name = typeof input.name === "string" ? input.name.trim() : "";
  if (!name) throw new ReadSkillFailure(READ_SKILL_TEXTS.noName);
  if (!(await ensureSkillCatalog(projectPath, true))) throw new ReadSkillFailure(READ_SKILL_TEXTS.unavailable);
  const entry = modelSkills(skillsStore.catalog).find((e) => e.name === name);
  if (!entry) throw new ReadSkillFailure(READ_SKILL_TEXTS.absent(name));
  if (entry.disableModelInvocation || entry.redirectTo) throw new ReadSkillFailure(READ_SKILL_TEXTS.userOnly(name));
  const args = typeof input.arguments === "string" ? input.arguments : "";
  const body = (await readSkillBody(entry.skillPath, entry.projectRoot, env.files(entry.projectRoot ?? projectPath))).split("$ARGUMENTS").join(args);
  return `Skill ${name}\nSource : ${entry.skillPath}\nFichiers annexes : relatifs à ce fichier.\n\n${body}`;
}
