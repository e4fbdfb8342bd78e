// "wake_on_done": the conversation is woken when its background command ends, or, for a dev
// slot, when the slot answers; permanent servers are refused, since they never end.
import { invoke } from "$lib/bridge";
import { classifyWakeCommand, wakeScheduler } from "$features/agent-guards";
import { bgJobs, killJobsOfAbortedWakes } from "./bgJobs";
import type { BgJobRecord } from "./jobTexts";
import { trackSlotWaiter, withSlotWaiters } from "./slotWaiters";

export interface WakeOnDoneRequest {
  command: string;
  cwd: string | null;
  projectPath: string;
  convId: string | null;
  wakeReason: string;
  jobId: string;
  useSandbox: boolean;
  autoBackgrounded: boolean;
  autoWakeOnDone: boolean;
}

const LIST_TRIES = 4;
const LIST_PAUSE_MS = 300;
const SLOT_PORT_BASE = 17872;

export const NO_CONV_TEXT = "\n⚠️ wake_on_done non armé : aucune conversation active. Le réveil automatique ne partira pas.";
export const SERVER_REFUSAL_TEXT =
  "\n🚫 wake_on_done NON armé : cette commande ressemble à un serveur/watch permanent (`./scripts/dev.sh`, Vite/Tauri dev, `npm run dev`, `--watch`…) qui ne QUITTE jamais — un réveil « fin de process » ne partirait donc jamais et te ferait attendre l'infini. Pour attendre qu'un slot dev-flavor soit PRÊT, relance via la commande courte compatible wake `./scripts/dev-ready.sh --slot=N` (elle lance/rejoint dev.sh puis sort à la readiness). Aucun réveil n'est armé pour l'instant : ne termine pas le tour sur cette attente.";

const errText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

/** The job list once a job runs, else the last list read (empty when every read failed). */
export async function waitForRunningJob(): Promise<BgJobRecord[]> {
  let last: BgJobRecord[] = [];
  for (let i = 0; i < LIST_TRIES; i++) {
    try {
      const jobs = await invoke<BgJobRecord[]>("bash_bg_list");
      last = Array.isArray(jobs) ? jobs : [];
      if (last.some((j) => j.status === "running")) return last;
    } catch {
      /* the next try may answer */
    }
    if (i < LIST_TRIES - 1) await new Promise((r) => setTimeout(r, LIST_PAUSE_MS));
  }
  return last;
}

/** The answer when the readiness waiter cannot start, with its cause. */
export const waiterNotStartedText = (slot: number, why: string): string =>
  `\n⚠️ wake_on_done non armé : impossible de lancer le waiter readiness (${why}). Relance via \`./scripts/dev-ready.sh --slot=${slot}\` (sort à la readiness).`;

export const SANDBOX_NO_SOCKETS = "la sandbox refuse les sockets réseau : le serveur dev a besoin de la sandbox désactivée";

// A waiter the page no longer waits for is stopped in the back end, which holds it otherwise
// until its dev job ends.
let waiterStopInstalled = false;
function stopWaitersOfCancelledWakes(): void {
  if (waiterStopInstalled) return;
  waiterStopInstalled = true;
  wakeScheduler().onCancelled((gone) => {
    for (const w of gone) {
      if (w.jobId?.endsWith("-ready")) void invoke("bash_bg_kill", { args: { id: w.jobId } }).catch(() => {});
    }
  });
}

/** Arms the wake of a background command just started; never throws. */
export async function armWakeOnDone(r: WakeOnDoneRequest): Promise<string> {
  const mode = classifyWakeCommand(r.command, r.cwd, !!r.convId);
  const scheduler = wakeScheduler();
  if (mode.mode === "no-conv" || !r.convId) return NO_CONV_TEXT;
  if (mode.mode === "guardrail-server") return SERVER_REFUSAL_TEXT;

  // A dev server in the sandbox can open no IP socket, so its slot never answers: no waiter
  // starts, the wake goes when dev.sh ends, and the answer gives that cause.
  if (mode.mode === "readiness" && r.useSandbox) {
    const wake = scheduler.scheduleBgWait(r.convId, r.wakeReason, r.jobId);
    if ("error" in wake) return `\n⚠️ wake_on_done non armé : ${wake.error}`;
    const jobs = await waitForRunningJob();
    scheduler.fireFinishedBgWakes(jobs);
    return waiterNotStartedText(mode.slot, SANDBOX_NO_SOCKETS);
  }

  if (mode.mode === "readiness") {
    const slot = mode.slot;
    const waiterId = `${r.jobId}-ready`;
    // The waiter probes the slot's port from the back end, outside the sandbox, until the app
    // answers or dev.sh ends; the wake watches it, with the server job as its abort job.
    const notStarted = (why: string) => waiterNotStartedText(slot, why);
    stopWaitersOfCancelledWakes();
    let refused: string | null = null;
    try {
      const waiting = invoke<string>("dev_slot_wait_ready", { slot, jobId: r.jobId });
      waiting.catch((err: unknown) => void (refused = errText(err)));
      trackSlotWaiter(waiterId, waiting, () => void bgJobs.onBgJobFinished());
      bgJobs.startPolling();
    } catch (err) {
      return notStarted(errText(err));
    }
    const wake = scheduler.scheduleBgWait(r.convId, r.wakeReason, waiterId, null, r.jobId);
    if ("error" in wake) return `\n⚠️ wake_on_done non armé : ${wake.error}`;
    const jobs = await waitForRunningJob();
    // A waiter refused before the answer (no such command, a bad slot) arms nothing; one that
    // fails later ends its wait, and the wake fires.
    if (refused !== null) {
      scheduler.cancel(wake.id);
      return notStarted(refused);
    }
    await killJobsOfAbortedWakes(scheduler.fireFinishedBgWakes(withSlotWaiters(jobs)), jobs);
    return `\n✅ wake_on_done armé sur la READINESS du slot ${slot} (\`/health\` port ${SLOT_PORT_BASE + slot}) : tu seras ré-engagé dès que l'app répond, pendant que \`dev.sh\` continue de tourner. Tu seras AUSSI ré-engagé si \`dev.sh\` sort ou si son build échoue — cette attente ne peut donc plus rester muette. Ne poll pas — termine ton tour.`;
  }

  const wake = scheduler.scheduleBgWait(r.convId, r.wakeReason, r.jobId);
  if ("error" in wake) return `\n⚠️ wake_on_done non armé : ${wake.error}`;
  const jobs = await waitForRunningJob();
  scheduler.fireFinishedBgWakes(jobs);
  if (!jobs.some((j) => j.status === "running")) scheduler.notifyBgIdle();
  const why = r.autoBackgrounded
    ? " (wake_on_done implies background — the command was detached automatically)"
    : r.autoWakeOnDone
      ? " (ke-fix merge queue detected — wake_on_done was armed automatically)"
      : "";
  return `\n✅ wake_on_done armed${why}: you WILL be re-engaged automatically when this command finishes — do NOT poll bash_bg_status, just end your turn.`;
}
