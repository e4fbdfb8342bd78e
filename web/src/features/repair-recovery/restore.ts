// Arms the two recovery checks of a tab's restored repair cards where the tab registers its send.
/** The tab's operations as the send registry keeps them. */
export interface SendHandle {
  send: (options: any) => Promise<unknown>;
  stop?(reason?: any): unknown;
  rewind?(): Promise<unknown>;
}
import { RECOVERY_CHECKS_MS, closeInterruptedMerges, resumableRepair, type CardMessage } from "./recovery";

export interface RecoveryStore {
  convId: string;
  chatState: string;
  pendingUserChoice: unknown;
  messages: CardMessage[];
}

export interface RecoveryPorts {
  pageStartMs: () => number;
  now: () => number;
  /** Re-reads the merge cards of a repair; answers nothing until the repair gates land. */
  rereadMergeCardsFor: (convId: string, id8: string) => Promise<void>;
}

const defaultPorts: RecoveryPorts = {
  pageStartMs: () => Math.floor(performance.timeOrigin),
  now: () => Date.now(),
  rereadMergeCardsFor: async () => {},
};

// Each recovery happens at most once per page.
const done = new Set<string>();

export function restoreRepairCardsAfterReload(
  convId: string,
  handle: SendHandle,
  store: RecoveryStore,
  sendSynthetic: (text: string) => Promise<unknown>,
  register: (convId: string, handle: SendHandle) => () => void,
  ports: RecoveryPorts = defaultPorts,
): () => void {
  const unregister = register(convId, handle);
  const check = () => {
    if (store.convId !== convId) return;
    const closed = closeInterruptedMerges(store.messages, ports.pageStartMs(), ports.now());
    if (closed) {
      store.messages = closed.messages;
      for (const id8 of closed.id8s)
        ports.rereadMergeCardsFor(convId, id8).catch((err) => console.warn("[merge-card] relecture après rechargement impossible :", err));
    }
    if (store.pendingUserChoice || store.chatState !== "idle") return;
    const resume = resumableRepair(store.messages);
    if (!resume) return;
    const key = `resume:${convId}:${String(store.messages[store.messages.length - 1]?.id ?? store.messages.length)}`;
    if (done.has(key)) return;
    done.add(key);
    void sendSynthetic(`/ke-fix ${resume.id8}`).catch((err) => console.warn("[ke-fix] reprise après rechargement impossible :", err));
  };
  const timers = RECOVERY_CHECKS_MS.map((ms) => setTimeout(check, ms));
  return () => {
    for (const t of timers) clearTimeout(t);
    unregister();
  };
}

export function resetRepairRecoveryForTests(): void {
  done.clear();
}
