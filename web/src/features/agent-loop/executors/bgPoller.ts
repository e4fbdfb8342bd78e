// While background wakes are pending, the job list is read every few seconds so a wake bound
// to a job fires when that job ends.
import { invoke } from "$lib/bridge";
import { wakeScheduler, type BgJob } from "$features/agent-guards";

export const BG_POLL_MS = 2000;
let timer: ReturnType<typeof setTimeout> | null = null;

async function tick(): Promise<void> {
  timer = null;
  const s = wakeScheduler();
  try {
    const jobs = await invoke<BgJob[]>("bash_bg_list");
    s.fireFinishedBgWakes(Array.isArray(jobs) ? jobs : []);
  } catch (err) {
    console.warn("[bg-poller] bash_bg_list failed:", err);
  }
  if (hasBgWakes()) timer = setTimeout(() => void tick(), BG_POLL_MS);
}

function hasBgWakes(): boolean {
  const s = wakeScheduler();
  return s.hasAnyBgWait();
}

export function startBgPoller(): void {
  if (timer == null) timer = setTimeout(() => void tick(), BG_POLL_MS);
}

export function stopBgPollerForTests(): void {
  if (timer != null) clearTimeout(timer);
  timer = null;
}
