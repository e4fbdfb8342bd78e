// Auto mode's host, the one the chat view installs, and the records it reads: both the light
// watch and the supervisor it loads read them here.
import { bgJobs } from "./executors/bgJobs";

export const AUTO_MODE_PREFIX = "Mode Auto :";
export const AUTO_MODE_CHECK_MS = 30_000;

export const isAutoModeReason = (text: unknown): boolean => typeof text === "string" && text.startsWith(AUTO_MODE_PREFIX);

/** What the periodic check reads of a conversation's chat store. */
export interface AutoModeStore {
  chatState: string;
  pendingUserChoice: unknown;
  pendingApproval: unknown;
  pendingEscalation: unknown;
  sendInFlight: boolean;
  deepSleeping?: boolean;
  messages: readonly { type: string }[];
  handoverState?: string | null;
}

export interface AutoModeHost {
  /** The repair under way in the conversation. */
  session(convId: string): { id8?: string | null; phase?: string | null } | null;
  /** Appends a system message to the conversation. */
  notice(convId: string, text: string): void;
  /** The repair's status in the fix log, or why it could not be read. */
  lookupFixlogStatus(id8: string): Promise<{ status: string } | { error: string }>;
  /** The conversation's project is a worktree whose folder is gone. */
  worktreeGone(convId: string): Promise<boolean> | boolean;
  exists(convId: string): boolean;
  storeOf(convId: string): AutoModeStore | null;
  jobs: { list(): readonly { id: string; status: string }[]; refresh(): Promise<void> };
}

const DEFAULT_HOST: AutoModeHost = {
  session: () => null,
  notice: () => {},
  lookupFixlogStatus: async () => ({ error: "hôte absent" }),
  worktreeGone: () => false,
  exists: () => true,
  storeOf: () => null,
  jobs: { list: () => bgJobs.jobs, refresh: () => bgJobs.refresh() },
};

let host: AutoModeHost = DEFAULT_HOST;

export const autoModeHost = (): AutoModeHost => host;

/** What is not given keeps its default. */
export function replaceAutoModeHost(next: Partial<AutoModeHost>): void {
  host = { ...DEFAULT_HOST, ...next };
}

/** Test seam. */
export function resetAutoModeHostForTests(): void {
  host = DEFAULT_HOST;
}
