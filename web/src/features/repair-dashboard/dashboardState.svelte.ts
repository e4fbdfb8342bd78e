// One refresh of the repair dashboard: the listings and the shared queue read together, at most
// one refresh at a time, the card order kept for a minute unless forced.
import { invoke } from "$lib/bridge";
import { chatApiBase, getApiKey } from "$features/chat";
import {
  REORDER_MS,
  currentCards,
  id8sOfBranches,
  keepOrder,
  mergeRows,
  type BuildRow,
  type GitRow,
  type QueueEntry,
  type SessionRow,
} from "./dashboard";

export const QUEUE_PATH = "/telemetry/fix-merge-d9a4c7/queue";
export const NO_KEY_TEXT = "clé Desktop absente";

export interface DashboardSources {
  command<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  readQueue(): Promise<QueueEntry[]>;
  now(): number;
}

/** The shared merge queue on the maker's server; no key or a failed status is an error text. */
export async function readSharedQueue(key: string | null = getApiKey(), base: string = chatApiBase): Promise<QueueEntry[]> {
  if (!key) throw new Error(NO_KEY_TEXT);
  const response = await fetch(`${base}${QUEUE_PATH}`, { headers: { Authorization: `Bearer ${key}` } });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  const body = (await response.json().catch(() => null)) as { queue?: unknown } | null;
  return Array.isArray(body?.queue) ? (body.queue as QueueEntry[]) : [];
}

export const defaultSources: DashboardSources = {
  command: (name, args) => invoke(name, args ?? {}),
  readQueue: () => readSharedQueue(),
  now: () => Date.now(),
};

const message = (err: unknown) => (err instanceof Error ? err.message : String(err));

export class DashboardState {
  cards = $state.raw<SessionRow[]>([]);
  git = $state.raw<GitRow[]>([]);
  queue = $state.raw<QueueEntry[]>([]);
  builds = $state.raw<BuildRow[]>([]);
  queueError = $state("");
  loading = $state(false);
  now = $state(Date.now());
  #lastReorder = 0;
  #busy = false;

  constructor(
    private readonly sources: DashboardSources = defaultSources,
    private readonly projectPath: () => string = () => "",
  ) {}

  async refresh(force = false): Promise<void> {
    if (this.#busy) return;
    this.#busy = true;
    this.loading = true;
    const now = this.sources.now();
    this.now = now;
    try {
      // The inventory is the open project's repository; a failed listing empties the cards, a
      // failed build listing only loses the building marks.
      const [all, git, recentDone, builds, queue] = await Promise.all([
        this.sources.command<SessionRow[]>("session_state_list_all"),
        this.sources.command<GitRow[]>("ke_fix_git_inventory", { projectPath: this.projectPath() }),
        this.sources.command<SessionRow[]>("session_state_list_recent_done"),
        this.sources.command<BuildRow[]>("recent_shared_builds").catch(() => [] as BuildRow[]),
        this.sources.readQueue().then(
          (entries) => ({ entries, error: "" }),
          (err) => ({ entries: [] as QueueEntry[], error: message(err) }),
        ),
      ]);
      const forIds = await this.sources.command<SessionRow[]>("session_state_list_for_ids", { id8s: id8sOfBranches(git ?? []) });
      const rows = mergeRows(forIds ?? [], recentDone ?? [], all ?? []);
      const next = currentCards(rows, recentDone ?? [], now);
      if (force || this.cards.length === 0 || now - this.#lastReorder >= REORDER_MS) {
        this.cards = next;
        this.#lastReorder = now;
      } else this.cards = keepOrder(this.cards, next);
      this.git = git ?? [];
      this.builds = builds ?? [];
      this.queue = queue.entries;
      this.queueError = queue.error;
    } catch (err) {
      console.warn("[chronos] refresh failed:", err);
      this.cards = [];
    } finally {
      this.loading = false;
      this.#busy = false;
    }
  }
}
