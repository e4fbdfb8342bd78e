// The page's periodic wake scheduler, as its families see it. The scheduler itself installs its
// implementation here; until it does, registrations are kept by nobody and nothing runs.
export interface PageWakeScheduler {
  register(family: string, run: () => unknown): void;
  remove(family: string): void;
  setPredicate(name: string, predicate: () => boolean): void;
}

const none: PageWakeScheduler = { register: () => {}, remove: () => {}, setPredicate: () => {} };
let scheduler: PageWakeScheduler = none;

export function setPageWakeScheduler(next: PageWakeScheduler | null): void {
  scheduler = next ?? none;
}

export const pageWake = (): PageWakeScheduler => scheduler;
