// What every tool executor is given and returns to the agent loop, and the transcript's view of one
// call.
import type { ApprovalDecision, SandboxBlock } from "$features/agent-guards";
export interface ToolImage {
  media_type?: string;
  data?: string;
  imgId?: string;
  [k: string]: unknown;
}

export interface CpuSample {
  executionId: string;
  cpuMs: number;
  leafIds: string[];
}

export interface ToolOutcome {
  output: string;
  isError: boolean;
  images?: ToolImage[];
  displayImages?: ToolImage[];
  html?: string;
  guardRefused?: boolean;
  sandboxBlocked?: SandboxBlock;
  bashRetryArgs?: { command: string; timeoutMs: number | null };
  cpuSample?: CpuSample;
  stopOftenRecoverable?: boolean;
  promotedToBg?: boolean;
  bgId?: string;
  largeOutputBlocked?: boolean;
  originalChars?: number;
  originalApproxTokens?: number;
  fullOutputForStorage?: string;
}

export type ToolEventStatus = "pending" | "pending_approval" | "success" | "error" | "rejected";

export interface ToolEvent {
  id: string;
  name: string;
  input: Record<string, unknown>;
  status: ToolEventStatus;
  result?: string;
  isError?: boolean;
  images?: ToolImage[];
  durationMs?: number;
  html?: string;
  guardRefused?: boolean;
  startedAt?: number;
}

export interface LoopToolCall {
  id: string;
  name: string;
  input: Record<string, unknown>;
  extra_content?: unknown;
  inputError?: string;
}

export const success = (output: string, images?: ToolImage[]): ToolOutcome =>
  images && images.length ? { output, isError: false, images } : { output, isError: false };

export const failure = (output: string, flags: Partial<ToolOutcome> = {}): ToolOutcome => ({ ...flags, output, isError: true });

export interface ToolContext {
  projectPath: string;
  convId: string;
  model?: string;
  apiKey?: string;
  availableModels?: readonly unknown[];
  appDriven?: boolean;
  /** The conversation's current shell folder, when it has one. */
  runBashCwd?: string | null;
  /** The user (not trust mode) approved this very call before it ran. */
  approvedByUser?: boolean;
  /** Asks the user about a call that a guard could not check. */
  askApproval?: (call: LoopToolCall) => Promise<ApprovalDecision>;
}

export interface ExecutorArgs {
  call: LoopToolCall;
  input: Record<string, unknown>;
  projectPath: string;
  root: string;
  context: ToolContext;
}

export type ToolExecutor = (args: ExecutorArgs) => Promise<ToolOutcome>;
