// The local speech-to-text lanes: a streaming voter fed during the dictation, and a batch of the
// whole clip at the release, both through the local helper's commands.
import { invoke } from "$lib/bridge";
import { scrubErrorText } from "$lib/diagnostics";
import { concatPcm16, type CandidateRow } from "$features/dictation-door";

export const VOTER_BUFFER_MAX = 400;
export const LOCAL_CLIP_TIMEOUT_MS = 30_000;
const short = (err: unknown, n = 160) => (err instanceof Error ? err.message : String(err)).slice(0, n);

/** The readiness, rejecting when the check itself fails (the lanes tell that case apart). */
export async function checkLocalEngineReadiness(): Promise<boolean> {
  try {
    const status = await invoke<{ ready?: boolean }>("stt_local_status", {});
    if (status?.ready === true) return true;
    console.info("[stt-local] voteur local ignoré : modèle non prêt (ready=false)");
    return false;
  } catch (err) {
    console.warn("[stt-local] voteur local indisponible :", short(err));
    throw err;
  }
}

export const isLocalEngineReady = (): Promise<boolean> => checkLocalEngineReadiness().catch(() => false);

export interface LocalVoter {
  pushFrame(samples: Int16Array | number[]): void;
  hadFrames(): boolean;
  finish(): Promise<string>;
  abort(): void;
}

export function createLocalVoter(opts: { ready: Promise<boolean>; onText?: (text: string) => void; lang?: string }): LocalVoter {
  const lang = opts.lang ?? "fr-FR";
  let readiness: boolean | null = null;
  let buffer: number[][] | null = [];
  let chain: Promise<void> = Promise.resolve();
  let started = false, failed = false, finished = false, aborted = false, pushed = false;
  let text = "";
  const failOnce = (stage: string, err: unknown) => {
    if (failed) return;
    failed = true;
    console.warn(`[stt-local] voteur streaming ${stage} :`, short(err));
  };
  const append = (reply: unknown) => {
    const t = (reply as { text?: unknown } | null)?.text;
    if (typeof t === "string" && t) {
      text += t;
      opts.onText?.(text);
    }
  };
  const send = (samples: number[]) => {
    chain = chain.then(async () => {
      if (failed || aborted) return;
      try {
        if (!started) {
          started = true;
          await invoke("stt_local_stream_start", { lang });
        }
        append(await invoke("stt_local_stream_push", { samples }));
      } catch (err) {
        failOnce("push", err);
      }
    });
  };
  const ready = opts.ready.then(
    (ok) => ok,
    (err) => {
      failOnce("ready", err);
      return false;
    },
  );
  void ready.then((ok) => {
    readiness = ok;
    const waiting = buffer ?? [];
    buffer = null;
    if (ok && !aborted) for (const f of waiting) send(f);
  });
  return {
    pushFrame(samples) {
      if (aborted || readiness === false) return;
      pushed = true;
      const frame = Array.from(samples);
      if (readiness === null) {
        if (buffer && buffer.length < VOTER_BUFFER_MAX) buffer.push(frame);
        return;
      }
      send(frame);
    },
    hadFrames: () => pushed && readiness !== false,
    async finish() {
      if (aborted) return text.trim();
      await ready;
      await chain;
      if (started && !failed && !finished) {
        finished = true;
        try {
          append(await invoke("stt_local_stream_finish", {}));
        } catch (err) {
          failOnce("finish", err);
        }
      }
      return text.trim();
    },
    abort() {
      aborted = true;
      buffer = null;
      void chain.then(() => {
        if (started && !finished) {
          finished = true;
          invoke("stt_local_stream_finish", {}).catch(() => {});
        }
      });
    },
  };
}

