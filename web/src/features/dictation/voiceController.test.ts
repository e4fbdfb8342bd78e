import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CaptureHandlers } from "./micSession";
import type { VoxtralCallbacks, VoxtralSession } from "./voxtral";
import { createDictationRecorder } from "./dictationRecorder";
import { classifyMicError, classifyStopCode, createVoiceController, type StopReason, type VoiceDeps } from "./voiceController";

interface FakeSession extends VoxtralSession {
  cb: VoxtralCallbacks;
  pushed: ArrayBuffer[];
  finalized: number;
}

const loud = () => new Int16Array(5120).fill(3000).buffer;
const silent = () => new Int16Array(5120).buffer;

function rig(extra: Partial<VoiceDeps> = {}, key: string | null = "clé") {
  const sessions: FakeSession[] = [];
  const park: Array<[string, Record<string, unknown>]> = [];
  const reports: string[] = [];
  const stops: StopReason[] = [];
  const deltas: string[] = [];
  const errors: string[] = [];
  let capture: CaptureHandlers | null = null;
  let tailDone: ((t: boolean) => void) | null = null;
  let openGate: Promise<void> = Promise.resolve();
  const deps: Partial<VoiceDeps> = {
    ensureMicWarm: vi.fn(async () => {}),
    startDictationCapture: vi.fn(async (h: CaptureHandlers) => void (capture = h)),
    stopDictationCapture: vi.fn((done: (t: boolean) => void) => void (tailDone = done)),
    getMicState: () => "warm",
    takeCaptureAnchor: () => null,
    getMicWarmStartAt: () => null,
    getMicWarmAt: () => null,
    getCaptureProducer: () => ({ producer: "native", switched: false }),
    releaseMic: vi.fn(),
    startVoxtralSession: vi.fn(async (_k: string, cb: VoxtralCallbacks) => {
      await openGate;
      const s: FakeSession = {
        cb,
        pushed: [],
        finalized: 0,
        pushAudio: (c) => void s.pushed.push(c),
        finalize: () => void (s.finalized += 1),
        stop: () => {},
        markStop: () => {},
        markTailDone: () => {},
        markCaptureStart: () => {},
        logEvent: () => {},
      };
      sessions.push(s);
      return s;
    }),
    prewarm: async () => {},
    invoke: vi.fn(async () => ({})) as VoiceDeps["invoke"],
    isLocalEngineReady: async () => true,
    onLocalNotReady: () => {},
    report: (c) => void reports.push(c),
    recorder: createDictationRecorder({ park: (e, f) => void park.push([e, f]) }),
    nextFrames: async () => {},
    ...extra,
  };
  const ctl = createVoiceController(
    {
      getApiKey: () => key,
      onDelta: (t) => void deltas.push(t),
      onError: (m) => void errors.push(m),
      onStopReason: (r) => void stops.push(r),
    },
    deps,
  );
  return {
    ctl,
    deps,
    sessions,
    park,
    reports,
    stops,
    deltas,
    errors,
    chunk: (b: ArrayBuffer) => capture!.onChunk(b),
    tail: () => tailDone!(false),
    hold: () => {
      let open!: () => void;
      openGate = new Promise((r) => (open = r));
      return open;
    },
    events: () => park.map(([e]) => e),
    finished: () => park.filter(([e]) => e === "dictation_finished").map(([, f]) => f),
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const timeline = (over = {}) => ({ keyupMs: 1000, audioDurationMs: 960, audioAnchor: "capture", ...over }) as never;
const client = { chunks: 3, bytes: 30720, durationMs: 960, sha256: "aa", t0Ms: 0 };

describe("the voice controller", () => {
  beforeEach(() => vi.spyOn(console, "warn").mockImplementation(() => {}));
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("replays the audio once on a fresh session after the live one dies, without delivering twice", async () => {
    const r = rig();
    await r.ctl.start();
    for (let i = 0; i < 3; i++) r.chunk(loud());
    r.sessions[0]!.cb.onDelta("bonjour ");
    r.sessions[0]!.cb.onClientAudit!(client);
    r.sessions[0]!.cb.onClose!({ done: false, nDeltas: 1, failureSurfaced: false });
    await flush();
    expect(r.sessions).toHaveLength(2);
    expect(r.sessions[1]!.pushed).toHaveLength(3);
    r.sessions[1]!.cb.onDelta("bonjour ");
    r.sessions[1]!.cb.onDelta("à tous");
    r.ctl.stop();
    r.tail();
    r.sessions[1]!.cb.onAudioTimeline!(timeline());
    r.sessions[1]!.cb.onClose!({ done: true, nDeltas: 2, failureSurfaced: false });
    await flush();
    expect(r.deltas.join("")).toBe("bonjour à tous");
    expect(r.stops.map((s) => s.reason)).toEqual(["replay_attempted", "completed"]);
    expect(r.reports).toContain("voxtral.replay_attempt");
    expect(r.finished()).toHaveLength(1);
    expect(r.finished()[0]).toMatchObject({ verdict: "ok", replay_used: true, stop_reason: "completed", delivered_text_len: 14, conv_id: null, title: null });
  });

  it.each([
    ["rate_limited", "rate_limited"],
    ["capture_short", "capture_short"],
  ])("does not replay after %s", async (code, reason) => {
    const r = rig();
    await r.ctl.start();
    r.chunk(loud());
    r.sessions[0]!.cb.onError!("quota", code);
    await flush();
    expect(r.sessions).toHaveLength(1);
    expect(r.stops.map((s) => s.reason)).toEqual([reason]);
    expect(r.errors).toEqual(["quota"]);
    expect(r.ctl.isActive()).toBe(false);
  });

  it("asks for an account without a key and leaves the microphone alone", async () => {
    const r = rig({}, null);
    await r.ctl.start();
    expect(r.stops[0]).toMatchObject({ reason: "needs_account", code: "mic_api_key_missing", message: "aucun compte" });
    expect(r.errors).toEqual(["Clé API requise"]);
    expect(r.deps.ensureMicWarm).not.toHaveBeenCalled();
    expect(r.events()).toEqual(["dictation_started", "dictation_finished"]);
  });

  it("fails a stream that ended 12 ms after the audio stopped before the release", async () => {
    const r = rig();
    await r.ctl.start();
    r.chunk(loud());
    r.ctl.stop();
    r.tail();
    r.sessions[0]!.cb.onCaptureClosed!({ epochMsAtKeydown: 0, audioStartMs: 0, audioEndMs: 988, keyupMs: 1000 });
    r.sessions[0]!.cb.onDelta("salut");
    r.sessions[0]!.cb.onClose!({ done: true, nDeltas: 1, failureSurfaced: false });
    await flush();
    expect(r.errors).toEqual(["La capture audio s’est interrompue 12 ms avant le relâchement"]);
    expect(r.park.find(([e]) => e === "dictation_capture_closed")![1]).toMatchObject({ audio_end_vs_keyup_ms: -12, stop_trigger: "user_release" });
    expect(r.finished()[0]).toMatchObject({ verdict: "capture_short", stop_reason: "capture_short" });
  });

  it("resets on a second stop after 2.5 s of finalizing, and at the 45 s time-out", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const a = rig();
    await a.ctl.start();
    a.chunk(loud());
    a.ctl.stop();
    vi.advanceTimersByTime(3000);
    a.ctl.stop();
    expect(a.stops.at(-1)!.reason).toBe("user_cancelled");
    const b = rig();
    await b.ctl.start();
    b.chunk(loud());
    b.ctl.stop();
    vi.advanceTimersByTime(45_000);
    expect(b.stops.at(-1)!.reason).toBe("finalize_timeout");
    expect(b.ctl.isActive()).toBe(false);
  });

  it("runs a stop pressed while the session opens once the start is done", async () => {
    const r = rig();
    const open = r.hold();
    const started = r.ctl.start();
    await flush();
    r.ctl.stop();
    expect(r.deps.stopDictationCapture).not.toHaveBeenCalled();
    open();
    await started;
    expect(r.deps.stopDictationCapture).toHaveBeenCalledTimes(1);
    r.tail();
    expect(r.sessions[0]!.finalized).toBe(1);
  });

  it("names silent audio in the finish record", async () => {
    const r = rig();
    await r.ctl.start();
    r.chunk(silent());
    r.chunk(silent());
    r.ctl.stop();
    r.tail();
    r.sessions[0]!.cb.onClientAudit!(client);
    r.sessions[0]!.cb.onAudioTimeline!(timeline());
    r.sessions[0]!.cb.onClose!({ done: true, nDeltas: 0, failureSurfaced: false });
    await flush();
    expect(r.finished()[0]).toMatchObject({ verdict: "silent_audio", pcm_chunks: 2, pcm_audible_chunks: 0, pcm_rms: 0 });
    expect(r.events()).toEqual(["dictation_started", "dictation_finished"]);
  });

  it("hands the clip to the caller at the release", async () => {
    const clips: number[] = [];
    const r = rig();
    const ctl = createVoiceController({ getApiKey: () => "k", onDelta: () => {}, onClip: (c) => void clips.push(c.length) }, r.deps);
    await ctl.start();
    await flush();
    const s = r.sessions.at(-1)!;
    (r.deps.startDictationCapture as ReturnType<typeof vi.fn>).mock.calls.at(-1)![0].onChunk(loud());
    ctl.stop();
    r.tail();
    expect(clips).toEqual([1]);
    expect(s.finalized).toBe(1);
  });
});

describe("the local engine", () => {
  it("pushes chunks one after another, delivers their text and the finish, and opens the install proposal when not ready", async () => {
    const calls: string[] = [];
    const invoke = vi.fn(async (cmd: string) => {
      calls.push(cmd);
      if (cmd === "stt_local_stream_push") return { text: "mot " };
      if (cmd === "stt_local_stream_finish") return { text: "fin" };
      return {};
    }) as unknown as VoiceDeps["invoke"];
    const r = rig({ invoke });
    const deltas: string[] = [];
    const stops: string[] = [];
    const ctl = createVoiceController({ getApiKey: () => null, getEngine: () => "local", onDelta: (t) => void deltas.push(t), onStopReason: (x) => void stops.push(x.reason) }, r.deps);
    await ctl.start();
    const capture = (r.deps.startDictationCapture as ReturnType<typeof vi.fn>).mock.calls.at(-1)![0] as CaptureHandlers;
    capture.onChunk(loud());
    capture.onChunk(loud());
    ctl.stop();
    r.tail();
    await vi.waitFor(() => expect(stops).toEqual(["completed"]));
    expect(calls).toEqual(["stt_local_stream_start", "stt_local_stream_push", "stt_local_stream_push", "stt_local_stream_finish"]);
    expect(deltas.join("")).toBe("mot mot fin");
    const proposal = vi.fn();
    const off = rig({ isLocalEngineReady: async () => false, onLocalNotReady: proposal });
    const none = createVoiceController({ getApiKey: () => "k", getEngine: () => "local", onDelta: () => {} }, off.deps);
    await none.start();
    expect(proposal).toHaveBeenCalledTimes(1);
    expect(off.deps.ensureMicWarm).not.toHaveBeenCalled();
  });
});

describe("classifying", () => {
  it.each([
    ["mic_windows_audio_unavailable", "mic_no_audio"],
    ["voxtral_ws_error", "ws_lost"],
    ["voxtral_audio_quota_weekly", "rate_limited"],
    ["MISTRAL_down", "provider_error"],
    [null, "unknown_error"],
  ])("the stop code %s is %s", (code, out) => expect(classifyStopCode(code)).toBe(out));
  it.each([
    ["NotAllowedError: Permission denied", "mic_denied"],
    ["NotReadableError: device busy", "mic_no_audio"],
    ["warm-up failed", "mic_no_audio"],
    ["boom", null],
  ])("the start error %s is %s", (m, out) => expect(classifyMicError(m)).toBe(out));
});

describe("the forensic record", () => {
  it("writes one finish for two terminals and names a 50 ms short capture even with text", async () => {
    const park: Array<[string, Record<string, unknown>]> = [];
    const rec = createDictationRecorder({ park: (e, f) => void park.push([e, f]) });
    rec.begin("d-1", "voxtral");
    rec.audioChunk(new Int16Array(5120).fill(2000));
    rec.timeline({ keyupMs: 1000, audioDurationMs: 950 });
    rec.client({ chunks: 1 });
    rec.captureClosed({ keyupMs: 1000, audioStartMs: 0, audioEndMs: 950 });
    rec.terminal({ reason: "completed", code: null, engine: "voxtral", chunks: 1, deliveredTextLen: 5, replayUsed: false });
    rec.terminal({ reason: "completed", code: null, engine: "voxtral", chunks: 1, deliveredTextLen: 5, replayUsed: false });
    await flush();
    const fin = park.filter(([e]) => e === "dictation_finished");
    expect(fin).toHaveLength(1);
    expect(fin[0]![1]).toMatchObject({ verdict: "capture_short", dictation_id: "d-1", capture_device: null, pcm_peak: 0.061035 });
  });
});
