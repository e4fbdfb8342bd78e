// What the dictation frieze draws of one audio timeline: the axis with its margins and grid, the
// phase bars, the parts never forwarded, the latencies and the table of phase times.
import { lostAudioSegments, type AudioTimeline } from "./voxtral";

export const plural = (n: number, word: string): string => (n === 1 ? word : word + "s");
export const utcTime = (epochMs: number): string => new Date(epochMs).toISOString().slice(11, 23);

/** The waveform bar of one level, in px. */
export function waveHeight(level: number): number {
  if (level <= 0.0005) return 1;
  const h = ((20 * Math.log10(Math.max(0.0001, level)) + 60) / 60) * 24;
  return Math.min(24, Math.max(1, h));
}

export const WARMUP_OK_BEFORE_MS = 5_000;

interface Bar {
  key: string;
  left: number;
  width: number;
  title: string;
}

export function frieze(t: AudioTimeline) {
  const warmHidden = t.warmupEndMs !== null && t.warmupEndMs < -WARMUP_OK_BEFORE_MS;
  const events = [0, t.keyupMs, t.audioStartMs, t.audioEndMs, t.sttStartMs, t.sttEndMs, warmHidden ? null : t.warmupStartMs, warmHidden ? null : t.warmupEndMs].filter(
    (v): v is number => typeof v === "number" && Number.isFinite(v),
  );
  const lo = Math.min(...events);
  const hi = Math.max(...events);
  const span = Math.max(1, hi - lo);
  const margin = span * 0.04;
  const from = lo - margin;
  const width = span + 2 * margin;
  const pos = (ms: number) => ((ms - from) / width) * 100;
  const bar = (key: string, a: number | null, b: number | null, title: string): Bar | null =>
    a === null || b === null ? null : { key, left: pos(a), width: Math.max(0.3, pos(b) - pos(a)), title };
  const grid: number[] = [];
  for (let s = Math.ceil(from / 1000) * 1000, n = 0; s <= from + width && n < 120; s += 1000, n++) grid.push(pos(s));
  const bars = [
    bar("kbd", 0, t.keyupMs, "kbdS→kbdE"),
    warmHidden ? null : bar("mwu", t.warmupStartMs, t.warmupEndMs, "mwuS→mwuE"),
    bar("rec", t.audioStartMs, t.audioEndMs, "recS→recE"),
    bar("stt", t.sttStartMs, t.sttEndMs, "sttS→sttE"),
    ...t.sttForwardSegments.map((seg, i) => bar("stt", seg.startMs, seg.endMs, `${seg.provider} #${i + 1}`)),
  ].filter((b): b is Bar => b !== null);
  const lost = [
    ...lostAudioSegments(t).map((l) => ({ left: pos(l.startMs), width: Math.max(0.3, pos(l.endMs) - pos(l.startMs)), title: `perdu rec→STT · ${Math.round(l.lostMs)} ms` })),
    ...(t.keyupMs !== null && t.audioEndVsKeyupMs !== null && t.audioEndVsKeyupMs < 0
      ? [{ left: pos(t.audioEndMs), width: Math.max(0.3, pos(t.keyupMs) - pos(t.audioEndMs)), title: `capture coupée · ${Math.round(-t.audioEndVsKeyupMs)} ms non captés (touche encore enfoncée)` }]
      : []),
  ];
  const kbdRecMs = Math.round(t.audioStartMs);
  const recKbdMs = t.keyupMs === null ? null : Math.round(t.keyupMs - t.audioEndMs);
  const cls = (ms: number) => (ms < -5 ? "bad" : ms > 50 ? "warn" : "");
  const times: Array<[string, number | null]> = [
    ["kbdS", 0],
    ...(warmHidden ? ([["mwu", null]] as Array<[string, null]>) : ([["mwuS", t.warmupStartMs], ["mwuE", t.warmupEndMs]] as Array<[string, number | null]>)),
    ["recS", t.audioStartMs],
    ["recE", t.audioEndMs],
    ["kbdE", t.keyupMs],
    ["sttS", t.sttStartMs],
    ["sttE", t.sttEndMs],
  ];
  let prev = "";
  const rows = times.map(([acronym, ms]) => {
    if (acronym === "mwu") return { acronym: "mwu", same: "", rest: ":OK" };
    const text = ms === null ? "—" : utcTime(t.epochMsAtKeydown + ms);
    let k = 0;
    while (k < text.length && k < prev.length && text[k] === prev[k]) k++;
    prev = text;
    return { acronym, same: text.slice(0, k), rest: text.slice(k) };
  });
  return {
    pos,
    grid,
    bars,
    lost,
    kbdRec: { ms: kbdRecMs, cls: kbdRecMs < -5 ? "bad" : kbdRecMs > 50 ? "warn" : "" },
    recKbd: recKbdMs === null ? null : { ms: recKbdMs, cls: cls(recKbdMs) },
    rows,
  };
}
