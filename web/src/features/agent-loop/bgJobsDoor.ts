// The door to the background jobs' views: nothing of them loads before a job has a toast or the
// panel is asked for.
import { lazyPart } from "$lib/ui";
import { bgJobs } from "./executors/bgJobs";

export const bgJobsViews = lazyPart("Tâches en arrière-plan", () => import("./bgJobsViews"));

/** Calls `onWanted` once, when the first toast or the panel's opening appears. */
export function bgJobsWanted(onWanted: () => void): () => void {
  let done = false;
  let off: (() => void) | null = null;
  off = bgJobs.subscribe(() => {
    if (done || (!bgJobs.toasts.length && !bgJobs.panelOpen)) return;
    done = true;
    onWanted();
    off?.();
  });
  if (done) off();
  return () => off?.();
}
