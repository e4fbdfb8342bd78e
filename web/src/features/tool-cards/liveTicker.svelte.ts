// One 500 ms clock shared by every live duration: started by the first live card, stopped with the last.
let now = $state(Date.now());
let users = 0;
let timer: ReturnType<typeof setInterval> | null = null;

export const TICK_MS = 500;

export function liveNow(): number {
  return now;
}

/** Joins the ticker; the returned function leaves it. */
export function joinTicker(): () => void {
  users += 1;
  if (!timer) {
    now = Date.now();
    timer = setInterval(() => (now = Date.now()), TICK_MS);
  }
  let left = false;
  return () => {
    if (left) return;
    left = true;
    users -= 1;
    if (users === 0 && timer) {
      clearInterval(timer);
      timer = null;
    }
  };
}
