// What auto mode needs from the start: the host the chat view installs and the periodic check of
// the auto-mode conversations. The supervisor that decides loads at the first check or turn.
import { autoModeIds, onAutoModeSizeChange } from "$features/chat";
import { lazyPart, loadPart } from "$lib/ui";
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
let timer: ReturnType<typeof setInterval> | null = null;
let offSize: (() => void) | null = null;

const supervisor = lazyPart("Mode Auto", () => import("./autoModeSupervisor"));

export const autoModeHost = (): AutoModeHost => host;

/** Installed by the conversation lifecycle; what is not given keeps its default. */
export function setAutoModeHost(next: Partial<AutoModeHost>): void {
  host = { ...DEFAULT_HOST, ...next };
  if (!offSize) {
    offSize = onAutoModeSizeChange(followSize);
    followSize(autoModeIds().length);
  }
}

function check(): void {
  loadPart(supervisor)
    .then((m) => m.checkAutoModeConversations())
    .catch((err: unknown) => console.warn(`[auto-mode] ${err instanceof Error ? err.message : String(err)}`));
}

function followSize(size: number): void {
  if (size > 0 && !timer) timer = setInterval(check, AUTO_MODE_CHECK_MS);
  else if (size === 0 && timer) {
    clearInterval(timer);
    timer = null;
  }
}

/** Test seam. */
export function resetAutoModeWatchForTests(): void {
  host = DEFAULT_HOST;
  if (timer) clearInterval(timer);
  timer = null;
  offSize?.();
  offSize = null;
}
