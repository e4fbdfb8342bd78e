// The autonomous task-list mode: one state per page, kept in page storage, mirrored into a
// Markdown file of the project, and read by the agent loop (progress, current task, reminder).
import { invoke } from "$lib/bridge";
import { joinPath, writeText } from "$features/project-context";
import { clockText } from "$features/timeline";

export interface AutoTask {
  num: number;
  text: string;
  done: boolean;
  recurring?: boolean;
}

export interface KeAutoState {
  active: boolean;
  objective: string;
  tasks: AutoTask[];
  notes: string;
  paused: boolean;
  filename: string;
  bootstrapPending: boolean;
  validated: boolean;
}

export interface KeAutoSnapshot {
  objective: string;
  currentTask: string | null;
  remaining: number;
  exitCondition: string | null;
  validated: boolean;
}

export const KE_AUTO_KEY = "zentrova.keAuto";

const defaults = (): KeAutoState => ({
  active: false,
  objective: "",
  tasks: [],
  notes: "",
  paused: false,
  filename: "",
  bootstrapPending: false,
  validated: false,
});

type Storage = Pick<globalThis.Storage, "getItem" | "setItem" | "removeItem">;
const pageStorage = (): Storage | null => (typeof localStorage === "undefined" ? null : localStorage);

function load(storage: Storage | null): KeAutoState {
  try {
    const raw = storage?.getItem(KE_AUTO_KEY);
    if (!raw) return defaults();
    const stored = JSON.parse(raw) as Record<string, unknown>;
    if (!stored || typeof stored !== "object" || Array.isArray(stored)) return defaults();
    delete stored.autoTurns;
    const merged = { ...defaults(), ...stored } as KeAutoState;
    merged.tasks = Array.isArray(merged.tasks) ? merged.tasks.filter((t) => t && typeof t.num === "number" && typeof t.text === "string") : [];
    return merged;
  } catch {
    return defaults();
  }
}

/** The task-list file's name for a conversation: only letters, digits, `_` and `-` kept. */
export const taskListFileName = (convId: string | null | undefined): string =>
  `-running_tasklist_${(convId || "main").replace(/[^A-Za-z0-9_-]/g, "_")}.md`;

export function taskListFileText(processId: number | string, objective: string, tasks: readonly AutoTask[], notes: string): string {
  return [
    `<!-- pid:${processId} -->`,
    "# Running Tasklist",
    "",
    `> Objectif : ${objective}`,
    "",
    "## Tâches",
    "",
    ...tasks.map((t) => `- [${t.done ? "x" : " "}] ${t.num}. ${t.text}`),
    "",
    "## Notes",
    "",
    notes,
    "",
  ].join("\n");
}

/** Automatic continuations one run of the mode may take. */
export const KE_AUTO_STEP_BUDGET = 50;

export function createKeAutoStore(storage: Storage | null = pageStorage()) {
  let state = load(storage);
  // Kept in memory only: a reload gives the run a fresh budget.
  let steps = 0;
  const save = () => {
    try {
      if (!state.active && !state.tasks.length) storage?.removeItem(KE_AUTO_KEY);
      else storage?.setItem(KE_AUTO_KEY, JSON.stringify(state));
    } catch (err) {
      console.warn("[ke-auto] sauvegarde impossible:", err);
    }
  };
  const set = (patch: Partial<KeAutoState>) => {
    state = { ...state, ...patch };
    save();
  };
  const open = () => state.tasks.filter((t) => !t.done);

  return {
    get: (): Readonly<KeAutoState> => state,
    start(objective: string, tasks: AutoTask[], convId: string | null) {
      steps = 0;
      set({ active: true, objective, tasks, notes: "", paused: false, filename: taskListFileName(convId), bootstrapPending: false, validated: false });
    },
    stop: () => set({ active: false, paused: false, bootstrapPending: false, validated: false }),
    clear() {
      steps = 0;
      state = defaults();
      save();
    },
    validate: () => void (state.active && set({ validated: true })),
    markBootstrapPending: () => set({ bootstrapPending: true }),
    clearBootstrapPending: () => void (state.bootstrapPending && set({ bootstrapPending: false })),
    replaceTasks: (tasks: AutoTask[]) => set({ tasks }),
    replaceNotes: (notes: string) => set({ notes }),
    isActive: () => state.active,
    toolingAvailable: () => state.active || state.bootstrapPending,
    needsToContinue: () => state.active && !state.paused && state.validated && open().length > 0,
    allDone: () => state.active && state.tasks.length > 0 && open().length === 0,
    progress: () => `${state.tasks.length - open().length}/${state.tasks.length}`,
    /** Counts one automatic step when the budget allows it; the step's number, or null. */
    takeStep: (): number | null => (steps < KE_AUTO_STEP_BUDGET ? ++steps : null),
    stepsTaken: () => steps,
    snapshot(): KeAutoSnapshot {
      const first = open()[0];
      const exit = state.tasks.find((t) => t.recurring);
      return {
        objective: state.objective,
        currentTask: first ? `${first.num}. ${first.text}` : null,
        remaining: open().length,
        exitCondition: exit ? exit.text : null,
        validated: state.validated,
      };
    },
  };
}

