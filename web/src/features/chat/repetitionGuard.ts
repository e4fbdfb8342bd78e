// Stops a reply that keeps repeating the same passage; code fences are exempt since code
// legitimately repeats itself.
const CHECK_EVERY = 120;
const PROBE = 30;
const REPEATS = 5;
const MAX_PERIOD = 1500;
const MAX_CANDIDATES = 12;
const ROLLING = 7530;

export function findRepetition(text: string): boolean {
  if (text.length < PROBE * REPEATS) return false;
  const probe = text.slice(-PROBE);
  const pos = text.length - PROBE;
  let from = pos - 1;
  for (let n = 0; n < MAX_CANDIDATES && from >= 0; n++) {
    const idx = text.lastIndexOf(probe, from);
    if (idx < 0) return false;
    const period = pos - idx;
    if (period > MAX_PERIOD) return false;
    if (period >= PROBE && text.length >= period * REPEATS) {
      const unit = text.slice(text.length - period);
      let same = true;
      for (let k = 1; k < REPEATS && same; k++) same = text.slice(text.length - (k + 1) * period, text.length - k * period) === unit;
      if (same && (unit.match(/\p{L}{3,}/gu)?.length ?? 0) >= 3) return true;
    }
    from = idx - 1;
  }
  return false;
}

export interface RepetitionGuard {
  /** Adds a delta that was already forwarded; true when a loop is found. */
  push(delta: string): boolean;
  readonly stopped: boolean;
}

export function createRepetitionGuard(): RepetitionGuard {
  let full = "";
  let rolling = "";
  let since = 0;
  let fences = 0;
  let scanned = 0;
  let stopped = false;
  return {
    get stopped() {
      return stopped;
    },
    push(delta) {
      if (stopped) return false;
      full += delta;
      rolling = (rolling + delta).slice(-ROLLING);
      since += delta.length;
      // Resume two characters back so a fence split across deltas is still found.
      let at = Math.max(scanned, full.length - delta.length - 2);
      for (;;) {
        const i = full.indexOf("```", at);
        if (i < 0) break;
        fences += 1;
        at = i + 3;
        scanned = at;
      }
      if (since < CHECK_EVERY) return false;
      since = 0;
      if (fences % 2 === 1) return false;
      if (findRepetition(rolling)) stopped = true;
      return stopped;
    },
  };
}
