// The streaming self-test: a clip pushed in real time through one session, with its transcript.
import { getApiKey } from "$features/chat";
import { base64ToBytes } from "$features/dictation-door";
import { socketAddressWithoutQuery, startVoxtralSession } from "./voxtral";

export interface SelfTestResult {
  ok: boolean;
  transcript: string;
  n_deltas: number;
  error_code: string | null;
  error_msg: string | null;
  ready: boolean;
  closed: boolean;
  fallback: string | null;
  ws_url: string;
  pushed_chunks: number;
  ms: number;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const CHUNK = 3200;

export async function runVoxtralPickFixtureRealtime(
  pcmBase64: string | null,
  onText?: (text: string) => void,
  onPcmFrame?: (frame: ArrayBuffer) => void,
  onRelease?: () => void,
): Promise<SelfTestResult> {
  const started = performance.now();
  const result: SelfTestResult = {
    ok: false,
    transcript: "",
    n_deltas: 0,
    error_code: null,
    error_msg: null,
    ready: false,
    closed: false,
    fallback: null,
    ws_url: socketAddressWithoutQuery(),
    pushed_chunks: 0,
    ms: 0,
  };
  const key = getApiKey();
  const done = () => ({ ...result, ms: Math.round(performance.now() - started) });
  if (!key) return { ...done(), error_msg: "no api key" };
  if (!pcmBase64) return { ...done(), error_msg: "no pcm payload" };
  const bytes = base64ToBytes(pcmBase64);
  let session;
  try {
    session = await startVoxtralSession(key, {
      onDelta: (t) => {
        result.transcript += t;
        result.n_deltas += 1;
        onText?.(result.transcript);
      },
      onError: (message, code) => {
        result.error_code ??= code;
        result.error_msg ??= message;
      },
      onReady: () => void (result.ready = true),
      onClose: () => void (result.closed = true),
      onFallback: (provider) => void (result.fallback = provider),
    }, { debugTag: "fixture" });
  } catch (err) {
    return { ...done(), error_msg: err instanceof Error ? err.message : String(err) };
  }
  for (let i = 0; i < 100 && !result.ready && !result.closed; i++) await sleep(50);
  console.info(`[fixture] WS ready=${result.ready} · push de ${bytes.length} o`);
  const t0 = performance.now();
  for (let k = 0, at = 0; at < bytes.length; k++, at += CHUNK) {
    const wait = t0 + k * 100 - performance.now();
    if (wait > 0) await sleep(wait);
    const frame = bytes.slice(at, at + CHUNK).buffer;
    onPcmFrame?.(frame);
    session.pushAudio(frame);
    result.pushed_chunks += 1;
  }
  console.info(`[fixture] push terminé · ${result.pushed_chunks} chunks · t=${Math.round(performance.now() - t0)}ms`);
  onRelease?.();
  session.markStop();
  session.markTailDone(false);
  session.finalize();
  for (let i = 0; i < 800 && !result.closed; i++) await sleep(50);
  result.ok = result.closed && result.n_deltas > 0 && result.error_code === null;
  return done();
}
