// Slices, two ways. A list too long to draw at once shows its first slice and a button that draws
// the next one, so no click costs more than one slice of rows. Long work on the page's thread is
// cut the same way: a generator yields between its small steps, and the runner gives the page
// back (its input, its frames) once a slice has taken its budget.
import { nextTask } from "./frame";

/** How many rows show after one more slice. */
export const nextSlice = (shown: number, total: number, slice: number): number => Math.min(total, shown + slice);

/** The button under a cut list: what is left, counted, `noun` in the singular ("Afficher la suite · 4 800 todos restants"). */
export const moreText = (rest: number, noun: string): string => {
  const plural = rest > 1 ? "s" : "";
  return `Afficher la suite · ${rest.toLocaleString("fr-FR")} ${noun}${plural} restant${plural}`;
};

/** How long one slice may run before the page gets its thread back. */
export const SLICE_BUDGET_MS = 8;

/**
 * Runs `steps` to its end, a slice per task, and hands its value to `done`. The first slice runs
 * at once. The answer stops it where it stands; `done` is then never called.
 */
export function runInSlices<T>(steps: Iterator<unknown, T>, done: (value: T) => void, budgetMs = SLICE_BUDGET_MS): () => void {
  let live = true;
  const slice = () => {
    if (!live) return;
    const end = performance.now() + budgetMs;
    for (;;) {
      const step = steps.next();
      if (step.done) {
        live = false;
        return done(step.value);
      }
      if (performance.now() >= end) return nextTask(slice);
    }
  };
  slice();
  return () => void (live = false);
}

/** Runs `steps` to its end at once, for a caller that needs the value now (a short list, a test). */
export function runWhole<T>(steps: Iterator<unknown, T>): T {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}
