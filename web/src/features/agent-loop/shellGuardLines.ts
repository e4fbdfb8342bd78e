// What the rest of the page reads of the shell guard's wrapping: the agent's own command out of a
// wrapped one, and the command actually sent for a tool call.
export const LINE_1 = "__kesg_root=$$";
export const LINE_7 = `trap 'builtin pwd >| "$__kesg_cwd"' EXIT`;
const LINES_9_10 = `) &\n__kesg_job=$!`;
const MAX_REMEMBERED = 64;

const executedCommands = new Map<string, string>();

/** The agent's own command out of a wrapped one; any other command unchanged. */
export function unwrapGuardedCommand(command: string): string {
  if (!command.startsWith(`${LINE_1}\n`)) return command;
  const start = command.indexOf(`${LINE_7}\n`);
  if (start < 0) return command;
  const from = start + LINE_7.length + 1;
  const end = command.lastIndexOf(`\n${LINES_9_10}`);
  if (end < from - 1) return command;
  return command.slice(from, Math.max(from, end));
}

export function withOriginalCommand<T extends { command?: string | null }>(job: T): T {
  if (typeof job.command !== "string") return job;
  const original = unwrapGuardedCommand(job.command);
  return original === job.command ? job : { ...job, command: original };
}

export function rememberExecutedCommand(toolCallId: string, command: string): void {
  executedCommands.set(toolCallId, command);
  while (executedCommands.size > MAX_REMEMBERED) executedCommands.delete(executedCommands.keys().next().value!);
}

export const forgetExecutedCommand = (toolCallId: string): void => void executedCommands.delete(toolCallId);

export const clearExecutedCommands = (): void => executedCommands.clear();

export function takeExecutedCommand(toolCallId: string | null | undefined, fallback: string): string {
  if (!toolCallId) return fallback;
  const sent = executedCommands.get(toolCallId);
  executedCommands.delete(toolCallId);
  return sent ?? fallback;
}
