// The four task-list tools of the autonomous mode: each changes the mode's state and rewrites the
// list's mirror file in the project.
import { keAutoState, writeTaskListFile, type AutoTask, type KeAutoStore } from "$features/ke-auto";
import { appProcessId } from "$lib/appIdentity";
import { failure, type ToolOutcome } from "../types";
import type { ExecutorArgs, ToolExecutor } from "../types";


const textOf = (v: unknown): string => (typeof v === "string" ? v.trim() : "");
const numOf = (v: unknown): number | null => (typeof v === "number" && Number.isInteger(v) ? v : typeof v === "string" && /^\d+$/.test(v.trim()) ? Number(v) : null);

export const taskListRefusal = (tool: string, store: KeAutoStore): string | null => {
  if (tool === "tasklist_propose") return store.toolingAvailable() ? null : "ke-auto inactif — `tasklist_propose` est réservé au démarrage explicite de /ke-auto";
  return store.isActive() ? null : `ke-auto inactif — \`${tool}\` non utilisable`;
};

function tasksOf(raw: unknown): AutoTask[] | string {
  if (!Array.isArray(raw) || !raw.length) return "`tasks` requis : une liste de {num, text, recurring?}";
  const tasks: AutoTask[] = [];
  for (const [i, t] of raw.entries()) {
    const o = (t && typeof t === "object" ? t : {}) as Record<string, unknown>;
    const text = textOf(o.text);
    if (!text) return `\`tasks[${i}].text\` vide : chaque tâche a un texte`;
    const task: AutoTask = { num: numOf(o.num) ?? i + 1, text, done: false };
    if (o.recurring === true) task.recurring = true;
    tasks.push(task);
  }
  return tasks;
}

const listText = (store: KeAutoStore): string =>
  store
    .get()
    .tasks.map((t) => `- [${t.done ? "x" : " "}] ${t.num}. ${t.text}`)
    .join("\n");

async function mirror(store: KeAutoStore, projectPath: string): Promise<string> {
  const s = store.get();
  if (!projectPath || !s.filename) return "";
  return writeTaskListFile(projectPath, s.filename, await appProcessId(), s.objective, s.tasks, s.notes);
}

function taskListTool(tool: string, store: () => KeAutoStore): ToolExecutor {
  return async ({ input, projectPath, context }: ExecutorArgs): Promise<ToolOutcome> => {
    const s = store();
    const refused = taskListRefusal(tool, s);
    if (refused) return failure(refused);
    let head: string;
    if (tool === "tasklist_propose") {
      const objective = textOf(input.objective);
      if (!objective) return failure("`objective` requis : l'objectif de la liste");
      const tasks = tasksOf(input.tasks);
      if (typeof tasks === "string") return failure(tasks);
      s.start(objective, tasks, context.convId);
      head = `📋 Liste proposée (${tasks.length} tâches) — attends la validation de l'utilisateur avant d'exécuter.`;
    } else if (tool === "tasklist_check") {
      const num = numOf(input.num);
      const task = s.get().tasks.find((t) => t.num === num);
      if (!task) return failure(`Tâche ${num ?? "?"} inconnue : \`num\` doit être le numéro d'une tâche de la liste`);
      const done = input.done !== false;
      s.replaceTasks(s.get().tasks.map((t) => (t === task ? { ...t, done } : t)));
      head = `${done ? "✅" : "↩️"} Tâche ${task.num} ${done ? "cochée" : "décochée"} — ${s.progress()}`;
    } else if (tool === "tasklist_add") {
      const text = textOf(input.text);
      if (!text) return failure("`text` requis : le texte de la tâche ajoutée");
      const tasks = s.get().tasks;
      const num = numOf(input.num) ?? tasks.reduce((m, t) => Math.max(m, t.num), 0) + 1;
      if (tasks.some((t) => t.num === num)) return failure(`Tâche ${num} déjà présente : choisis un autre \`num\``);
      const task: AutoTask = { num, text, done: false };
      if (input.recurring === true) task.recurring = true;
      s.replaceTasks([...tasks, task].sort((a, b) => a.num - b.num));
      head = `➕ Tâche ${num} ajoutée — ${s.progress()}`;
    } else {
      const note = textOf(input.note);
      if (!note) return failure("`note` requise : le texte de la note");
      const notes = s.get().notes;
      s.replaceNotes(notes ? `${notes}\n${note}` : note);
      head = "📝 Note ajoutée.";
    }
    let where = "";
    try {
      const path = await mirror(s, projectPath);
      if (path) where = `\nFichier : ${path}`;
    } catch (err) {
      return failure(`${head}\n⚠️ Fichier de la liste non écrit : ${err instanceof Error ? err.message : String(err)}`);
    }
    return { output: `${head}\n\n${listText(s)}${where}`, isError: false };
  };
}

export const TASK_LIST_TOOLS = ["tasklist_propose", "tasklist_check", "tasklist_add", "tasklist_note"] as const;

export const taskListExecutors = (store: () => KeAutoStore = keAutoState): Array<[string, ToolExecutor]> =>
  TASK_LIST_TOOLS.map((name) => [name, taskListTool(name, store)]);