export type KeAutoStore = ReturnType<typeof createKeAutoStore>;

let shared: KeAutoStore | null = null;
/** The page's one task-list state. */
export const keAutoState = (): KeAutoStore => (shared ??= createKeAutoStore());
export const resetKeAutoStateForTests = (storage: Storage | null = null): KeAutoStore => (shared = createKeAutoStore(storage));

/** The mirror file of the list in the project folder. */
export async function writeTaskListFile(folder: string, name: string, processId: number | string, objective: string, tasks: readonly AutoTask[], notes: string): Promise<string> {
  const path = joinPath(folder, name);
  await writeText(folder, path, taskListFileText(processId, objective, tasks, notes));
  return path;
}

export async function removeTaskListFile(folder: string, name: string): Promise<void> {
  const path = joinPath(folder, name);
  if ((await invoke<boolean>("plugin:fs|exists", { path })) !== true) return;
  await invoke("plugin:fs|remove", { path, options: { recursive: false } });
}


export const CAP_LINE =
  "Encore quelques relances sans tool call et la boucle sera coupée d’office : c’est un garde-fou, pas une issue acceptable.";

/** The nudge for a turn of the mode that moved nothing; none when there is nothing to push. */
export function keAutoReminder(sawToolCall: boolean, snap: KeAutoSnapshot | null, nudge: number, cap: number, now: Date = new Date()): string | null {
  if (sawToolCall || !snap || !snap.validated || snap.remaining <= 0) return null;
  const context = [
    snap.objective ? `Objectif : ${snap.objective}.` : "",
    snap.currentTask ? `Prochaine tâche non cochée : ${snap.currentTask}.` : "Reprends la première tâche non cochée.",
    `${snap.remaining} tâche(s) restante(s)${snap.exitCondition ? ` ; condition de sortie : ${snap.exitCondition}` : ""}.`,
  ]
    .filter(Boolean)
    .join(" ");
  let text: string;
  if (nudge <= 1)
    text =
      "Rappel ke-auto — ton tour s’est terminé sans rien faire avancer : aucune action outillée, aucune tâche cochée. En mode autonome, chaque tour doit faire PROGRESSER la tasklist. " +
      `${context} Fais la tâche courante puis coche-la avec \`tasklist_check {num, done:true}\`. Pour une décision, utilise \`ask_user\` ; pour une tâche longue, \`run_bash {background:true, wake_on_done:true}\`.`;
  else if (nudge === 2)
    text =
      `Rappel ke-auto n°${nudge} — 2ᵉ tour stérile d’affilée. ${context} Sorties possibles, toutes par un tool call : ` +
      "(1) faire la tâche et la cocher avec `tasklist_check` ; (2) `tasklist_add` ou `tasklist_note` ; (3) `ask_user` pour une décision ; (4) `run_bash` en fond ou `schedule_wakeup`.";
  else text = `Rappel ke-auto n°${nudge} — toujours aucune tâche avancée. ${context} Ta prochaine réponse DOIT contenir un tool call.`;
  if (nudge >= Math.max(2, cap - 1)) text += `\n${CAP_LINE}`;
  return `<sys>${clockText(now.getTime())} · ${text}</sys>`;
}

/** The stop reminder of the agent loop: the task-list reminder while the mode is active. */
export function keAutoStopReminder(a: { nudgeCount: number; keAutoActive: boolean; sawToolCall: boolean; keAutoSnapshot: KeAutoSnapshot | null; maxStopNudges?: number }, now?: Date): string | null {
  if (!a.keAutoActive) return null;
  return keAutoReminder(a.sawToolCall, a.keAutoSnapshot, a.nudgeCount, a.maxStopNudges ?? 12, now);
}
