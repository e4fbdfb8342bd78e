// "!" in the composer: the rest of the text runs as a shell command in the tab's project, shown
// on a live card, without a model call; its output travels with the next message.
import { createBashLiveCard, createSystemMessage, type TranscriptMessage } from "$features/chat";
import { executeTool, ToolDispatchRefusal, type ToolOutcome } from "$features/agent-loop";
import type { ChatStore } from "$features/chat-store";

export const BASH_USAGE = "Usage : `!<commande>` — ex. `!git status`. Le `!` exécute la commande dans le projet, sans passer par l'IA.";
export const BASH_NEEDS_PROJECT =
  "⚠️ Le mode bash (`!`) requiert un projet ouvert (la commande s'exécute dans le dossier du projet). Ouvre un projet via la sidebar.";

interface LiveCard {
  bgId: string;
  command: string;
  startedAt: number;
  promoted?: boolean;
  done?: boolean;
  finalOutput?: string;
  finishedAt?: number;
  guardRefused?: boolean;
}

const runningEntry = (command: string) => `$ ${command}`;
const errText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

/**
 * Runs `text` (starting with "!") in the tab's project. `storeOf` finds the store holding the
 * conversation when the command ends, so a tab switch meanwhile loses nothing.
 */
export async function runBashFromInput(
  store: ChatStore,
  text: string,
  storeOf: (convId: string) => ChatStore | null = () => null,
  run: (command: string, callId: string, store: ChatStore) => Promise<ToolOutcome> = runInProject,
): Promise<void> {
  store.inputText = "";
  const command = text.trim().replace(/^!/, "").trim();
  if (!command) return void (store.messages = [...store.messages, createSystemMessage(BASH_USAGE)]);
  if (!store.projectPath) return void (store.messages = [...store.messages, createSystemMessage(BASH_NEEDS_PROJECT)]);

  const convId = store.convId;
  const callId = `bash-${crypto.randomUUID()}`;
  const card = createBashLiveCard(`bg-${callId}`, command);
  store.messages = [...store.messages, card];
  store.pendingBashContext = [...store.pendingBashContext, runningEntry(command)];

  let outcome: ToolOutcome;
  let guardRefused = false;
  try {
    outcome = await run(command, callId, store);
  } catch (err) {
    guardRefused = err instanceof ToolDispatchRefusal;
    outcome = { output: `❌ Échec exécution bash : ${errText(err)}`, isError: true };
  }

  const holder = storeOf(convId) ?? store;
  const update = (patch: Partial<LiveCard>) => {
    holder.messages = holder.messages.map((m: TranscriptMessage) =>
      m.id === card.id ? { ...m, bashLive: { ...(m.bashLive as LiveCard), ...patch } } : m,
    );
  };
  if (outcome.promotedToBg) return update({ promoted: true });
  update({ done: true, finalOutput: outcome.output, finishedAt: Date.now(), guardRefused });
  const finished = `${runningEntry(command)}\n${outcome.output}`;
  const at = holder.pendingBashContext.indexOf(runningEntry(command));
  holder.pendingBashContext =
    at >= 0 ? holder.pendingBashContext.map((e, i) => (i === at ? finished : e)) : [...holder.pendingBashContext, finished];
}

function runInProject(command: string, callId: string, store: ChatStore): Promise<ToolOutcome> {
  return executeTool(
    { id: callId, name: "run_bash", input: { command, promote_on_timeout: true } },
    { projectPath: store.projectPath, convId: store.convId, runBashCwd: store.runBashCwd, approvedByUser: true },
  );
}
