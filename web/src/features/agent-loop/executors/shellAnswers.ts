// The answers the model reads for a shell command's result; the view folds finished background
// jobs with them too, so they stay apart from the shell executor.
import { redundantCdWarning, type SandboxBlock } from "$features/agent-guards";
import type { CpuSample, ToolOutcome } from "../types";

export interface BashResult {
  stdout: string;
  stderr: string;
  exit_code: number | null;
  interrupted?: boolean;
  sandbox_used?: boolean;
  sandbox_blocked?: SandboxBlock | null;
  promoted_to_bg?: boolean;
  bg_id?: string | null;
  cwd?: string | null;
  cpu_sample?: CpuSample | null;
  shell?: string | null;
}

export function resultAnswer(command: string, projectPath: string, r: BashResult): ToolOutcome {
  let header = (r.sandbox_used ? "[sandbox-exec]" : "[no sandbox]") + ` exit=${r.exit_code ?? "?"}`;
  if (r.cwd) header += ` cwd=${r.cwd}`;
  if (r.shell) header += ` shell=${r.shell} (write ${r.shell} syntax, not bash)`;
  const parts = [header];
  const cd = redundantCdWarning(command, projectPath, r.cwd);
  if (cd) parts.push(cd);
  if (r.stdout) parts.push(`--- stdout ---\n${r.stdout}`);
  if (r.stderr) parts.push(`--- stderr ---\n${r.stderr}`);
  const outcome: ToolOutcome = { output: parts.join("\n\n"), isError: r.exit_code !== 0 };
  if (r.cpu_sample) outcome.cpuSample = r.cpu_sample;
  return outcome;
}

export function movedAnswer(command: string, r: BashResult): ToolOutcome {
  const tag = r.sandbox_used ? "[sandbox-exec]" : "[no sandbox]";
  const id = r.bg_id ?? "?";
  const partial = [
    r.stdout ? `--- stdout (partiel) ---\n${r.stdout}` : "",
    r.stderr ? `--- stderr (partiel) ---\n${r.stderr}` : "",
  ].filter(Boolean);
  return {
    output:
      `${tag} Moved to background by user. bg_id=${id}\n` +
      `The command \`${command}\` continues in background — the user wanted to keep chatting. Use bash_bg_status({id: "${id}"}) to check progress when relevant. Output captured before detachment :\n\n` +
      (partial.length ? partial.join("\n\n") : "(rien encore)"),
    isError: false,
    promotedToBg: true,
    bgId: id,
  };
}