export async function transcribeLocalClip(chunks: readonly ArrayBuffer[], timeoutMs = LOCAL_CLIP_TIMEOUT_MS): Promise<CandidateRow> {
  const row: CandidateRow = { id: "base-local", label: "Parakeet (local on-device)", family: "base", status: "running", text: "", ms: null };
  const t0 = performance.now();
  if (chunks.length === 0) return { ...row, status: "error", ms: 0, note: "Aucun audio capté" };
  let timer: ReturnType<typeof setTimeout> | null = null;
  try {
    const samples = Array.from(concatPcm16(chunks));
    const limit = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error(`délai dépassé (${Math.round(timeoutMs / 1000)} s)`)), timeoutMs);
    });
    const reply = await Promise.race([invoke<{ text?: string; load_ms?: number; infer_ms?: number }>("stt_local_transcribe", { samples, sampleRate: 16000 }), limit]);
    return {
      ...row,
      status: "ok",
      text: (reply?.text ?? "").trim(),
      ms: Math.round(performance.now() - t0),
      costEur: 0,
      note: `charge ${reply?.load_ms ?? 0}ms · infer ${reply?.infer_ms ?? 0}ms`,
    };
  } catch (err) {
    return { ...row, status: "error", ms: Math.round(performance.now() - t0), note: ("local indispo : " + scrubErrorText(short(err, 1000))).slice(0, 140) };
  } finally {
    if (timer) clearTimeout(timer);
  }
}

export interface LocalOutcome {
  via: "streaming" | "clip" | "none";
  status: "ok" | "error" | "skipped";
  text: string;
  ms: number | null;
  note: string;
  row?: CandidateRow;
}

export async function runLocalLanes(p: {
  voter: LocalVoter | null;
  ready: Promise<boolean>;
  chunks: readonly ArrayBuffer[];
  waitStartMs: number;
  onStreamingOutcome?: (o: LocalOutcome) => void;
  onBatchOutcome?: (o: LocalOutcome) => void;
  onClipStart?: () => void;
  onLine?: (lane: "streaming" | "batch", note: string) => void;
}): Promise<{ streaming: LocalOutcome; batch: LocalOutcome }> {
  const since = () => Math.round(performance.now() - p.waitStartMs);
  const deliver = (which: "streaming" | "batch", o: LocalOutcome) => {
    try {
      (which === "streaming" ? p.onStreamingOutcome : p.onBatchOutcome)?.(o);
    } catch {
      /* a listener's fault stays its own */
    }
    return o;
  };
  let ready: boolean;
  try {
    ready = await p.ready;
  } catch {
    const note = "dispo du moteur local inconnue";
    return {
      streaming: deliver("streaming", { via: "streaming", status: "error", text: "", ms: null, note }),
      batch: deliver("batch", { via: "clip", status: "error", text: "", ms: null, note }),
    };
  }
  if (!ready) {
    const note = "moteur local indisponible";
    return {
      streaming: deliver("streaming", { via: "none", status: "skipped", text: "", ms: null, note }),
      batch: deliver("batch", { via: "none", status: "skipped", text: "", ms: null, note }),
    };
  }
  const streaming = (async (): Promise<LocalOutcome> => {
    if (!p.voter || !p.voter.hadFrames()) return deliver("streaming", { via: "none", status: "skipped", text: "", ms: null, note: "realtime absent (aucune frame live)" });
    p.onLine?.("streaming", "voie streaming (drainage + commit final)");
    try {
      const text = await p.voter.finish();
      return deliver("streaming", text ? { via: "streaming", status: "ok", text, ms: since(), note: "dictée locale (streaming)" } : { via: "streaming", status: "error", text: "", ms: null, note: "streaming local interrompu" });
    } catch (err) {
      return deliver("streaming", { via: "streaming", status: "error", text: "", ms: null, note: "échec : " + short(err) });
    }
  })();
  const batch = (async (): Promise<LocalOutcome> => {
    p.onClipStart?.();
    p.onLine?.("batch", "batch local au relâchement (helper dédié)");
    try {
      const row = await transcribeLocalClip(p.chunks);
      return deliver(
        "batch",
        row.status === "ok" && row.text
          ? { via: "clip", status: "ok", text: row.text, ms: since(), note: "dictée locale (batch)", row }
          : { via: "clip", status: "error", text: "", ms: null, note: row.note ?? "batch local vide", row },
      );
    } catch (err) {
      return deliver("batch", { via: "clip", status: "error", text: "", ms: null, note: "échec : " + short(err) });
    }
  })();
  return { streaming: await streaming, batch: await batch };
}
